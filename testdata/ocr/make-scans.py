#!/usr/bin/python3
"""Makes the scanned pages the OCR tests read: text drawn in DejaVu Sans at 200 dpi on tinted,
grainy paper, saved as a grey JPEG and wrapped with img2pdf as a scanner does.

scan-letter.pdf  page 1: a short letter of known words; page 2: blank paper
scan-mixed.pdf   page 1: sample.pdf's first page (a text layer); page 2: the letter
scan-statement.pdf  ../tables/statement-ruled.pdf rendered at 200 dpi, grey, slightly skewed
"""
import io
import random
import subprocess
from pathlib import Path

import img2pdf
import numpy
from PIL import Image, ImageDraw, ImageFont

HERE = Path(__file__).resolve().parent
DPI = 200
LINES = [
    "Quarterly statement for account 4711",
    "The invoice was paid on the third of March.",
    "Please keep this letter with your records.",
    "Total amount due 1,250.00 EUR",
]


def paper(width, height, seed):
    rng = random.Random(seed)
    image = Image.new("L", (width, height), 236)
    pixels = image.load()
    for _ in range(width * height // 40):
        x, y = rng.randrange(width), rng.randrange(height)
        pixels[x, y] = rng.randrange(200, 250)
    return image


def jpeg_page(image):
    out = io.BytesIO()
    image.save(out, "JPEG", quality=70, dpi=(DPI, DPI))
    return out.getvalue()


def main():
    width, height = int(5.8 * DPI), int(4.1 * DPI)  # A6 landscape
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", int(DPI * 0.16))
    letter = paper(width, height, 1)
    draw = ImageDraw.Draw(letter)
    for n, line in enumerate(LINES):
        draw.text((int(0.5 * DPI), int((0.6 + 0.45 * n) * DPI)), line, fill=30, font=font)
    letter = letter.rotate(0.6, resample=Image.BICUBIC, fillcolor=236)
    blank = paper(width, height, 2)
    layout = img2pdf.get_fixed_dpi_layout_fun((DPI, DPI))
    (HERE / "scan-letter.pdf").write_bytes(
        img2pdf.convert([jpeg_page(letter), jpeg_page(blank)], layout_fun=layout))
    subprocess.run(["pdftoppm", "-r", str(DPI), "-gray", "-singlefile", "-png",
                    str(HERE.parent / "tables" / "statement-ruled.pdf"), "/tmp/statement"],
                   check=True)
    statement = Image.open("/tmp/statement.png").convert("L")
    grain = paper(statement.width, statement.height, 3)
    statement = Image.fromarray(numpy.minimum(numpy.asarray(statement), numpy.asarray(grain)))
    statement = statement.rotate(-0.4, resample=Image.BICUBIC, fillcolor=236)
    (HERE / "scan-statement.pdf").write_bytes(img2pdf.convert([jpeg_page(statement)],
                                                             layout_fun=layout))
    subprocess.run(["qpdf", "--empty", "--pages", str(HERE.parent / "sample.pdf"), "1",
                    str(HERE / "scan-letter.pdf"), "1", "--", str(HERE / "scan-mixed.pdf")],
                   check=True)


if __name__ == "__main__":
    main()
