#!/usr/bin/env python3
"""Start-up and a small job, ours against the peers, in interleaved rounds (each round runs every
command once, in turn, so that a machine's changing load falls on all of them alike).

Reports per command the median and 10th percentile wall time, the mean CPU time (user + system,
which a loaded machine disturbs less than wall time) and the peak resident memory (/usr/bin/time).

Usage: bench/startup.py [rounds] [file.pdf]     (ORVANE_BIN names another build of ours)
"""
import os
import statistics
import subprocess
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ours = os.environ.get("ORVANE_BIN", os.path.join(root, "build/release/src/main/orvane-pdf-studio"))
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 200
corpus = os.environ.get("ORVANE_CORPUS", os.path.join(root, "../shared/corpus"))
if not os.path.isdir(corpus):
    corpus = "/work/shared/corpus"
pdf = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    corpus, "py-pdf-sample-files/001-trivial/minimal-document.pdf")

commands = [
    [ours, "--version"], ["mutool", "-v"], ["qpdf", "--version"],
    [ours, "info", pdf], ["pdfinfo", pdf], ["mutool", "info", pdf],
]
null = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]


def run_once(command):
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def peak_kib(command):
    return max(int(subprocess.run(["/usr/bin/time", "-f", "%M", *command],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                  check=True).stderr.split()[-1]) for _ in range(5))


walls = [[] for _ in commands]
cpus = [[] for _ in commands]
for r in range(rounds + 5):  # the first five rounds warm the page cache
    for i, command in enumerate(commands):
        wall, cpu = run_once(command)
        if r >= 5:
            walls[i].append(wall)
            cpus[i].append(cpu)

print(f"{rounds} interleaved rounds; file: {pdf}")
print(f"{'command':34} {'wall median':>11} {'wall p10':>9} {'CPU mean':>9} {'peak RSS':>9}")
for command, wall, cpu in zip(commands, walls, cpus):
    wall.sort()
    name = " ".join(["ours" if command[0] == ours else command[0], *command[1:]])
    name = name.replace(pdf, os.path.basename(pdf))
    print(f"{name:34} {statistics.median(wall):8.2f} ms {wall[len(wall) // 10]:6.2f} ms "
          f"{statistics.mean(cpu):6.2f} ms {peak_kib(command) / 1024:5.1f} MiB")
