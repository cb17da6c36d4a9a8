"""Writes the small table PDFs the tests use into testdata/tables/ (run from the repository root:
python3 bench/tables/make_fixtures.py). Each is one case of the benchmark, kept small; the tests
hold the cells they expect.
"""
import json
import os
import subprocess
import sys
import tempfile

import content

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "testdata", "tables")

FIXTURES = [
    # A ruled statement from Calc: borders on every cell, wrapped descriptions.
    ("statement-ruled", {"producer": "libreoffice-ods", "layout": "grid", "kind": "statement",
                         "seed": 101, "rows": 6, "long_text": True, "font": "Liberation Sans",
                         "size": 9, "desc_width_cm": 5.0, "valign": "top"}),
    # An unruled statement over two pages, header repeated, descriptions centred on their amounts.
    ("statement-two-pages", {"producer": "reportlab", "layout": "header", "kind": "statement",
                             "seed": 102, "rows": 44, "long_text": True, "font": "Helvetica",
                             "size": 9, "desc_width": 190, "align": "right", "valign": "MIDDLE"}),
    # An unruled invoice with totals rows and blank cells, amounts decimal-aligned.
    ("invoice-unruled", {"producer": "reportlab", "layout": "none", "kind": "invoice",
                         "seed": 103, "rows": 5, "long_text": True, "font": "Times-Roman",
                         "size": 10, "desc_width": 170, "align": "decimal", "valign": "TOP"}),
]


def prose_two_columns(path):
    """A page of prose in two columns with a numbered list: text that must not become a table."""
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import ParagraphStyle
    from reportlab.platypus import BaseDocTemplate, Frame, PageTemplate, Paragraph
    width, height = A4
    frames = [Frame(50, 50, (width - 120) / 2, height - 100),
              Frame(70 + (width - 120) / 2, 50, (width - 120) / 2, height - 100)]
    doc = BaseDocTemplate(path, pagesize=A4, pageTemplates=[PageTemplate(frames=frames)])
    body = ParagraphStyle("body", fontName="Times-Roman", fontSize=10, leading=12.5,
                          alignment=4)
    story = []
    for i in range(9):
        story.append(Paragraph(f"{i + 1}. " + content.PROSE + " Fees of 12.50 apply from 1 May 2024.",
                               body))
    doc.build(story)


def main():
    os.makedirs(OUT, exist_ok=True)
    prose_two_columns(os.path.join(OUT, "prose-two-columns.pdf"))
    with tempfile.TemporaryDirectory() as work:
        for name, case in FIXTURES:
            doc = content.document(case["seed"], case["kind"], case["rows"], case["long_text"])
            spec = os.path.join(work, name + ".json")
            json.dump(dict(case, document=doc), open(spec, "w", encoding="utf-8"))
            pdf = os.path.join(OUT, name + ".pdf")
            if case["producer"] == "reportlab":
                subprocess.run([sys.executable, os.path.join(HERE, "make_reportlab.py"), spec, pdf],
                               check=True)
            else:
                src = os.path.join(work, name + ".fods")
                subprocess.run([sys.executable, os.path.join(HERE, "make_fods.py"), spec, src],
                               check=True)
                subprocess.run(["soffice", "-env:UserInstallation=file://" + work + "/lo",
                                "--headless", "--convert-to", "pdf", "--outdir", OUT, src],
                               check=True, stdout=subprocess.DEVNULL)
            print(name, json.dumps(doc["table"][:3], ensure_ascii=False), len(doc["table"]))
    # Two tables on two pages: the invoice, then the ruled statement.
    subprocess.run(["qpdf", "--empty", "--pages", os.path.join(OUT, "invoice-unruled.pdf"),
                    os.path.join(OUT, "statement-ruled.pdf"), "--",
                    os.path.join(OUT, "two-tables.pdf")], check=True)


main()
