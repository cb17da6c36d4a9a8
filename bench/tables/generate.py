"""Generates the table benchmark: PDFs from two producers with their ground truth.

    python3 generate.py OUT_DIR

Writes OUT_DIR/<name>.pdf and OUT_DIR/<name>.json (the expected tables) for every case of
cases(): ReportLab with four rulings, fonts, widths and alignments; LibreOffice Calc from flat
ODF spreadsheets (ruled and unruled, wrapped descriptions, header repeated on each page) and from
CSV files. Needs python3-reportlab and libreoffice-calc-nogui (Debian).
"""
import json
import os
import subprocess
import sys
import tempfile

import content

HERE = os.path.dirname(os.path.abspath(__file__))


def cases():
    out = []
    fonts = ["Helvetica", "Times-Roman", "Courier", "DejaVuSans"]
    n = 0
    for layout in ("grid", "hrules", "header", "none"):
        for kind in ("statement", "invoice"):
            for variant in range(3):
                n += 1
                rows = [9, 24, 64][variant] if kind == "statement" else [5, 14, 48][variant]
                out.append({
                    "name": f"reportlab_{layout}_{kind}_{variant}", "producer": "reportlab",
                    "layout": layout, "kind": kind, "seed": n, "rows": rows,
                    "long_text": variant != 0, "font": fonts[n % 4], "size": [8, 9, 10][n % 3],
                    "desc_width": [150, 190, 240][(n + variant) % 3],
                    "align": "decimal" if n % 3 == 0 else "right",
                    "valign": ["TOP", "BOTTOM", "MIDDLE"][n % 3]})
    lo_fonts = ["Liberation Sans", "Liberation Serif", "DejaVu Sans"]
    for layout in ("grid", "none"):
        for kind in ("statement", "invoice"):
            for variant in range(3):
                n += 1
                rows = [10, 30, 70][variant] if kind == "statement" else [6, 16, 55][variant]
                out.append({
                    "name": f"calc_{layout}_{kind}_{variant}", "producer": "libreoffice-ods",
                    "layout": layout, "kind": kind, "seed": n, "rows": rows, "long_text": True,
                    "font": lo_fonts[n % 3], "size": [9, 10, 11][n % 3],
                    "desc_width_cm": [4.5, 5.5, 6.0][variant],
                    "valign": ["top", "bottom", "middle"][n % 3]})
    for kind in ("statement", "invoice"):
        for variant in range(3):
            n += 1
            out.append({"name": f"calc_csv_{kind}_{variant}", "producer": "libreoffice-csv",
                        "layout": "csv", "kind": kind, "seed": n,
                        "rows": [12, 40, 80][variant], "long_text": False, "short_text": True})
    return out


def main():
    out_dir = os.path.abspath(sys.argv[1])
    os.makedirs(out_dir, exist_ok=True)
    ods, csvs = [], []
    with tempfile.TemporaryDirectory() as work:
        for case in cases():
            doc = content.document(case["seed"], case["kind"], case["rows"], case["long_text"],
                                   case.get("short_text", False))
            spec = dict(case, document=doc)
            spec_path = os.path.join(work, case["name"] + ".spec.json")
            json.dump(spec, open(spec_path, "w", encoding="utf-8"))
            truth = {k: v for k, v in case.items()}
            truth["tables"] = [doc["table"]]
            json.dump(truth, open(os.path.join(out_dir, case["name"] + ".json"), "w",
                                  encoding="utf-8"), indent=1)
            if case["producer"] == "reportlab":
                subprocess.run([sys.executable, os.path.join(HERE, "make_reportlab.py"), spec_path,
                                os.path.join(out_dir, case["name"] + ".pdf")], check=True)
            else:
                ext = ".csv" if case["layout"] == "csv" else ".fods"
                src = os.path.join(work, case["name"] + ext)
                subprocess.run([sys.executable, os.path.join(HERE, "make_fods.py"), spec_path, src],
                               check=True)
                (csvs if ext == ".csv" else ods).append(src)
        profile = "-env:UserInstallation=file://" + os.path.join(work, "lo-profile")
        if ods:
            subprocess.run(["soffice", profile, "--headless", "--convert-to", "pdf", "--outdir",
                            out_dir] + ods, check=True, stdout=subprocess.DEVNULL)
        if csvs:
            # Fields quoted and imported as text: amounts print exactly as written.
            subprocess.run(["soffice", profile, "--headless",
                            "--infilter=CSV:44,34,76,1,,1033,true,false", "--convert-to", "pdf",
                            "--outdir", out_dir] + csvs, check=True, stdout=subprocess.DEVNULL)


main()
