#!/usr/bin/python3
"""Compress's image mode side by side with Ghostscript's presets on image-heavy documents.

    bench/images.py [--binary B] [--work DIR] [--pages N] [--large DIR] [--levels ebook,...]

Fixtures are made first (in DIR/fixtures, reused when present):
  scan-colour, scan-grey, scan-bilevel  corpus pages rendered at 300 dpi with scanner-like grain
                                        (tinted paper, noise, a little blur), stored as a scanner
                                        stores them (JPEG for colour and grey, 1-bit for bilevel)
                                        and wrapped with img2pdf
  photo-report                          pages of text, each with a large photograph-like JPEG
  slides                                16:9 slides with a flat-colour chart drawn at 300 ppi and
                                        a photograph on every other one
then the image-heavy corpus files (and, with --large, mercatormap.pdf from get-large.sh's folder).

For each file it runs `orvane-pdf-studio compress --images LEVEL` for print, ebook and screen, and
`gs -sDEVICE=pdfwrite -dPDFSETTINGS=/printer|/ebook|/screen`, and prints bytes, wall time, PSNR
(ImageMagick `compare -metric PSNR`, the least and the mean over the compared pages), the least and
the mean SSIM (numpy, 8x8 windows, grey) of pdftoppm renders at 150 dpi against the input's, and
the counts of words (pdftotext), links, form fields and outline items (qpdf --json) before and after.
Totals per tool close the table. Needs ghostscript, img2pdf, imagemagick, poppler-utils, qpdf,
mupdf-tools, python3-pil and python3-numpy.
"""
import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

HERE = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("CORPUS", "/work/shared/corpus"))
CORPUS_FILES = [
    "debian-docs/texlive-pictures-doc/felsen-wasser-small.pdf",
    "pdfjs-tests/issue7229.pdf",
    "py-pdf-sample-files/018-base64-image/base64image.pdf",
    "py-pdf-sample-files/023-cmyk-image/cmyk-image.pdf",
]
SOURCE_PAGES = "pdfjs-tests/tracemonkey.pdf"  # text, figures and tables: the pages we "scan"
GS_SETTINGS = {"print": "/printer", "ebook": "/ebook", "screen": "/screen"}


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


# ---- Fixtures -------------------------------------------------------------------------------------

def scanned(page: Image.Image, rng, grey: bool) -> Image.Image:
    """A rendered page as a scanner sees it: tinted paper, a slight blur, grain."""
    a = np.asarray(page.convert("L" if grey else "RGB")).astype(np.float32)
    tint = np.array([244.0] if grey else [246.0, 242.0, 232.0], dtype=np.float32)
    a = a / 255.0 * tint + 4.0
    img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(0.6))
    a = np.asarray(img).astype(np.float32)
    a += rng.normal(0.0, 3.5, a.shape).astype(np.float32)
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))


def make_scans(work: Path, pages: int):
    src = CORPUS / SOURCE_PAGES
    raw = work / "raw"
    raw.mkdir(parents=True, exist_ok=True)
    if not list(raw.glob("p-*.png")):
        run(["pdftoppm", "-r", "300", "-l", str(pages), "-png", str(src), str(raw / "p")], check=True)
    rng = np.random.default_rng(26)
    out = {}
    for kind in ("colour", "grey", "bilevel"):
        target = work / f"scan-{kind}.pdf"
        out[target.stem] = target
        if target.exists():
            continue
        files = []
        for i, png in enumerate(sorted(raw.glob("p-*.png"))):
            page = Image.open(png)
            if kind == "bilevel":
                img = scanned(page, rng, True).point(lambda v: 255 if v > 160 else 0).convert("1")
                name = work / f"bilevel-{i}.png"
                img.save(name, dpi=(300, 300))
            else:
                img = scanned(page, rng, kind == "grey")
                name = work / f"{kind}-{i}.jpg"
                img.save(name, quality=85, dpi=(300, 300))
            files.append(str(name))
        run(["img2pdf", "-o", str(target)] + files, check=True)
    return out


def photo_like(w, h, rng):
    """Smooth colour fields with texture and grain, the statistics of a photograph."""
    small = rng.random((h // 64 + 2, w // 64 + 2, 3)) * 255
    img = Image.fromarray(small.astype(np.uint8)).resize((w, h), Image.BICUBIC)
    a = np.asarray(img).astype(np.float32)
    yy, xx = np.mgrid[0:h, 0:w]
    a += (30 * np.sin(xx / 37.0) * np.cos(yy / 53.0))[..., None]
    a += rng.normal(0, 6, a.shape)
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))


def chart(w, h, rng):
    img = Image.new("RGB", (w, h), "white")
    d = ImageDraw.Draw(img)
    colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd"]
    for i in range(12):
        v = int(rng.integers(h // 8, h - h // 6))
        x0 = w // 14 + i * (w // 14)
        d.rectangle([x0, h - v, x0 + w // 20, h - h // 12], fill=colours[i % 5])
    for y in range(h // 12, h, h // 8):
        d.line([(w // 20, y), (w - w // 20, y)], fill="#999999", width=3)
    d.rectangle([w // 20, h // 20, w - w // 20, h - h // 12], outline="black", width=6)
    return img


def mutool_pdf(target: Path, pages):
    """pages: [(width_pt, height_pt, content, {name: image path})]."""
    args = ["mutool", "create", "-o", str(target)]
    for i, (w, h, content, images) in enumerate(pages):
        page = target.parent / f"{target.stem}-page{i}.txt"
        head = [f"%%MediaBox 0 0 {w} {h}", "%%Font F1 Helvetica"]
        head += [f"%%Image {name} {path}" for name, path in images.items()]
        page.write_text("\n".join(head) + "\n" + content)
        args.append(str(page))
    run(args, check=True)


def make_photo_report(work: Path):
    target = work / "photo-report.pdf"
    if target.exists():
        return target
    rng = np.random.default_rng(7)
    pages = []
    for i in range(6):
        jpg = work / f"photo-{i}.jpg"
        photo_like(4000, 3000, rng).save(jpg, quality=92)
        text = "".join(
            f"BT /F1 11 Tf 72 {300 - 16 * k} Td (Site visit {i + 1}: observation {k + 1}, "
            "conditions as recorded in the field notes.) Tj ET\n" for k in range(12))
        content = "q 468 0 0 351 72 380 cm /Im0 Do Q\n" + text
        pages.append((612, 792, content, {"Im0": jpg}))
    mutool_pdf(target, pages)
    return target


def make_slides(work: Path):
    target = work / "slides.pdf"
    if target.exists():
        return target
    rng = np.random.default_rng(11)
    pages = []
    for i in range(10):
        png = work / f"chart-{i}.png"
        chart(2400, 1350, rng).save(png)
        images = {"Im0": png}
        content = f"BT /F1 28 Tf 40 360 Td (Quarterly results, part {i + 1}) Tj ET\n"
        content += "q 400 0 0 225 40 90 cm /Im0 Do Q\n"
        if i % 2 == 0:
            jpg = work / f"slide-photo-{i}.jpg"
            photo_like(2000, 1500, rng).save(jpg, quality=90)
            images["Im1"] = jpg
            content += "q 240 0 0 180 460 110 cm /Im1 Do Q\n"
        pages.append((720, 405, content, images))
    mutool_pdf(target, pages)
    return target


# ---- Measures -----------------------------------------------------------------------------------

def words(pdf: Path) -> int:
    r = run(["pdftotext", str(pdf), "-"])
    return len(r.stdout.split())


def structure(pdf: Path):
    """Links, form fields and outline items, as qpdf sees the objects."""
    r = run(["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=none", str(pdf)])
    if r.returncode not in (0, 3):
        return (-1, -1, -1)
    objects = json.loads(r.stdout)["qpdf"][1]
    links = fields = outline = 0

    def visit(v):
        nonlocal links, fields, outline
        if isinstance(v, dict):
            if v.get("/Subtype") == "/Link":
                links += 1
            if "/FT" in v or ("/T" in v and "/Kids" not in v and "/Parent" in v and "/Rect" in v):
                fields += 1
            if "/Title" in v and "/Parent" in v:
                outline += 1

    for key, value in objects.items():
        if key.startswith("obj:"):
            visit(value.get("value", value.get("stream", {}).get("dict")))
    return (links, fields, outline)


def renders(pdf: Path, folder: Path, pages: int):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    run(["pdftoppm", "-r", "150", "-l", str(pages), "-png", str(pdf), str(folder / "p")])
    return sorted(folder.glob("p-*.png"))


def psnr(a: Path, b: Path) -> float:
    r = run(["compare", "-metric", "PSNR", str(a), str(b), "null:"])
    text = r.stderr.decode().split()[0] if r.stderr else "0"
    return 99.0 if text in ("inf", "1.#INF") else float(text)


def ssim(a: Path, b: Path) -> float:
    x = np.asarray(Image.open(a).convert("L")).astype(np.float64)
    y = np.asarray(Image.open(b).convert("L")).astype(np.float64)
    if x.shape != y.shape:
        return 0.0
    h, w = (x.shape[0] // 8) * 8, (x.shape[1] // 8) * 8
    x = x[:h, :w].reshape(h // 8, 8, w // 8, 8)
    y = y[:h, :w].reshape(h // 8, 8, w // 8, 8)
    mx, my = x.mean(axis=(1, 3)), y.mean(axis=(1, 3))
    vx, vy = x.var(axis=(1, 3)), y.var(axis=(1, 3))
    cov = ((x - mx[:, None, :, None]) * (y - my[:, None, :, None])).mean(axis=(1, 3))
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    s = ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx ** 2 + my ** 2 + c1) * (vx + vy + c2))
    return float(s.mean())


def compress(tool: str, level: str, src: Path, out: Path, binary: Path):
    if out.exists():
        out.unlink()
    start = time.monotonic()
    if tool == "ours":
        r = run([str(binary), "compress", str(src), "-o", str(out), "--images", level])
    else:
        r = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                 f"-dPDFSETTINGS={GS_SETTINGS[level]}", f"-sOutputFile={out}", str(src)])
    elapsed = time.monotonic() - start
    return elapsed if r.returncode == 0 and out.exists() else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default=str(HERE / "build/release/src/main/orvane-pdf-studio"))
    p.add_argument("--work", default="/tmp/orvane-images-bench")
    p.add_argument("--pages", type=int, default=8, help="pages rendered and compared per file")
    p.add_argument("--scan-pages", type=int, default=8)
    p.add_argument("--large", default=None, help="folder of get-large.sh's documents")
    p.add_argument("--levels", default="print,ebook,screen")
    a = p.parse_args()
    work = Path(a.work)
    fixtures = work / "fixtures"
    fixtures.mkdir(parents=True, exist_ok=True)

    files = dict(make_scans(fixtures, a.scan_pages))
    files["photo-report"] = make_photo_report(fixtures)
    files["slides"] = make_slides(fixtures)
    for rel in CORPUS_FILES:
        if (CORPUS / rel).exists():
            files[Path(rel).stem] = CORPUS / rel
    if a.large and (Path(a.large) / "mercatormap.pdf").exists():
        files["mercatormap"] = Path(a.large) / "mercatormap.pdf"

    levels = a.levels.split(",")
    header = (f"{'file':<20} {'tool':<11} {'bytes':>11} {'time s':>7} {'PSNR min':>8} "
              f"{'mean':>6} {'SSIM min':>8} {'mean':>6}  words links fields outline")
    print(header)
    print("-" * len(header))
    totals = {}
    for name, src in files.items():
        before_words = words(src)
        before_struct = structure(src)
        ref = renders(src, work / "r" / name / "in", a.pages)
        print(f"{name:<20} {'input':<11} {src.stat().st_size:>11,} {'':>7} {'':>8} {'':>6} {'':>8} "
              f"{'':>6}  "
              f"{before_words:>5} {before_struct[0]:>5} {before_struct[1]:>6} {before_struct[2]:>7}")
        for level in levels:
            for tool in ("ours", "gs"):
                out = work / "out" / f"{name}-{tool}-{level}.pdf"
                out.parent.mkdir(parents=True, exist_ok=True)
                elapsed = compress(tool, level, src, out, Path(a.binary))
                label = f"{tool} {level}"
                if elapsed is None:
                    print(f"{'':<20} {label:<11} failed")
                    continue
                got = renders(out, work / "r" / name / label.replace(" ", "-"), a.pages)
                pairs = list(zip(ref, got))
                ps = [psnr(x, y) for x, y in pairs]
                ss = [ssim(x, y) for x, y in pairs]
                st = structure(out)
                size = out.stat().st_size
                t = totals.setdefault(label, [0, 0.0, 0])
                t[0] += size
                t[1] += elapsed
                t[2] += src.stat().st_size
                print(f"{'':<20} {label:<11} {size:>11,} {elapsed:>7.2f} "
                      f"{min(ps) if ps else 0:>8.2f} {sum(ps) / max(len(ps), 1):>6.2f} "
                      f"{min(ss) if ss else 0:>8.3f} {sum(ss) / max(len(ss), 1):>6.3f}  "
                      f"{words(out):>5} {st[0]:>5} {st[1]:>6} {st[2]:>7}")
        sys.stdout.flush()
    print()
    print(f"{'total':<20} {'tool':<11} {'bytes':>11} {'time s':>7}  of input bytes")
    for label, (size, elapsed, inputs) in sorted(totals.items()):
        print(f"{'':<20} {label:<11} {size:>11,} {elapsed:>7.2f}  {100.0 * size / inputs:.1f} %")


if __name__ == "__main__":
    main()
