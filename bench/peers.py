#!/usr/bin/env python3
"""Every operation side by side with its peers, in one table.

    python3 bench/peers.py [--bin PATH] [--repeat N] [--ops startup,info,merge,split,compress,extract]
                           [--sets subset,large] [--raw FILE]

Peers: qpdf 11, mutool 1.21 and poppler's pdfinfo/pdftotext, as installed by Debian.

  startup   --version (ours, qpdf, pdfinfo -v) and mutool -v; 20 runs per repetition
  info      each subset and large file: ours info, pdfinfo, qpdf --show-npages
  merge     the whole subset in one call (files that need a password left out), ten small files
            in one call (MERGE_TEN), and each large document merged with itself: ours merge, mutool merge, qpdf --empty --pages, and
            qpdf --empty --object-streams=generate --pages
  split     each large document into one file per page: ours split, qpdf --split-pages, and a
            mutool run script that grafts each page into a new document (what mutool can do)
  compress  each subset and large file: ours compress, qpdf --object-streams=generate
            --compress-streams=y --recompress-flate --compression-level=9, mutool clean -gggz
  extract   each text file of the subset and each large document: ours extract,
            mutool draw -F txt, pdftotext -raw

The machine is shared (other builds run on the same two cores), so the runs are interleaved: each
repetition runs every tool once on a job before the next job starts, the order of the tools
rotating from one repetition to the next, and the table reports the median wall time, the median
processor time (user and system, which the other work on the machine disturbs less) and the median
peak resident memory of each tool over --repeat repetitions (default 3). Ratios are ours/peer;
below 1 we are faster, leaner or smaller. Output bytes are those of the last run (files or folder).
A run that fails is marked "F" and left out of the ratios.

Large documents come from `sh ../shared/corpus/get-large.sh` (~/.cache/orvane-corpus/large).
"""

import argparse
import csv
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIME = "/usr/bin/time"
PEAK_FILE = Path(tempfile.gettempdir()) / f"orvane-bench-peak-{os.getpid()}"
MUTOOL_SPLIT_JS = """var src = new PDFDocument(scriptArgs[0]);
var n = src.countPages();
for (var i = 0; i < n; ++i) {
  var dst = new PDFDocument();
  dst.graftPage(-1, src, i);
  dst.save(scriptArgs[1] + "/page-" + (i + 1) + ".pdf", "garbage,compress");
}
"""


def run(argv, out):
    """Runs argv once; returns (wall seconds, peak KiB, ok, output bytes, processor seconds)."""
    if out is not None:
        if out.is_dir():
            shutil.rmtree(out)
        elif out.exists():
            out.unlink()
    # The peak comes from GNU time: a child forked from this Python process would report
    # Python's memory as its own peak.
    start = time.perf_counter()
    proc = subprocess.run([TIME, "-f", "%M %U %S", "-o", str(PEAK_FILE), *argv],
                          stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    kib, user, system = PEAK_FILE.read_text().splitlines()[-1].split()
    kib, cpu = int(kib), float(user) + float(system)
    # qpdf exits 3 when it succeeded with warnings.
    ok = proc.returncode == 0 or (proc.returncode == 3 and any("qpdf" in a for a in argv[:3]))
    size = 0
    if out is not None and out.exists():
        size = (sum(f.stat().st_size for f in out.iterdir()) if out.is_dir()
                else out.stat().st_size)
        if size == 0:
            ok = False
    return wall, kib, ok, size, cpu


def jobs(args, work, subset, large):
    """Yields (operation, document label, {tool: (argv, output path or None)}, runs per rep)."""
    ours = str(args.bin)
    ops = args.ops
    # A large document named like a subset file (refman.pdf) gets a label of its own: the samples
    # of one label are one job's.
    subset_names = {doc.name for doc, _ in subset}

    def label(doc):
        return f"{doc.name} (large)" if doc in large and doc.name in subset_names else doc.name
    if "startup" in ops:
        yield ("startup", "--version", {
            "ours": ([ours, "--version"], None),
            "mutool": (["mutool", "-v"], None),
            "qpdf": (["qpdf", "--version"], None),
            "pdfinfo": (["pdfinfo", "-v"], None),
        }, 20)
    if "info" in ops:
        for doc, pw in subset + [(doc, "") for doc in large]:
            pdfinfo = ["pdfinfo"] + (["-upw", pw] if pw else []) + [str(doc)]
            qpdf = ["qpdf", "--show-npages"] + ([f"--password={pw}"] if pw else []) + [str(doc)]
            yield ("info", label(doc), {
                "ours": ([ours, "info", str(doc)], None),
                "pdfinfo": (pdfinfo, None),
                "qpdf": (qpdf, None),
            }, 1)
    if "merge" in ops:
        groups = []
        if "subset" in args.sets:
            groups.append((f"subset ({sum(1 for _, pw in subset if not pw)} files)",
                           [str(doc) for doc, pw in subset if not pw]))
            groups.append(("ten small files", [str(args.corpus / f) for f in MERGE_TEN]))
        if "large" in args.sets:
            groups += [(f"{doc.name} x2", [str(doc), str(doc)]) for doc in large]
        for name, files in groups:
            yield ("merge", name, {
                "ours": ([ours, "merge", *files, "-o", str(work / "ours.pdf")], work / "ours.pdf"),
                "mutool": (["mutool", "merge", "-o", str(work / "mutool.pdf"), *files],
                           work / "mutool.pdf"),
                "qpdf": (["qpdf", "--empty", "--pages", *files, "--", str(work / "qpdf.pdf")],
                         work / "qpdf.pdf"),
                "qpdf-os": (["qpdf", "--empty", "--object-streams=generate", "--pages", *files,
                             "--", str(work / "qpdf-os.pdf")], work / "qpdf-os.pdf"),
            }, 1)
    if "split" in ops:
        script = work / "split.js"
        script.write_text(MUTOOL_SPLIT_JS)
        for doc in large:
            # The output folders exist before each run: qpdf does not create them.
            yield ("split", label(doc), {
                "ours": ([ours, "split", str(doc), "-o", str(work / "ours-split")],
                         work / "ours-split"),
                "qpdf": (["sh", "-c", f'mkdir -p "$2" && exec qpdf --split-pages "$1" "$2/page-%d.pdf"',
                          "-", str(doc), str(work / "qpdf-split")], work / "qpdf-split"),
                "mutool": (["sh", "-c", 'mkdir -p "$3" && exec mutool run "$1" "$2" "$3"', "-",
                            str(script), str(doc), str(work / "mutool-split")],
                           work / "mutool-split"),
            }, 1)
    if "extract" in ops:
        text = [d for d, _, cat in subset_rows(args) if cat in TEXT_CATEGORIES]
        for doc in text + large:
            yield ("extract", label(doc), {
                "ours": ([ours, "extract", str(doc)], None),
                "mutool": (["mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", str(doc)], None),
                "pdftotext": (["pdftotext", "-raw", str(doc), "/dev/null"], None),
            }, 1)
    if "compress" in ops:
        for doc in [d for d, _ in subset] + large:
            yield ("compress", label(doc), {
                "ours": ([ours, "compress", str(doc), "-o", str(work / "ours-c.pdf")],
                         work / "ours-c.pdf"),
                "qpdf": (["qpdf", "--object-streams=generate", "--compress-streams=y",
                          "--recompress-flate", "--compression-level=9", str(doc),
                          str(work / "qpdf-c.pdf")], work / "qpdf-c.pdf"),
                "mutool": (["mutool", "clean", "-gggz", str(doc), str(work / "mutool-c.pdf")],
                           work / "mutool-c.pdf"),
            }, 1)


# Small files merged in one call, one of them (tracemonkey) with a large page deflated at zlib's
# fastest level: the same ten as bench/merge_split.sh.
MERGE_TEN = [
    "py-pdf-sample-files/001-trivial/minimal-document.pdf",
    "py-pdf-sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf",
    "py-pdf-sample-files/011-google-doc-document/google-doc-document.pdf",
    "py-pdf-sample-files/015-arabic/habibi.pdf",
    "pdfjs-tests/tracemonkey.pdf",
    "debian-docs/texlive-publishers-doc/rules.pdf",
    "debian-docs/erlang-doc/ssl-10.8.7.pdf",
    "debian-docs/python-reportlab-doc/reportlab-userguide.pdf",
    "debian-docs/texlive-latex-base-doc/amsclass.pdf",
    "libreoffice/handbook-en-network-services.pdf",
]

TEXT_CATEGORIES = {"small-text", "medium-text", "big-text", "cjk"}


def subset_rows(args):
    rows = []
    if "subset" not in args.sets:
        return rows
    with open(args.corpus / "SUBSET.tsv", newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            rows.append((args.corpus / row["path"], row["password"], row["category"]))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", type=Path,
                        default=ROOT / "build/release/src/main/orvane-pdf-studio")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--ops", default="startup,info,merge,split,compress,extract")
    parser.add_argument("--sets", default="subset,large")
    parser.add_argument("--corpus", type=Path, default=Path(
        os.environ.get("ORVANE_CORPUS", "/work/shared/corpus")))
    parser.add_argument("--large", type=Path,
                        default=Path.home() / ".cache/orvane-corpus/large")
    parser.add_argument("--raw", type=Path, help="also write every run as TSV here")
    parser.add_argument("--baseline", type=Path,
                        help="another build of ours, run as the peer 'baseline' in every job")
    parser.add_argument("--from-raw", type=Path,
                        help="print the table of an earlier run's --raw file (even a partial one)")
    parser.add_argument("--without", default="",
                        help="peers to leave out, as op:tool,op:tool (e.g. compress:mutool)")
    args = parser.parse_args()
    args.bin = args.bin.resolve()
    args.ops = args.ops.split(",")
    args.sets = args.sets.split(",")

    if args.from_raw:
        samples, order, reps = {}, {}, 0
        with open(args.from_raw) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                op, label, tool, rep, wall, kib, ok, size = fields[:8]
                cpu = float(fields[8]) if len(fields) > 8 else 0.0
                reps = max(reps, int(rep) + 1)
                order.setdefault((op, label), [])
                if tool not in order[(op, label)]:
                    order[(op, label)].append(tool)
                samples.setdefault((op, label, tool), []).append(
                    (float(wall), int(kib), ok == "True", int(size), cpu))
        args.repeat = reps
        report(args, samples, order)
        return

    subset = [(doc, pw) for doc, pw, _ in subset_rows(args)]
    large = []
    if "large" in args.sets:
        with open(args.corpus / "LARGE.tsv", newline="") as f:
            large = [args.large / row["file"] for row in csv.DictReader(f, delimiter="\t")]
        missing = [str(doc) for doc in large if not doc.exists()]
        if missing:
            sys.exit("missing large documents (sh /work/shared/corpus/get-large.sh): "
                     + " ".join(missing))

    work = Path(tempfile.mkdtemp(prefix="orvane-bench-"))
    samples = {}  # (op, label, tool) -> list of (wall, kib, ok, bytes, cpu)
    order = {}  # (op, label) -> tools in their first order
    raw = open(args.raw, "w") if args.raw else None
    try:
        all_jobs = list(jobs(args, work, subset, large))
        without = {tuple(item.split(":", 1)) for item in args.without.split(",") if ":" in item}
        for op, _, tools, _ in all_jobs:
            for tool in [t for t in tools if (op, t) in without]:
                del tools[tool]
            if args.baseline:
                argv, out = tools["ours"]
                if out is not None:
                    base_out = out.with_name("baseline-" + out.name)
                    argv = [str(base_out) if a == str(out) else a for a in argv]
                    argv = [a.replace(str(out), str(base_out)) if str(out) in a else a
                            for a in argv]
                else:
                    base_out = None
                tools["baseline"] = ([str(args.baseline.resolve())] + argv[1:], base_out)
        for rep in range(args.repeat):
            for op, label, tools, runs in all_jobs:
                names = list(tools)
                order.setdefault((op, label), names)
                shift = rep % len(names)
                for _ in range(runs):
                    for tool in names[shift:] + names[:shift]:
                        argv, out = tools[tool]
                        result = run(argv, out)
                        samples.setdefault((op, label, tool), []).append(result)
                        if raw:
                            print(op, label, tool, rep, *result, sep="\t", file=raw, flush=True)
            print(f"repetition {rep + 1} of {args.repeat} done", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        PEAK_FILE.unlink(missing_ok=True)
        if raw:
            raw.close()
    report(args, samples, order)


def summarise(results):
    good = [r for r in results if r[2]]
    if not good:
        return None
    return (statistics.median(r[0] for r in good), statistics.median(r[1] for r in good),
            good[-1][3], len(good) < len(results), statistics.median(r[4] for r in good))


def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"


def report(args, samples, order):
    load = open("/proc/loadavg").read().split()[:3]
    print(f"# {args.bin}; {args.repeat} interleaved repetitions (tool order rotating), medians; "
          f"{os.cpu_count()} CPUs shared with other work, load {' '.join(load)} at the end")
    print("# time ms (wall), cpu ms (user + system) and peak MiB are medians; bytes are output "
          "bytes; ratios are ours/peer")
    header = (f"{'operation':9} {'document':34} {'tool':9} {'time_ms':>9} {'cpu_ms':>9} "
              f"{'peak_MiB':>8} {'bytes':>11} {'t_ratio':>7} {'c_ratio':>7} {'m_ratio':>7} "
              f"{'b_ratio':>7}")
    print(header)
    totals = {}  # (op, tool) -> [time, max peak, bytes, count, cpu] over jobs both ran
    worst = {}  # (op, tool) -> [max time ratio, max memory ratio]
    for (op, label), tools in order.items():
        ours = summarise(samples[(op, label, "ours")])
        for tool in tools:
            s = summarise(samples[(op, label, tool)])
            if s is None:
                print(f"{op:9} {label[:34]:34} {tool:9} {'F':>9}")
                continue
            wall, kib, size, some_failed, cpu = s
            mark = "*" if some_failed else " "
            line = (f"{op:9} {label[:34]:34} {tool:9} {wall * 1000:9.1f} {cpu * 1000:9.1f} "
                    f"{kib / 1024:8.1f} {size:11d}{mark}")
            if tool != "ours" and ours is not None:
                line += (f"{ratio(ours[0], wall):>7} {ratio(ours[4], cpu):>7} "
                         f"{ratio(ours[1], kib):>7} {ratio(ours[2], size) if size else '-':>7}")
                w = worst.setdefault((op, tool), [0.0, 0.0])
                w[0] = max(w[0], ours[0] / wall)
                w[1] = max(w[1], ours[1] / kib)
                for who, v in (("ours", ours), (tool, s)):
                    t = totals.setdefault((op, tool, who), [0.0, 0, 0, 0, 0.0])
                    t[0] += v[0]
                    t[1] = max(t[1], v[1])
                    t[2] += v[2]
                    t[3] += 1
                    t[4] += v[4]
            print(line)
    print()
    print("# totals per operation and peer, over the jobs both completed: summed median time, "
          "summed median processor time, largest median peak, summed bytes; worst = largest "
          "per-job ratio")
    print(f"{'operation':9} {'peer':9} {'jobs':>4} {'ours_s':>8} {'peer_s':>8} {'t_ratio':>7} "
          f"{'worst_t':>7} {'ours_cpu':>8} {'peer_cpu':>8} {'c_ratio':>7} {'ours_MiB':>8} "
          f"{'peer_MiB':>8} {'worst_m':>7} {'b_ratio':>7}")
    for (op, tool), w in worst.items():
        o = totals[(op, tool, "ours")]
        p = totals[(op, tool, tool)]
        print(f"{op:9} {tool:9} {o[3]:4d} {o[0]:8.2f} {p[0]:8.2f} {ratio(o[0], p[0]):>7} "
              f"{w[0]:7.2f} {o[4]:8.2f} {p[4]:8.2f} {ratio(o[4], p[4]):>7} "
              f"{o[1] / 1024:8.1f} {p[1] / 1024:8.1f} {w[1]:7.2f} "
              f"{ratio(o[2], p[2]) if p[2] else '-':>7}")


if __name__ == "__main__":
    main()
