#!/usr/bin/python3
"""OCR side by side with OCRmyPDF on scans made from real pages.

Each chosen corpus page is rendered at 300 dpi and made to look scanned (paper tint, grain, a
slight skew), then wrapped with img2pdf as a scanner would, three ways: colour JPEG, grey JPEG and
bilevel CCITT G4. The words pdftotext reads from the source pages are the ground truth. Both tools
run on the same processors (taskset) with the same number of jobs; for each scan the table gives
word accuracy (difflib over normalised words, in reading order), wall time, output bytes (and the
size the targets allow: the input plus 2 % plus 20 KB a page) and whether every page renders
exactly as in the scan.

Usage: bench/ocr.sh [BINARY]     (environment: JOBS, default 4; CORPUS; KEEP=1 keeps $WORK)
"""
import difflib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import img2pdf
import numpy
from PIL import Image

ROOT = Path(__file__).resolve().parent.parent
BINARY = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build/release/src/main/orvane-pdf-studio"
JOBS = int(os.environ.get("JOBS", "4"))
CORPUS = Path(os.environ.get("CORPUS", ROOT.parent / "shared/corpus"))
if not CORPUS.is_dir():
    CORPUS = Path("/work/shared/corpus")
DPI = 300

# (file, page): a handbook, reference pages, a manual, code listings, a two-column paper. Pages
# whose own text pdftotext cannot read in full (fonts without a Unicode map) cannot be truth.
PAGES = [
    ("libreoffice/handbook-en-network-services.pdf", 3),
    ("debian-docs/siscone-doc-pdf/refman.pdf", 20),
    ("debian-docs/erlang-doc/ssl-10.8.7.pdf", 5),
    ("debian-docs/python-reportlab-doc/reportlab-userguide.pdf", 12),
    ("debian-docs/texlive-latex-base-doc/amsclass.pdf", 3),
    ("pdfjs-tests/tracemonkey.pdf", 1),
]


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


def words(text):
    found = []
    for word in text.split():
        word = re.sub(r"^\W+|\W+$", "", word.lower())
        if word:
            found.append(word)
    return found


def accuracy(truth, read):
    matcher = difflib.SequenceMatcher(None, truth, read, autojunk=False)
    matched = sum(block.size for block in matcher.get_matching_blocks())
    return matched / max(1, len(truth))


def scanned(png, seed):
    rng = numpy.random.default_rng(seed)
    page = numpy.asarray(Image.open(png).convert("RGB"), dtype=numpy.float32) / 255
    paper = numpy.array([0.98, 0.96, 0.91], dtype=numpy.float32)
    page = page * paper
    page += rng.normal(0, 0.035, page.shape[:2])[..., None]
    image = Image.fromarray((numpy.clip(page, 0, 1) * 255).astype(numpy.uint8))
    angle = (0.4 + 0.5 * rng.random()) * (1 if seed % 2 else -1)
    return image.rotate(angle, resample=Image.BICUBIC, fillcolor=(250, 245, 232))


def encoded(image, kind):
    out = io.BytesIO()
    if kind == "colour":
        image.save(out, "JPEG", quality=80, dpi=(DPI, DPI))
    elif kind == "grey":
        image.convert("L").save(out, "JPEG", quality=80, dpi=(DPI, DPI))
    else:
        grey = numpy.asarray(image.convert("L"))
        Image.fromarray(grey > 150).convert("1").save(out, "TIFF", compression="group4",
                                                      dpi=(DPI, DPI))
    return out.getvalue()


def renders(pdf, pages, work, name):
    out = work / f"render-{name}"
    run(["pdftoppm", "-r", "40", "-gray", str(pdf), str(out)])
    return [p.read_bytes() for p in sorted(work.glob(f"render-{name}*.pgm"))][:pages]


def timed(command):
    start = time.perf_counter()
    result = subprocess.run(command, capture_output=True)
    return time.perf_counter() - start, result


def main():
    work = Path(os.environ.get("WORK") or tempfile.mkdtemp(prefix="ocr-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:JOBS])
    truth = []
    images = []
    for n, (name, page) in enumerate(PAGES):
        source = CORPUS / name
        truth += words(run(["pdftotext", "-f", str(page), "-l", str(page), str(source), "-"]
                           ).stdout.decode())
        stem = work / f"page{n}"
        run(["pdftoppm", "-r", str(DPI), "-f", str(page), "-l", str(page), "-singlefile", "-png",
             str(source), str(stem)])
        images.append(scanned(f"{stem}.png", n))
    layout = img2pdf.get_fixed_dpi_layout_fun((DPI, DPI))

    rows = []
    for kind in ("colour", "grey", "bilevel"):
        scan = work / f"scan-{kind}.pdf"
        scan.write_bytes(img2pdf.convert([encoded(i, kind) for i in images], layout_fun=layout))
        size = scan.stat().st_size
        allowed = size + size // 50 + 20_000 * len(PAGES)
        before = renders(scan, len(PAGES), work, f"{kind}-scan")
        tools = {
            "ours": [str(BINARY), "ocr", str(scan), "-o", str(work / f"ours-{kind}.pdf")],
            "ocrmypdf": ["ocrmypdf", "--jobs", str(JOBS), "--quiet", str(scan),
                         str(work / f"ocrmypdf-{kind}.pdf")],
        }
        for tool, command in tools.items():
            out = work / f"{tool}-{kind}.pdf"
            seconds, result = timed(["taskset", "-c", cpus] + command)
            if result.returncode != 0 or not out.exists():
                rows.append((kind, tool, None, seconds, 0, allowed, False))
                print(f"{tool} failed on {kind}: {result.stderr.decode()[-400:]}", file=sys.stderr)
                continue
            read = words(run(["pdftotext", str(out), "-"]).stdout.decode())
            same = renders(out, len(PAGES), work, f"{kind}-{tool}") == before
            rows.append((kind, tool, accuracy(truth, read), seconds, out.stat().st_size, allowed,
                         same))

    print(f"{len(PAGES)} pages a scan, 300 dpi, {JOBS} jobs on processors {cpus}; "
          f"{len(truth)} words of ground truth")
    print(f"{'scan':8} {'tool':9} {'accuracy':>9} {'time s':>7} {'bytes':>10} {'allowed':>10} "
          f"{'renders':>8}")
    for kind, tool, acc, seconds, size, allowed, same in rows:
        shown = "failed" if acc is None else f"{acc * 100:.1f} %"
        print(f"{kind:8} {tool:9} {shown:>9} {seconds:7.1f} {size:10d} {allowed:10d} "
              f"{'same' if same else 'CHANGED':>8}")
    if os.environ.get("KEEP") == "1":
        print(f"outputs kept in {work}")
    else:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
