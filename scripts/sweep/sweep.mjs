#!/usr/bin/env node
// Corpus sweep: every PDF under the given folders through every operation of every front end.
//
//   node scripts/sweep/sweep.mjs --binary build/asan-ubsan/src/main/orvane-pdf-studio DIR...
//
// Runs info, extract, compress, split (every page) and merge (each file with the next one), and
// where the executable offers them (its --help, the server's tool list): tables; render, rotate,
// delete and reorder on the first pages; compress at each image level (on a share of the files:
// --image-share); ocr on the first page of a few files that look scanned (--ocr-files); batch runs
// of several inputs in one process (info --json and compress, groups of --batch-size files)
//  - on the command line, one process per operation;
//  - through ONE MCP server for all files (a small JSON-RPC client on its standard input/output);
//  - through ONE dashboard for all uploads (its HTTP API; routes it does not offer are skipped).
// Counts, per front end: crashes, hangs (no answer within --timeout seconds), sanitizer reports,
// standard-error noise, outputs that `qpdf --check` rejects, temporary files left behind,
// unanswered requests, and whether each server still answers at the end. Also shown (not counted
// as failures): page counts on which info and split disagree. Exits 0 only when every count is 0.
//
// Options: --timeout S (30), --max-rss-mb M (4096: a process above it is killed), --front cli,mcp,ui (all), --all-files (not only *.pdf),
//          --report FILE (JSON of every finding), --keep (keep the work folder), --quiet,
//          --image-share N (every Nth file gets one image level, the levels in turn; 1: every file; 4),
//          --ocr-files N (3), --batch-size N (4; 0: no batch runs).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { listDocuments, markdownTable } from '../lib/corpus.mjs';

// ---- Options ------------------------------------------------------------------------------------

const options = {
  timeout: 30, maxRssMb: 4096, fronts: ['cli', 'mcp', 'ui'], allFiles: false, keep: false, quiet: false,
  imageShare: 4, ocrFiles: 3, batchSize: 4,
};
const folders = [];
{
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; ++i) {
    const a = args[i];
    if (a === '--binary') options.binary = args[++i];
    else if (a === '--timeout') options.timeout = Number(args[++i]);
    else if (a === '--max-rss-mb') options.maxRssMb = Number(args[++i]);
    else if (a === '--front') options.fronts = args[++i].split(',');
    else if (a === '--report') options.report = args[++i];
    else if (a === '--all-files') options.allFiles = true;
    else if (a === '--keep') options.keep = true;
    else if (a === '--quiet') options.quiet = true;
    else if (a === '--image-share') options.imageShare = Math.max(1, Number(args[++i]));
    else if (a === '--ocr-files') options.ocrFiles = Number(args[++i]);
    else if (a === '--batch-size') options.batchSize = Number(args[++i]);
    else if (a.startsWith('--')) usage(`unknown option ${a}`);
    else folders.push(a);
  }
  options.binary ??= process.env.ORVANE_BINARY;
  if (!options.binary) usage('--binary (or ORVANE_BINARY) must name the executable');
  if (folders.length === 0) usage('name at least one folder');
  options.binary = path.resolve(options.binary);
}

function usage(message) {
  console.error(`sweep: ${message}`);
  console.error('usage: sweep.mjs --binary EXE [--timeout S] [--front cli,mcp,ui] [--all-files] ' +
    '[--report FILE] [--keep] [--quiet] [--image-share N] [--ocr-files N] [--batch-size N] DIR...');
  process.exit(2);
}

const timeoutMs = options.timeout * 1000;
// A process that blocks uses no processor time and one that spins on a loaded machine gets little:
// an operation hangs when its process has used --timeout seconds of processor time, or when
// 4 × --timeout seconds of wall time have passed.
const wallFactor = 4;
const sanitizerPattern =
  /(AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|ThreadSanitizer|MemorySanitizer|runtime error:)/;
const sanitizerEnv = {
  ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1:halt_on_error=1',
  UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1:abort_on_error=1',
  LSAN_OPTIONS: 'report_objects=0',
};

// ---- Files --------------------------------------------------------------------------------------

const files = folders.flatMap((folder) => listDocuments(folder, { allFiles: options.allFiles }));
if (files.length === 0) usage('no PDF found');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-sweep-'));
const say = (line) => { if (!options.quiet) process.stderr.write(line + '\n'); };

function freshDir(...parts) {
  const dir = path.join(work, ...parts);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Every entry under `dir`, as paths relative to it.
function tree(dir) {
  const out = [];
  const walk = (d, prefix) => {
    let entries = [];
    try { entries = fs.readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      const rel = prefix ? `${prefix}/${e.name}` : e.name;
      out.push(rel);
      if (e.isDirectory()) walk(path.join(d, e.name), rel);
    }
  };
  walk(dir, '');
  return out.sort();
}

// ---- Findings -----------------------------------------------------------------------------------

const kinds = ['crash', 'hang', 'memory', 'sanitizer', 'noise', 'path', 'check', 'leftover', 'unanswered'];
const kindTitles = {
  crash: 'crashes', hang: 'hangs', memory: 'memory', sanitizer: 'sanitizer', noise: 'stderr noise', path: 'temp path shown',
  check: 'qpdf --check', leftover: 'temp files left', unanswered: 'unanswered',
};
const stats = {};
const findings = [];
const disagreements = [];
for (const front of options.fronts) {
  stats[front] = { ops: 0, ok: 0, refused: 0, skipped: 0, answersAtEnd: null, restarts: 0 };
  for (const k of kinds) stats[front][k] = 0;
}

const failedOps = new Set();
function finding(front, op, file, kind, detail) {
  stats[front][kind] += 1;
  failedOps.add(`${front}\0${op}\0${file}`);
  const shown = String(detail ?? '').trim();
  findings.push({ front, op, file, kind, detail: shown.length > 4000 ? shown.slice(0, 4000) + ' ...' : shown });
  say(`  ${front} ${op} ${path.relative(process.cwd(), file)}: ${kind}: ${shown.split('\n')[0].slice(0, 200)}`);
}

const shortName = (file) => path.relative(process.cwd(), file);

// ---- Processes ----------------------------------------------------------------------------------

// Every process started and not yet ended, killed when the sweep itself is stopped.
const live = new Set();
function track(child, group = false) {
  live.add({ child, group });
  child.on('close', () => { for (const e of live) if (e.child === child) live.delete(e); });
  return child;
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    for (const { child, group } of live) {
      try { if (group) process.kill(-child.pid, 'SIGKILL'); else child.kill('SIGKILL'); } catch { /* gone */ }
    }
    if (!options.keep) fs.rmSync(work, { recursive: true, force: true });
    process.exit(130);
  });
}

// Processor time (user + system) used so far by process `pid`, in seconds; null without /proc.
function cpuSeconds(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime at 100 ticks a second
  } catch {
    return null;
  }
}

// Resident memory of process `pid` in MiB; null without /proc.
function rssMb(pid) {
  try {
    const match = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'));
    return match ? Number(match[1]) / 1024 : null;
  } catch {
    return null;
  }
}

// Processes killed for passing --max-rss-mb: a memory finding rather than a hang.
const overMemory = new Set();

// Calls `onHang` once process `pid` hangs by the rule above, or passes the memory bound (from
// now on); returns the canceller.
function watchHang(pid, onHang, ms = timeoutMs) {
  const startCpu = cpuSeconds(pid);
  const startWall = Date.now();
  const timer = setInterval(() => {
    const rss = rssMb(pid);
    if (rss !== null && rss > options.maxRssMb) {
      overMemory.add(pid);
      clearInterval(timer);
      onHang();
      return;
    }
    const cpu = cpuSeconds(pid);
    const wall = Date.now() - startWall;
    const spun = startCpu !== null && cpu !== null && (cpu - startCpu) * 1000 >= ms;
    if (spun || wall >= (startCpu === null ? ms : ms * wallFactor)) {
      clearInterval(timer);
      onHang();
    }
  }, 250);
  return () => clearInterval(timer);
}

// Runs a command to its end or until `ms` pass; the process group is killed on time-out.
function run(command, args, { cwd, env, ms = timeoutMs } = {}) {
  return new Promise((resolve) => {
    const child = track(spawn(command, args, {
      cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
    }), true);
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    child.stdout.on('data', (d) => { if (stdout.length < 1 << 20) stdout += d; });
    child.stderr.on('data', (d) => { if (stderr.length < 1 << 20) stderr += d; });
    const cancel = watchHang(child.pid, () => {
      timedOut = true;
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    }, ms);
    child.on('error', (error) => { cancel(); resolve({ code: null, signal: null, stdout, stderr: String(error), timedOut }); });
    child.on('close', (code, signal) => { cancel(); resolve({ code, signal, stdout, stderr, timedOut, overMemory: overMemory.has(child.pid) }); });
  });
}

// Output PDFs checked by qpdf; returns the failures as text (exit 2 = errors; 3 = warnings only).
async function qpdfCheck(pdfs) {
  const failures = [];
  for (const pdf of pdfs) {
    const result = await run('qpdf', ['--check', pdf], { ms: 120000 });
    if (result.code === 0 || result.code === 3) continue;
    const text = (result.stderr + result.stdout).trim().split('\n').slice(0, 3).join(' | ');
    failures.push(`${path.basename(pdf)}: qpdf exit ${result.code ?? result.signal}: ${text}`);
  }
  return failures;
}

// ---- Operations shared by the front ends --------------------------------------------------------

// What the executable offers: its subcommands (from --help) and whether compress takes --images.
// An operation it does not offer is skipped, so that the sweep runs on older and newer builds.
async function probeBinary() {
  const help = await run(options.binary, ['--help'], { ms: 60000 });
  const commands = new Set();
  let listing = false;
  for (const line of (help.stdout + help.stderr).split('\n')) {
    if (/^\S/.test(line) && /subcommands/i.test(line)) { listing = true; continue; }
    if (listing && /^\S/.test(line)) listing = false;
    const entry = listing && /^\s{1,8}([a-z][a-z-]*)(\s{2,}|$)/.exec(line);
    if (entry) commands.add(entry[1]);
  }
  let images = false;
  let batch = false;
  if (commands.has('compress')) {
    const compress = await run(options.binary, ['compress', '--help'], { ms: 60000 });
    images = /--images\b/.test(compress.stdout + compress.stderr);
    batch = /--jobs\b/.test(compress.stdout + compress.stderr);
  }
  return { commands, images, batch };
}

const imageLevels = ['print', 'ebook', 'screen'];

// Files that look scanned: a page image as JPEG, CCITT or JBIG2 in the first MiB, and no font.
function looksScanned(file) {
  try {
    const fd = fs.openSync(file, 'r');
    const head = Buffer.alloc(1 << 20);
    const n = fs.readSync(fd, head, 0, head.length, 0);
    fs.closeSync(fd);
    const text = head.subarray(0, n).toString('latin1');
    return /\/(DCTDecode|CCITTFaxDecode|JBIG2Decode)/.test(text) && !/\/Font\b/.test(text);
  } catch {
    return false;
  }
}

// The work of one operation: what each front end is asked, and which outputs it should leave.
function operations(offered) {
  const has = (command) => offered.commands.has(command);
  const ops = [];
  const scanned = new Set(has('ocr') ? files.filter(looksScanned).slice(0, options.ocrFiles) : []);
  let level = 0;
  files.forEach((file, i) => {
    ops.push({ op: 'info', file });
    ops.push({ op: 'extract', file });
    ops.push({ op: 'compress', file });
    ops.push({ op: 'split', file });
    if (files.length > 1) ops.push({ op: 'merge', file, second: files[(i + 1) % files.length] });
    if (has('tables')) ops.push({ op: 'tables', file });
    if (has('render')) ops.push({ op: 'render', file });
    if (has('rotate')) ops.push({ op: 'rotate', file });
    if (has('delete')) ops.push({ op: 'delete', file });
    if (has('reorder')) ops.push({ op: 'reorder', file });
    if (offered.images && i % options.imageShare === 0) {
      ops.push({ op: 'compress-images', file, level: imageLevels[level++ % imageLevels.length] });
    }
    if (scanned.has(file)) ops.push({ op: 'ocr', file });
  });
  if (offered.batch && options.batchSize > 1) {
    for (let at = 0; at + 1 < files.length; at += options.batchSize) {
      const group = files.slice(at, at + options.batchSize);
      ops.push({ op: 'batch-info', file: group[0], group });
      ops.push({ op: 'batch-compress', file: group[0], group });
    }
  }
  return ops;
}

// The pages an edited output must have, from the input's count that info gave (null: unknown).
function expectedPages(job, front) {
  const pages = pageCounts.get(`${front}\0${job.file}`)?.info;
  if (pages === undefined || pages === null) return null;
  if (job.op === 'rotate') return pages;
  if (job.op === 'delete') return pages - 1;
  if (job.op === 'reorder') return pages + 1;  // reorderList
  return null;
}

// The pages the edits are given: page 1 (delete only on files of two pages or more), and for
// reorder every page backwards, then page 1 again (null: the count is unknown, skipped).
const editPages = '1';
function reorderList(job, front) {
  const pages = pageCounts.get(`${front}\0${job.file}`)?.info;
  return pages ? `${pages}-1,1` : null;
}
const skipsEdit = (job, front) =>
  (job.op === 'delete' && !(pageCounts.get(`${front}\0${job.file}`)?.info >= 2)) ||
  (job.op === 'reorder' && reorderList(job, front) === null);

// After an operation: outputs checked, anything unexpected counted as left behind.
async function checkOutputs(front, job, outDir, succeeded, tmpDir, killed = false) {
  const entries = tree(outDir);
  if (killed) {  // a killed process cannot clean up; the hang is the finding
    if (tmpDir) for (const name of tree(tmpDir)) fs.rmSync(path.join(tmpDir, name), { recursive: true, force: true });
    return 0;
  }
  const expected = (name) => {
    // A batch run that failed for one input still writes the others' outputs.
    if (job.op === 'batch-compress') return /^[^/]*_compressed\.pdf$/.test(name);
    if (!succeeded) return false;
    if (job.op === 'split') return /^[^/]*_page_\d{3,}\.pdf$/.test(name);
    if (job.op === 'render') return /^[^/]*_page_\d{3,}\.(png|jpe?g)$/.test(name);
    if (job.op === 'tables') return /^[^/]*\.csv$/.test(name);
    return writesOnePdf(job.op, front) && name === 'out.pdf';
  };
  const unexpected = entries.filter((name) => !expected(name));
  if (unexpected.length > 0) {
    const what = succeeded ? 'left beside the outputs' : 'left after a failure';
    finding(front, job.op, job.file, 'leftover', `${what}: ${unexpected.slice(0, 5).join(', ')}` +
      (unexpected.length > 5 ? ` (+${unexpected.length - 5})` : ''));
  }
  if (tmpDir) {
    const left = tree(tmpDir);
    if (left.length > 0) {
      finding(front, job.op, job.file, 'leftover', `left in the temporary directory: ${left.slice(0, 5).join(', ')}`);
      for (const name of left) fs.rmSync(path.join(tmpDir, name), { recursive: true, force: true });
    }
  }
  const outputs = entries.filter(expected).map((name) => path.join(outDir, name));
  if (job.op === 'batch-compress' && outputs.length > job.group.length) {
    finding(front, job.op, job.file, 'leftover', `${outputs.length} outputs for ${job.group.length} inputs`);
  }
  if (job.op === 'batch-compress' && succeeded && outputs.length !== job.group.length) {
    finding(front, job.op, job.file, 'check', `reported success with ${outputs.length} outputs for ${job.group.length} inputs`);
  }
  const pdfs = outputs.filter((name) => name.endsWith('.pdf'));
  const failures = await qpdfCheck(pdfs);
  if (job.op === 'render') failures.push(...imageFailures(outputs));
  const pages = expectedPages(job, front);
  if (pages !== null && pdfs.length === 1 && failures.length === 0) {
    const counted = await run('qpdf', ['--show-npages', pdfs[0]], { ms: 120000 });
    if (Number(counted.stdout.trim()) !== pages) {
      failures.push(`out.pdf: ${counted.stdout.trim() || counted.stderr.trim()} pages, expected ${pages}`);
    }
  }
  if (succeeded && outputs.length === 0 && (writesOnePdf(job.op, front) || (job.op === 'render' && front === 'cli'))) {
    failures.push('reported success without writing its output');
  }
  if (failures.length > 0) finding(front, job.op, job.file, 'check', failures.join('\n'));
  return outputs.length;
}

// The server reads scans for text (pdf_read_text with ocr) where the command line writes a PDF.
const writesOnePdf = (op, front) => ['merge', 'compress', 'rotate', 'delete', 'reorder', 'compress-images'].includes(op) ||
  (op === 'ocr' && front !== 'mcp');

// Rendered pages that are not whole PNG or JPEG files.
function imageFailures(outputs) {
  const failures = [];
  for (const image of outputs) {
    const bytes = fs.readFileSync(image);
    const png = bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) &&
      bytes.subarray(bytes.length - 8, bytes.length - 4).toString('latin1') === 'IEND';
    const jpeg = bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[bytes.length - 2] === 0xff && bytes[bytes.length - 1] === 0xd9;
    if (!(image.endsWith('.png') ? png : jpeg)) failures.push(`${path.basename(image)}: not a whole image file`);
  }
  return failures;
}

// info's page count against the number of pages split wrote, per front end and file.
const pageCounts = new Map();
function notePages(front, file, op, count) {
  const key = `${front}\0${file}`;
  const entry = pageCounts.get(key) ?? {};
  entry[op] = count;
  pageCounts.set(key, entry);
  if (entry.info !== undefined && entry.split !== undefined && entry.info !== entry.split) {
    disagreements.push({ front, file, info: entry.info, split: entry.split });
  }
}

// ---- Command line -------------------------------------------------------------------------------

async function sweepCli(offered) {
  const front = 'cli';
  const tmpDir = freshDir('cli', 'tmp');
  const env = { ...sanitizerEnv, TMPDIR: tmpDir, NO_COLOR: '1' };
  for (const job of operations(offered)) {
    if (skipsEdit(job, front)) { stats[front].skipped += 1; continue; }
    const outDir = freshDir('cli', 'out');
    const out = path.join(outDir, 'out.pdf');
    const args = {
      info: [job.op, job.file],
      extract: [job.op, job.file],
      compress: [job.op, job.file, '-o', out],
      split: [job.op, job.file, '-o', outDir],
      merge: [job.op, job.file, job.second ?? '', '-o', out],
      tables: [job.op, job.file, '-o', outDir],
      render: [job.op, job.file, '-p', '1-2', '--dpi', '40', '-o', outDir],
      rotate: [job.op, job.file, '-p', editPages, '--angle', '90', '-o', out],
      delete: [job.op, job.file, '-p', editPages, '-o', out],
      reorder: [job.op, job.file, '--order', reorderList(job, front), '-o', out],
      'compress-images': ['compress', job.file, '--images', job.level, '-o', out],
      ocr: [job.op, job.file, '-p', '1', '-o', out],
      'batch-info': ['info', ...(job.group ?? []), '--json'],
      'batch-compress': ['compress', ...(job.group ?? []), '-o', outDir],
    }[job.op];
    stats[front].ops += 1;
    const started = Date.now();
    const result = await run(options.binary, args, { cwd: outDir, env });
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    const succeeded = result.code === 0;
    if (result.timedOut && result.overMemory) {
      finding(front, job.op, job.file, 'memory', `killed above ${options.maxRssMb} MiB resident after ${seconds} s`);
    } else if (result.timedOut) {
      finding(front, job.op, job.file, 'hang', `killed after ${seconds} s (${options.timeout} s of processor time or ${options.timeout * wallFactor} s)`);
    } else if (sanitizerPattern.test(result.stderr)) {
      finding(front, job.op, job.file, 'sanitizer', sanitizerExcerpt(result.stderr));
    } else if (result.code !== 0 && result.code !== 1) {
      finding(front, job.op, job.file, 'crash',
        `${result.signal ? 'signal ' + result.signal : 'exit ' + result.code}: ${result.stderr.slice(-600)}`);
    } else if (!quietEnough(job, result)) {
      finding(front, job.op, job.file, 'noise', `exit ${result.code}, standard error: ${JSON.stringify(result.stderr.slice(0, 600))}`);
    }
    if (job.op === 'batch-info' && !result.timedOut && (result.code === 0 || result.code === 1)) {
      const lines = result.stdout.split('\n').filter((line) => line !== '');
      const records = lines.filter((line) => { try { return typeof JSON.parse(line) === 'object'; } catch { return false; } });
      if (records.length !== job.group.length || lines.length !== records.length) {
        finding(front, job.op, job.file, 'check',
          `${records.length} JSON records in ${lines.length} lines for ${job.group.length} inputs: ${JSON.stringify(result.stdout.slice(0, 300))}`);
      }
    }
    if (succeeded) stats[front].ok += 1;
    else if (result.code === 1) stats[front].refused += 1;
    const written = await checkOutputs(front, job, outDir, succeeded, tmpDir, result.timedOut);
    if (succeeded && job.op === 'split') notePages(front, job.file, 'split', written);
    if (succeeded && job.op === 'info') {
      const match = /Pages\D*(\d+)/i.exec(result.stdout);
      if (match) notePages(front, job.file, 'info', Number(match[1]));
    }
  }
  stats[front].answersAtEnd = null;  // one process per operation: nothing keeps running
}

// Standard error as each run may leave it: nothing after a success; after a failure one line
// "ERROR: ..."; a batch run one such line per failed input, and with --json its summary there too.
function quietEnough(job, result) {
  if (job.op === 'batch-info') return true;  // the summary of a --json batch goes to standard error
  if (job.op === 'batch-compress') {
    return result.code === 0 ? result.stderr === '' : /^(ERROR: [^\n]*\n)+$/.test(result.stderr);
  }
  return result.code === 0 ? result.stderr === '' : /^ERROR: [^\n]*\n$/.test(result.stderr);
}

function sanitizerExcerpt(text) {
  const at = text.search(sanitizerPattern);
  return text.slice(Math.max(0, text.lastIndexOf('\n', Math.max(0, at - 1)) + 1), at + 1500);
}

// ---- MCP server ---------------------------------------------------------------------------------

class McpServer {
  constructor(tmpDir) {
    this.tmpDir = tmpDir;
    this.nextId = 1;
    this.pending = new Map();
    this.stderr = '';
    this.stdoutNoise = [];
    this.buffer = '';
    this.exited = null;
    this.child = track(spawn(options.binary, ['mcp'], {
      env: { ...process.env, ...sanitizerEnv, TMPDIR: tmpDir }, stdio: ['pipe', 'pipe', 'pipe'],
    }));
    this.child.stdin.on('error', () => {});
    this.child.stdout.on('data', (d) => this.onData(d));
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.closed = new Promise((resolve) => {
      this.child.on('close', (code, signal) => {
        this.exited = { code, signal };
        for (const { reject } of this.pending.values()) reject(new Error('server ended'));
        this.pending.clear();
        resolve(this.exited);
      });
    });
  }

  onData(chunk) {
    this.buffer += chunk;
    let newline;
    while ((newline = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, newline);
      this.buffer = this.buffer.slice(newline + 1);
      let message;
      try { message = JSON.parse(line); } catch { this.stdoutNoise.push(line); continue; }
      const waiter = this.pending.get(message.id);
      if (!waiter) { this.stdoutNoise.push(line); continue; }
      this.pending.delete(message.id);
      waiter.resolve(message);
    }
  }

  // The response to one request, or a rejection on time-out or when the server ends.
  request(method, params, ms = timeoutMs) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const cancel = watchHang(this.child.pid, () => { this.pending.delete(id); reject(new Error('timeout')); }, ms);
      this.pending.set(id, {
        resolve: (m) => { cancel(); resolve(m); },
        reject: (e) => { cancel(); reject(e); },
      });
      this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
  }

  async start() {
    const reply = await this.request('initialize', {
      protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'orvane-sweep', version: '1' },
    });
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    return reply;
  }

  // Closes its input and waits for it to end; kills it when it does not.
  async stop() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    const ended = await this.closed;
    clearTimeout(timer);
    return ended;
  }

  takeStderr() {
    const text = this.stderr;
    this.stderr = '';
    return text;
  }
}

// The arguments of a tool from what it should be given, by the names its input schema uses
// (aliases in turn); null when the tool is missing or requires something the sweep cannot give.
const argumentNames = {
  pages: ['pages', 'page_range', 'page_ranges', 'range'],
  angle: ['angle', 'degrees', 'rotation'],
  order: ['order', 'page_order'],
  output: ['output', 'output_file', 'output_path'],
  output_dir: ['output_dir', 'out', 'output_folder'],
  images: ['images', 'image_level'],
};
function toolArguments(tools, name, wanted) {
  const schema = tools.get(name);
  if (!schema) return null;
  const properties = schema.properties ?? {};
  const args = {};
  for (const [key, value] of Object.entries(wanted)) {
    const spelled = (argumentNames[key] ?? [key]).find((n) => n in properties);
    if (spelled) args[spelled] = value;
    else if (key !== 'dpi') return null;  // an option the tool does not take: not this operation
  }
  for (const required of schema.required ?? []) if (!(required in args)) return null;
  return args;
}

async function sweepMcp(offered) {
  const front = 'mcp';
  const tmpDir = freshDir('mcp', 'tmp');
  let server = new McpServer(tmpDir);
  await server.start().catch(() => {});
  // The tools this server offers, with their input schemas.
  const tools = new Map();
  try {
    const listed = await server.request('tools/list', {});
    for (const tool of listed.result?.tools ?? []) tools.set(tool.name, tool.inputSchema ?? {});
  } catch { /* the tools that answer are then none; every call below is skipped */ }
  const skipped = new Set();
  const restart = async () => {
    stats[front].restarts += 1;
    server.child.kill('SIGKILL');
    await server.closed;
    server = new McpServer(tmpDir);
    await server.start().catch(() => {});
  };
  for (const job of operations(offered)) {
    const outDir = path.join(work, 'mcp', 'out');
    const out = path.join(outDir, 'out.pdf');
    const wanted = {
      info: ['pdf_info', { file: job.file }],
      extract: ['pdf_extract_text', { file: job.file }],
      compress: ['pdf_compress', { file: job.file, output: out }],
      split: ['pdf_split', { file: job.file, output_dir: outDir }],
      merge: ['pdf_merge', { files: [job.file, job.second ?? ''], output: out }],
      tables: ['pdf_extract_tables', { file: job.file }],
      render: ['pdf_render_page', { file: job.file, page: 1, dpi: 40 }],
      rotate: ['pdf_rotate_pages', { file: job.file, pages: editPages, angle: 90, output: out }],
      delete: ['pdf_delete_pages', { file: job.file, pages: editPages, output: out }],
      reorder: ['pdf_reorder_pages', { file: job.file, order: reorderList(job, front), output: out }],
      'compress-images': ['pdf_compress', { file: job.file, output: out, images: job.level }],
      ocr: ['pdf_read_text', { file: job.file, pages: '1', ocr: true }],
    }[job.op];
    if (wanted && skipsEdit(job, front)) { stats[front].skipped += 1; continue; }
    const call = wanted ? [wanted[0], toolArguments(tools, wanted[0], wanted[1])] : null;
    if (!call || !call[1]) { stats[front].skipped += 1; skipped.add(job.op); continue; }
    freshDir('mcp', 'out');
    stats[front].ops += 1;
    let reply = null;
    let failure = null;
    try {
      reply = await server.request('tools/call', { name: call[0], arguments: call[1] });
    } catch (error) {
      failure = error.message;
    }
    // Let the last of standard error arrive before it is read.
    await new Promise((r) => setImmediate(r));
    const stderr = server.takeStderr();
    if (failure === 'timeout') {
      if (overMemory.has(server.child.pid)) finding(front, job.op, job.file, 'memory', `server above ${options.maxRssMb} MiB resident; restarted`);
      else finding(front, job.op, job.file, 'hang', `no answer within ${options.timeout} s of processor time; server restarted`);
      await restart();
    } else if (failure) {
      const { code, signal } = await server.closed;
      const kind = sanitizerPattern.test(stderr) ? 'sanitizer' : 'crash';
      finding(front, job.op, job.file, kind,
        `server ended (${signal ? 'signal ' + signal : 'exit ' + code}): ${kind === 'sanitizer' ? sanitizerExcerpt(stderr) : stderr.slice(-600)}`);
      finding(front, job.op, job.file, 'unanswered', 'the request was never answered');
      await restart();
    } else {
      if (sanitizerPattern.test(stderr)) finding(front, job.op, job.file, 'sanitizer', sanitizerExcerpt(stderr));
      else if (stderr !== '') finding(front, job.op, job.file, 'noise', `standard error: ${JSON.stringify(stderr.slice(0, 600))}`);
    }
    if (server.stdoutNoise.length > 0) {
      finding(front, job.op, job.file, 'noise', `standard output: ${JSON.stringify(server.stdoutNoise.join('\n').slice(0, 600))}`);
      server.stdoutNoise = [];
    }
    let succeeded = false;
    if (reply) {
      if (reply.result) {
        succeeded = true;
        stats[front].ok += 1;
      } else if (reply.error?.code === -32603) {
        stats[front].refused += 1;
      } else {
        finding(front, job.op, job.file, 'unanswered', `unexpected answer: ${JSON.stringify(reply).slice(0, 300)}`);
      }
    }
    const written = await checkOutputs(front, job, outDir, succeeded, tmpDir, failure !== null);
    if (succeeded && job.op === 'split') notePages(front, job.file, 'split', written);
    if (succeeded && job.op === 'info') {
      try { notePages(front, job.file, 'info', JSON.parse(reply.result.content[0].text).total_pages); } catch { /* shape */ }
    }
  }
  if (skipped.size > 0) say(`  mcp: not offered by the server, skipped: ${[...skipped].join(', ')}`);
  // Still serving: a ping, then the tool list; then a clean end on closed input.
  let answers = false;
  try {
    const listed = await server.request('tools/list', {}, 10000);
    answers = Array.isArray(listed.result?.tools);
  } catch { answers = false; }
  stats[front].answersAtEnd = answers;
  const ended = await server.stop();
  const stderr = server.takeStderr();
  if (sanitizerPattern.test(stderr)) finding(front, 'exit', options.binary, 'sanitizer', sanitizerExcerpt(stderr));
  else if (stderr !== '') finding(front, 'exit', options.binary, 'noise', stderr.slice(0, 600));
  if (ended.code !== 0) finding(front, 'exit', options.binary, 'crash', `ended with ${ended.signal ?? 'exit ' + ended.code} on closed input`);
}

// ---- Dashboard ----------------------------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One HTTP exchange: { status, headers, body (Buffer) } or { error }.
function httpRequest(port, method, route, body, pid, ms = timeoutMs) {
  return new Promise((resolve) => {
    const request = http.request({
      host: '127.0.0.1', port, method, path: route, agent: false,
      headers: body ? { 'Content-Type': 'application/pdf', 'Content-Length': body.length } : {},
    }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
      response.on('error', (error) => resolve({ error: error.message }));
    });
    const cancel = watchHang(pid, () => request.destroy(new Error('timeout')), ms);
    request.on('close', cancel);
    request.on('error', (error) => resolve({ error: error.message }));
    request.end(body);
  });
}

class Dashboard {
  constructor(tmpDir, port) {
    this.port = port;
    this.stderr = '';
    this.stdout = '';
    this.child = track(spawn(options.binary, ['ui', '--port', String(port)], {
      env: { ...process.env, ...sanitizerEnv, TMPDIR: tmpDir, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'],
    }));
    this.child.stdout.on('data', (d) => { this.stdout += d; });
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = null;
    this.closed = new Promise((resolve) => this.child.on('close', (code, signal) => {
      this.exited = { code, signal };
      resolve(this.exited);
    }));
  }

  async ready() {
    for (let i = 0; i < 300 && !this.exited; ++i) {
      if (this.stdout.includes('live at')) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  }

  takeStderr() {
    const text = this.stderr;
    this.stderr = '';
    return text;
  }
}

async function waitEmpty(dir, ms) {
  const until = Date.now() + ms;
  while (tree(dir).length > 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 500));
}

// The routes the sweep can drive: one upload each, the answer a JSON record or {"error": ...}.
const uiRoutes = { info: '/api/info', extract: '/api/extract', compress: '/api/compress', tables: '/api/tables/sweep' };

async function sweepUi() {
  const front = 'ui';
  const tmpDir = freshDir('ui', 'tmp');
  let server = new Dashboard(tmpDir, await freePort());
  if (!(await server.ready())) throw new Error(`the dashboard did not start: ${server.stderr}`);
  const restart = async () => {
    stats[front].restarts += 1;
    server.child.kill('SIGKILL');
    await server.closed;
    server = new Dashboard(tmpDir, await freePort());
    await server.ready();
  };
  const skipped = new Set();
  for (const job of operations(offered)) {
    const route = uiRoutes[job.op];
    if (!route) { stats[front].skipped += 1; skipped.add(job.op); continue; }
    stats[front].ops += 1;
    const answer = await httpRequest(server.port, 'POST', route, fs.readFileSync(job.file), server.child.pid);
    await new Promise((r) => setTimeout(r, 5));
    const stderr = server.takeStderr();
    if (answer.error) {
      if (server.exited) {
        const kind = sanitizerPattern.test(stderr) ? 'sanitizer' : 'crash';
        finding(front, job.op, job.file, kind, `server ended (${server.exited.signal ?? 'exit ' + server.exited.code}): ` +
          (kind === 'sanitizer' ? sanitizerExcerpt(stderr) : stderr.slice(-600)));
        finding(front, job.op, job.file, 'unanswered', answer.error);
        await restart();
        continue;
      }
      if (answer.error === 'timeout' && overMemory.has(server.child.pid)) {
        finding(front, job.op, job.file, 'memory', `server above ${options.maxRssMb} MiB resident; restarted`);
        await restart();
        for (const name of tree(tmpDir)) fs.rmSync(path.join(tmpDir, name), { recursive: true, force: true });
        continue;
      } else if (answer.error === 'timeout') {
        finding(front, job.op, job.file, 'hang', `no answer within ${options.timeout} s of processor time`);
        const page = await httpRequest(server.port, 'GET', '/', null, server.child.pid, 5000);
        if (page.status !== 200) await restart();
        // The work goes on in the server: give it time to end and clean up before looking.
        await waitEmpty(tmpDir, timeoutMs * wallFactor);
      } else {
        finding(front, job.op, job.file, 'unanswered', answer.error);
      }
    } else {
      let record = null;
      try { record = JSON.parse(answer.body.toString('utf8')); } catch { /* below */ }
      if (!record || typeof record !== 'object') {
        finding(front, job.op, job.file, 'unanswered', `status ${answer.status}, not JSON: ${answer.body.toString('utf8').slice(0, 200)}`);
      } else if (record.error !== undefined) {
        stats[front].refused += 1;
        if (record.error.includes(tmpDir) || /\b[a-z]+(_[a-z]+)*_\d+_\d+\.[a-z]+\b/.test(record.error)) {
          finding(front, job.op, job.file, 'path', `temporary path in the message: ${record.error}`);
        }
      } else {
        stats[front].ok += 1;
        if (job.op === 'info') notePages(front, job.file, 'info', record.total_pages);
      }
    }
    if (sanitizerPattern.test(stderr)) finding(front, job.op, job.file, 'sanitizer', sanitizerExcerpt(stderr));
    else if (stderr !== '') finding(front, job.op, job.file, 'noise', `standard error: ${JSON.stringify(stderr.slice(0, 600))}`);
    const left = tree(tmpDir);
    if (left.length > 0) {
      finding(front, job.op, job.file, 'leftover', `left in the temporary directory: ${left.slice(0, 5).join(', ')}`);
      for (const name of left) fs.rmSync(path.join(tmpDir, name), { recursive: true, force: true });
    }
  }
  if (skipped.size > 0) say(`  ui: not offered by the dashboard, skipped: ${[...skipped].join(', ')}`);
  const page = await httpRequest(server.port, 'GET', '/', null, server.child.pid, 10000);
  stats[front].answersAtEnd = page.status === 200 && !server.exited;
  server.child.kill('SIGTERM');
  const timer = setTimeout(() => server.child.kill('SIGKILL'), 10000);
  await server.closed;
  clearTimeout(timer);
  const stderr = server.takeStderr();
  if (sanitizerPattern.test(stderr)) finding(front, 'exit', options.binary, 'sanitizer', sanitizerExcerpt(stderr));
}

// ---- Main ---------------------------------------------------------------------------------------

const started = Date.now();
say(`sweep: ${files.length} files, fronts ${options.fronts.join(', ')}, binary ${options.binary}, work ${work}`);
const offered = await probeBinary();
say(`sweep: the executable offers ${[...offered.commands].join(', ')}${offered.images ? ', compress --images' : ''}` +
  `${offered.batch ? ', batch runs' : ''}`);
const lanes = { cli: sweepCli, mcp: sweepMcp, ui: sweepUi };
const results = await Promise.allSettled(options.fronts.map((front) => lanes[front](offered)));
results.forEach((result, i) => {
  if (result.status === 'rejected') {
    const front = options.fronts[i];
    finding(front, 'sweep', options.binary, 'crash', `the sweep of this front end stopped: ${result.reason?.stack ?? result.reason}`);
  }
});

// ---- Report -------------------------------------------------------------------------------------

const columns = ['ops', 'ok', 'refused', 'skipped', ...kinds, 'answersAtEnd'];
const titles = { ops: 'operations', ok: 'ok', refused: 'clean errors', skipped: 'skipped', ...kindTitles, answersAtEnd: 'answers at end' };
const rows = options.fronts.map((front) => [front, ...columns.map((c) => {
  const v = stats[front][c];
  return c === 'answersAtEnd' ? (v === null ? '-' : v ? 'yes' : 'NO') : String(v);
})]);
const header = ['front end', ...columns.map((c) => titles[c])];
const table = markdownTable(header, rows);

const failing = options.fronts.reduce((n, front) => n + kinds.reduce((m, k) => m + stats[front][k], 0) +
  (stats[front].answersAtEnd === false ? 1 : 0), 0);
for (const front of options.fronts) {
  if (stats[front].answersAtEnd === false) failedOps.add(`${front}\0end`);
}
const totalOps = options.fronts.reduce((n, front) => n + stats[front].ops, 0);
const minutes = ((Date.now() - started) / 60000).toFixed(1);

console.log(`\nCorpus sweep: ${files.length} files under ${folders.join(', ')}; ${options.timeout} s per operation; ${minutes} min`);
console.log(table);
if (disagreements.length > 0) {
  console.log(`\nPage counts on which info and split disagree (${disagreements.length}):`);
  for (const d of disagreements) console.log(`  ${d.front} ${shortName(d.file)}: info ${d.info}, split ${d.split}`);
}
if (findings.length > 0) {
  console.log('\nFindings:');
  for (const f of findings) console.log(`  [${f.kind}] ${f.front} ${f.op} ${shortName(f.file)}: ${f.detail.split('\n')[0].slice(0, 300)}`);
}
if (options.report) {
  fs.writeFileSync(options.report, JSON.stringify({ files: files.length, folders, stats, findings, disagreements }, null, 2));
}
if (!options.keep) fs.rmSync(work, { recursive: true, force: true });
else console.log(`work folder kept: ${work}`);
console.log(`sweep: ${totalOps - Math.min(totalOps, failedOps.size)} passed, ${failedOps.size} failed`);
process.exit(failing === 0 ? 0 : 1);
