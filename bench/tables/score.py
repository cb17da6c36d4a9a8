"""Scores table extraction against the benchmark's ground truth.

    python3 score.py BENCH_DIR EXECUTABLE

Runs `EXECUTABLE tables FILE --json -o TMP` on every PDF of BENCH_DIR, compares the tables with
FILE's .json ground truth and prints, per producer and layout: documents, expected tables, tables
found, missed, spurious, cells exact, and the rate; then an example of each kind of mismatch.
A cell is exact when its text equals the expected text (runs of white space count as one space).
"""
import collections
import difflib
import json
import os
import subprocess
import sys
import tempfile


def norm(text):
    return " ".join(text.split())


def cell_score(truth, found):
    """Exact cells of `truth` in `found`: rows matched in order (difflib), cells by column."""
    t_rows = ["\x1f".join(map(norm, r)) for r in truth]
    f_rows = ["\x1f".join(map(norm, r)) for r in found]
    exact = 0
    mismatches = []
    ops = difflib.SequenceMatcher(None, t_rows, f_rows, autojunk=False).get_opcodes()
    for tag, i1, i2, j1, j2 in ops:
        for k in range(i2 - i1):
            t = truth[i1 + k]
            f = found[j1 + k] if tag in ("equal", "replace") and j1 + k < j2 else None
            for c, text in enumerate(t):
                got = f[c] if f is not None and c < len(f) else None
                if got is not None and norm(got) == norm(text):
                    exact += 1
                else:
                    mismatches.append((norm(text), None if got is None else norm(got)))
    return exact, mismatches


def main():
    bench, exe = sys.argv[1], sys.argv[2]
    groups = collections.OrderedDict()
    examples = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in sorted(os.listdir(bench)):
            if not name.endswith(".json"):
                continue
            truth = json.load(open(os.path.join(bench, name), encoding="utf-8"))
            pdf = os.path.join(bench, name[:-5] + ".pdf")
            run = subprocess.run([exe, "tables", pdf, "--json", "-o", tmp], capture_output=True,
                                 text=True, timeout=120)
            found = json.loads(run.stdout)["tables"] if run.returncode == 0 else []
            found_cells = [t["cells"] for t in found]
            key = (truth["producer"], truth["layout"])
            g = groups.setdefault(key, collections.Counter())
            g["documents"] += 1
            used = set()
            for expected in truth["tables"]:
                g["expected"] += 1
                cells = sum(len(r) for r in expected)
                g["cells"] += cells
                best = max(((cell_score(expected, f), i) for i, f in enumerate(found_cells)),
                           key=lambda s: s[0][0], default=((0, []), None))
                (exact, mismatches), index = best
                if index is None or exact * 2 < cells:
                    g["missed"] += 1
                    examples.append((name, "missed table", expected[0]))
                    continue
                used.add(index)
                g["found"] += 1
                g["exact"] += exact
                for m in mismatches[:3]:
                    examples.append((name, "cell", m))
            g["spurious"] += len(found_cells) - len(used)
            for i in set(range(len(found_cells))) - used:
                examples.append((name, "spurious table", found_cells[i][:2]))
    total = collections.Counter()
    print(f"{'producer':18} {'layout':8} {'docs':>4} {'tables':>6} {'found':>5} {'missed':>6} "
          f"{'spurious':>8} {'cells':>6} {'exact':>6} {'rate':>7}")
    for (producer, layout), g in groups.items():
        total.update(g)
        rate = 100.0 * g["exact"] / g["cells"] if g["cells"] else 0.0
        print(f"{producer:18} {layout:8} {g['documents']:4} {g['expected']:6} {g['found']:5} "
              f"{g['missed']:6} {g['spurious']:8} {g['cells']:6} {g['exact']:6} {rate:6.2f}%")
    rate = 100.0 * total["exact"] / total["cells"] if total["cells"] else 0.0
    print(f"{'all':18} {'':8} {total['documents']:4} {total['expected']:6} {total['found']:5} "
          f"{total['missed']:6} {total['spurious']:8} {total['cells']:6} {total['exact']:6} "
          f"{rate:6.2f}%")
    if examples:
        print("\nMismatches (up to 40):")
        for name, kind, detail in examples[:40]:
            print(f"  {name}: {kind}: {detail}")


main()
