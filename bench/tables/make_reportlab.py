"""Writes one benchmark PDF with ReportLab: python3 make_reportlab.py SPEC_JSON OUT_PDF.

SPEC_JSON holds the document (content.py) and its look: "layout" (grid, hrules, header, none),
"font" (Helvetica, Times-Roman, Courier, DejaVuSans), "size", "desc_width" (points) and
"align" (right or decimal, for the amount columns).
"""
import json
import sys

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle
from xml.sax.saxutils import escape


def main():
    spec = json.load(open(sys.argv[1], encoding="utf-8"))
    font = spec["font"]
    bold = {"Helvetica": "Helvetica-Bold", "Times-Roman": "Times-Bold", "Courier": "Courier-Bold"}
    if font == "DejaVuSans":
        pdfmetrics.registerFont(TTFont("DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        pdfmetrics.registerFont(
            TTFont("DejaVuSans-Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"))
        bold[font] = "DejaVuSans-Bold"
    size = spec["size"]
    body = ParagraphStyle("body", fontName=font, fontSize=size, leading=size * 1.25)
    cell = ParagraphStyle("cell", fontName=font, fontSize=size, leading=size * 1.2)
    title = ParagraphStyle("title", fontName=bold[font], fontSize=size + 6, leading=size + 9)
    doc = spec["document"]
    table = doc["table"]
    header = table[0]
    desc_col = max(range(len(header)), key=lambda c: max(len(r[c]) for r in table[1:]))
    widths = []
    for c, name in enumerate(header):
        if c == desc_col:
            widths.append(spec["desc_width"])
        else:
            longest = max(pdfmetrics.stringWidth(r[c], bold[font], size) for r in table)
            widths.append(longest + (54 if spec["align"] == "decimal" else 12))
    data = []
    for r, row in enumerate(table):
        out = []
        for c, text in enumerate(row):
            if c == desc_col and r > 0:
                out.append(Paragraph(escape(text), cell))
            else:
                out.append(text)
        data.append(out)
    style = [("FONT", (0, 0), (-1, -1), font, size),
             ("FONT", (0, 0), (-1, 0), bold[font], size),
             ("VALIGN", (0, 0), (-1, -1), spec.get("valign", "TOP")),
             ("TOPPADDING", (0, 0), (-1, -1), 3), ("BOTTOMPADDING", (0, 0), (-1, -1), 3)]
    for c in range(len(header)):
        if c != desc_col and any(any(ch.isdigit() for ch in r[c]) for r in table[1:]):
            style.append(("ALIGN", (c, 1), (c, -1), "DECIMAL" if spec["align"] == "decimal" else "RIGHT"))
            if spec["align"] == "decimal":
                style.append(("RIGHTPADDING", (c, 1), (c, -1), 36))
    layout = spec["layout"]
    if layout == "grid":
        style.append(("GRID", (0, 0), (-1, -1), 0.5, colors.black))
    elif layout == "hrules":
        style.append(("LINEBELOW", (0, 0), (-1, -1), 0.4, colors.grey))
        style.append(("LINEABOVE", (0, 0), (-1, 0), 0.8, colors.black))
    elif layout == "header":
        style.append(("LINEBELOW", (0, 0), (-1, 0), 0.8, colors.black))
    story = [Paragraph(escape(doc["title"]), title), Spacer(1, 6),
             Paragraph("Orvane Test Bank plc, 1 High Street, Exampletown EX1 2AB", body),
             Spacer(1, 6), Paragraph(escape(doc["prose"]), body), Spacer(1, 12),
             Table(data, colWidths=widths, repeatRows=1, style=TableStyle(style), hAlign="LEFT"),
             Spacer(1, 12), Paragraph(escape(doc["prose"]), body)]
    SimpleDocTemplate(sys.argv[2], pagesize=A4, title=doc["title"],
                      leftMargin=50, rightMargin=50, topMargin=50, bottomMargin=50).build(story)


main()
