"""Writes one benchmark spreadsheet for LibreOffice: python3 make_fods.py SPEC_JSON OUT.

With "layout" csv it writes a CSV file (every field quoted, imported as text so amounts print as
written); otherwise a flat ODF spreadsheet (.fods) with column widths, a font, wrapped
descriptions, borders for "grid", vertical alignment "valign" and the header repeated on every
printed page.
"""
import csv
import json
import sys
from xml.sax.saxutils import escape

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"')


def cell(text, style):
    if not text:
        return f'<table:table-cell table:style-name="{style}"/>'
    return (f'<table:table-cell table:style-name="{style}" office:value-type="string">'
            f'<text:p>{escape(text)}</text:p></table:table-cell>')


def main():
    spec = json.load(open(sys.argv[1], encoding="utf-8"))
    doc = spec["document"]
    table = doc["table"]
    if spec["layout"] == "csv":
        with open(sys.argv[2], "w", newline="", encoding="utf-8") as out:
            writer = csv.writer(out, quoting=csv.QUOTE_ALL)
            for row in table:
                writer.writerow(row)
        return
    font, size = spec["font"], spec["size"]
    border = 'fo:border="0.5pt solid #000000"' if spec["layout"] == "grid" else 'fo:border="none"'
    valign = spec.get("valign", "bottom")
    header = table[0]
    desc_col = max(range(len(header)), key=lambda c: max(len(r[c]) for r in table[1:]))
    numeric = [c != desc_col and any(any(ch.isdigit() for ch in r[c]) for r in table[1:])
               for c in range(len(header))]
    styles = []
    widths = [max(1.6, 0.2 * max(len(r[c]) for r in table) * size / 10 + 0.3)
              for c in range(len(header))]
    # The whole table fits the printed page's width (17 cm) or Calc prints columns apart.
    widths[desc_col] = min(spec["desc_width_cm"], 17.0 - (sum(widths) - widths[desc_col]))
    for c in range(len(header)):
        width = widths[c]
        styles.append(f'<style:style style:name="co{c}" style:family="table-column">'
                      f'<style:table-column-properties style:column-width="{width:.2f}cm"/></style:style>')
    for name, align, wrap, weight in (("ct", "start", "wrap", "normal"), ("cn", "end", "no-wrap", "normal"),
                                      ("ch", "start", "wrap", "bold")):
        styles.append(
            f'<style:style style:name="{name}" style:family="table-cell">'
            f'<style:table-cell-properties {border} fo:wrap-option="{wrap}" style:vertical-align="{valign}"/>'
            f'<style:paragraph-properties fo:text-align="{align}"/>'
            f'<style:text-properties style:font-name="{font}" fo:font-size="{size}pt" fo:font-weight="{weight}"/>'
            f'</style:style>')
    rows = []
    for r, row in enumerate(table):
        cells = "".join(cell(text, "ch" if r == 0 else ("cn" if numeric[c] else "ct"))
                        for c, text in enumerate(row))
        rows.append(f"<table:table-row>{cells}</table:table-row>")
    title_row = (f'<table:table-row><table:table-cell office:value-type="string">'
                 f'<text:p>{escape(doc["title"])}</text:p></table:table-cell></table:table-row>'
                 '<table:table-row><table:table-cell/></table:table-row>')
    body = (f'<office:document {NS} office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
            f'<office:font-face-decls><style:font-face style:name="{font}" svg:font-family="&apos;{font}&apos;"/>'
            '</office:font-face-decls>'
            f'<office:automatic-styles>{"".join(styles)}</office:automatic-styles>'
            '<office:body><office:spreadsheet><table:table table:name="Sheet1">'
            + "".join(f'<table:table-column table:style-name="co{c}"/>' for c in range(len(header)))
            + title_row
            + f"<table:table-header-rows>{rows[0]}</table:table-header-rows>"
            + "".join(rows[1:])
            + '<table:table-row><table:table-cell/></table:table-row>'
            + '<table:table-row><table:table-cell office:value-type="string">'
            + f'<text:p>{escape(doc["prose"][:90])}</text:p></table:table-cell></table:table-row>'
            + "</table:table></office:spreadsheet></office:body></office:document>")
    open(sys.argv[2], "w", encoding="utf-8").write('<?xml version="1.0" encoding="UTF-8"?>\n' + body)


main()
