#!/usr/bin/env node
// Parity of the Windows executable with the Linux build: every PDF under a folder through info,
// extract, compress, split (every page) and merge (each file with the next one) on both, and the
// results compared.
//
//   scripts/with-wine node scripts/windows-parity.mjs [--linux BIN] [--exe EXE] [DIR]
//
// Both sides run the same command line with --json, in a work folder of their own. Compared:
//  - the exit status, and when both refuse a file, the error message;
//  - every record member by member (extract's counts and preview among them);
//  - merge, split and compress: then every output file: `qpdf --check` passes and its
//    page count (qpdf --show-npages) is the Linux one. Files whose bytes are the same on both sides
//    are checked once; how many are byte-identical is shown, not required (an encrypted output
//    differs from run to run on one system already: fresh salts and initialisation vectors).
// Members left out of the comparison, and why:
//  - "elapsed_ms" (every record): wall time, different from run to run on one system already;
//  - "output_file", "source_file", "generated_files": each side names its own work folder, and the
//    executable under wine may spell a path in its own way (drive letter, backslashes); these are
//    compared as the names relative to that side's folder (the input file as one name).
// Exits 0 only when no difference is found. DIR defaults to ../shared/corpus.
//
// Options: --linux BIN (build/release/src/main/orvane-pdf-studio), --exe EXE
//          (dist/orvane-pdf-studio.exe), --wine WINE ($WINE or /usr/lib/wine/wine64), --jobs N (2:
//          files run side by side), --timeout S (120 per operation), --report FILE (JSON of every
//          difference), --keep (keep the work folder), --quiet.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { listDocuments, markdownTable } from './lib/corpus.mjs';

const here = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const options = {
  linux: path.join(here, 'build/release/src/main/orvane-pdf-studio'),
  exe: path.join(here, 'dist/orvane-pdf-studio.exe'),
  wine: process.env.WINE || '/usr/lib/wine/wine64',
  jobs: 2, timeout: 120, keep: false, quiet: false, folder: '../shared/corpus',
};
{
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; ++i) {
    const a = args[i];
    if (a === '--linux') options.linux = path.resolve(args[++i]);
    else if (a === '--exe') options.exe = path.resolve(args[++i]);
    else if (a === '--wine') options.wine = args[++i];
    else if (a === '--jobs') options.jobs = Math.max(1, Number(args[++i]));
    else if (a === '--timeout') options.timeout = Number(args[++i]);
    else if (a === '--report') options.report = args[++i];
    else if (a === '--keep') options.keep = true;
    else if (a === '--quiet') options.quiet = true;
    else if (a.startsWith('--')) usage(`unknown option ${a}`);
    else options.folder = a;
  }
  for (const file of [options.linux, options.exe]) {
    if (!fs.existsSync(file)) usage(`${file} is missing (make release, make windows)`);
  }
}

function usage(message) {
  console.error(`windows-parity: ${message}`);
  console.error('usage: windows-parity.mjs [--linux BIN] [--exe EXE] [--wine WINE] [--jobs N] ' +
    '[--timeout S] [--report FILE] [--keep] [--quiet] [DIR]');
  process.exit(2);
}

const say = (line) => { if (!options.quiet) process.stderr.write(line + '\n'); };

const files = listDocuments(options.folder);
if (files.length === 0) usage(`no PDF under ${options.folder}`);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-parity-'));

// ---- Processes ----------------------------------------------------------------------------------

const live = new Set();
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    for (const child of live) try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    if (!options.keep) fs.rmSync(work, { recursive: true, force: true });
    process.exit(130);
  });
}

// Runs a command to its end, or kills its process group after `ms`.
function run(command, args, { cwd, ms = options.timeout * 1000 } = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, args, {
      cwd, env: { ...process.env, NO_COLOR: '1' }, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
    });
    live.add(child);
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { if (stderr.length < 1 << 16) stderr += d; });
    const timer = setTimeout(() => {
      timedOut = true;
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    }, ms);
    const end = (code, signal, error) => {
      clearTimeout(timer);
      live.delete(child);
      resolve({ code, signal, stdout, stderr: error ? String(error) : stderr, timedOut });
    };
    child.on('error', (error) => end(null, null, error));
    child.on('close', (code, signal) => end(code, signal));
  });
}

// `qpdf --check` of one output (exit 2 = errors; 3 = warnings only, as the sweep counts it) and its
// page count.
async function qpdfFacts(pdf) {
  const check = await run('qpdf', ['--check', pdf]);
  const checked = check.code === 0 || check.code === 3;
  const pages = await run('qpdf', ['--show-npages', pdf]);
  return {
    check: checked ? 'ok' : `qpdf exit ${check.code}: ${(check.stderr + check.stdout).trim().split('\n').slice(-2).join(' | ')}`,
    pages: pages.code === 0 || pages.code === 3 ? Number(pages.stdout.trim()) : null,
  };
}

// ---- One side: the five operations on one file --------------------------------------------------

const sides = {
  linux: (args, cwd) => run(options.linux, args, { cwd }),
  windows: (args, cwd) => run(options.wine, [options.exe, ...args], { cwd }),
};

async function runSide(side, file, second, index) {
  const dir = path.join(work, String(index).padStart(3, '0'), side);
  fs.mkdirSync(dir, { recursive: true });
  const jobs = {
    info: ['info', file],
    extract: ['extract', file],
    compress: ['compress', file, '-o', path.join(dir, 'compressed.pdf')],
    split: ['split', file, '-o', path.join(dir, 'pages')],
    merge: ['merge', file, second, '-o', path.join(dir, 'merged.pdf')],
  };
  const results = {};
  for (const [op, args] of Object.entries(jobs)) {
    const result = await sides[side]([...args, '--json'], dir);
    let record = null;
    if (result.code === 0) {
      try { record = JSON.parse(result.stdout); } catch { record = undefined; }
    }
    results[op] = { ...result, record, outputs: outputsOf(op, dir) };
  }
  return { dir, results };
}

// The files an operation left, relative to its side's folder.
function outputsOf(op, dir) {
  if (op === 'compress') return fs.existsSync(path.join(dir, 'compressed.pdf')) ? ['compressed.pdf'] : [];
  if (op === 'merge') return fs.existsSync(path.join(dir, 'merged.pdf')) ? ['merged.pdf'] : [];
  if (op === 'split') {
    try { return fs.readdirSync(path.join(dir, 'pages')).sort().map((n) => `pages/${n}`); } catch { return []; }
  }
  return [];
}

// ---- Comparison ---------------------------------------------------------------------------------

const differences = [];
const totals = { files: files.length, operations: 0, outputs: 0, identicalOutputs: 0 };
const unlike = [];  // outputs whose bytes differ (shown, not counted as differences)
const ops = ['info', 'extract', 'compress', 'split', 'merge'];

function differ(file, op, what, linux, windows) {
  const show = (v) => (typeof v === 'string' ? v : JSON.stringify(v));
  differences.push({ file: path.relative(path.resolve(options.folder), file), op, what, linux: show(linux), windows: show(windows) });
  say(`  DIFF ${path.relative(path.resolve(options.folder), file)} ${op} ${what}: linux ${show(linux).slice(0, 160)} | windows ${show(windows).slice(0, 160)}`);
}

// A path as the record shows it, relative to the side's folder: both spellings of the folder
// (Unix and wine's Z: drive, either separator) and of the input file are taken off.
function relativePath(value, dir, file) {
  const unify = (p) => String(p).replace(/\\/g, '/').replace(/^[A-Za-z]:(?=\/)/, '');
  const v = unify(value);
  if (v === unify(file)) return '<input>';
  const base = unify(dir) + '/';
  return v.startsWith(base) ? v.slice(base.length) : v;
}

function comparableRecord(op, record, dir, file) {
  if (!record || typeof record !== 'object') return record;
  const r = { ...record };
  delete r.elapsed_ms;
  if ('output_file' in r) r.output_file = relativePath(r.output_file, dir, file);
  if ('source_file' in r) r.source_file = relativePath(r.source_file, dir, file);
  if (Array.isArray(r.generated_files)) r.generated_files = r.generated_files.map((g) => relativePath(g, dir, file));
  return r;
}

// The error message of a refused operation, without either side's spelling of the paths.
function errorText(result, dir, file) {
  const unify = (p) => String(p).replace(/\\/g, '/');
  return unify(result.stderr).replace(/\b[A-Za-z]:(?=\/)/g, '').split(unify(dir)).join('<dir>')
    .split(unify(file)).join('<input>').replace(/\r\n/g, '\n').trim();
}

async function compare(file, linux, windows) {
  for (const op of ops) {
    totals.operations += 1;
    const l = linux.results[op];
    const w = windows.results[op];
    if (l.timedOut || w.timedOut) {
      differ(file, op, 'time-out', l.timedOut ? 'killed' : `exit ${l.code}`, w.timedOut ? 'killed' : `exit ${w.code}`);
      continue;
    }
    if (l.code !== w.code) {
      differ(file, op, 'exit status', `${l.code ?? l.signal} ${l.stderr.trim().slice(0, 200)}`,
        `${w.code ?? w.signal} ${w.stderr.trim().slice(0, 200)}`);
      continue;
    }
    if (l.code !== 0) {
      const le = errorText(l, linux.dir, file);
      const we = errorText(w, windows.dir, file);
      if (le !== we) differ(file, op, 'error message', le, we);
      continue;
    }
    if (l.record === undefined || w.record === undefined) {
      differ(file, op, 'JSON', l.record === undefined ? l.stdout.slice(0, 200) : 'ok', w.record === undefined ? w.stdout.slice(0, 200) : 'ok');
      continue;
    }
    const lr = comparableRecord(op, l.record, linux.dir, file);
    const wr = comparableRecord(op, w.record, windows.dir, file);
    for (const key of new Set([...Object.keys(lr), ...Object.keys(wr)])) {
      if (JSON.stringify(lr[key]) !== JSON.stringify(wr[key])) differ(file, op, key, lr[key], wr[key]);
    }
    if (JSON.stringify(l.outputs) !== JSON.stringify(w.outputs)) {
      differ(file, op, 'files written', l.outputs.join(' '), w.outputs.join(' '));
      continue;
    }
    for (const name of l.outputs) {
      totals.outputs += 1;
      const lf = path.join(linux.dir, name);
      const wf = path.join(windows.dir, name);
      const same = fs.readFileSync(lf).equals(fs.readFileSync(wf));
      if (same) totals.identicalOutputs += 1;
      else unlike.push(`${path.relative(path.resolve(options.folder), file)} ${op} ${name}`);
      const lq = await qpdfFacts(lf);
      const wq = same ? lq : await qpdfFacts(wf);
      if (lq.check !== 'ok' || wq.check !== 'ok') differ(file, op, `qpdf --check ${name}`, lq.check, wq.check);
      if (lq.pages !== wq.pages) differ(file, op, `pages of ${name}`, lq.pages, wq.pages);
    }
  }
}

// ---- Files side by side -------------------------------------------------------------------------

const started = Date.now();
let next = 0;
let done = 0;
async function worker() {
  while (next < files.length) {
    const index = next++;
    const file = files[index];
    const second = files[(index + 1) % files.length];
    const linux = await runSide('linux', file, second, index);
    const windows = await runSide('windows', file, second, index);
    await compare(file, linux, windows);
    if (!options.keep) fs.rmSync(path.join(work, String(index).padStart(3, '0')), { recursive: true, force: true });
    done += 1;
    say(`[${done}/${files.length}] ${path.relative(path.resolve(options.folder), file)}`);
  }
}
await Promise.all(Array.from({ length: Math.min(options.jobs, files.length) }, worker));

// ---- Report -------------------------------------------------------------------------------------

const seconds = ((Date.now() - started) / 1000).toFixed(0);
console.log(`\nWindows parity: ${files.length} files under ${options.folder}, ${totals.operations} operations ` +
  `on each side, ${totals.outputs} output files (${totals.identicalOutputs} byte-identical); ${seconds} s`);
if (differences.length > 0) {
  const header = ['file', 'operation', 'difference', 'Linux', 'Windows'];
  const clip = (s) => s.replace(/\s+/g, ' ').slice(0, 60);
  const rows = differences.map((d) => [d.file, d.op, d.what, clip(d.linux), clip(d.windows)]);
  console.log(markdownTable(header, rows));
}
if (unlike.length > 0) {
  console.log(`Outputs that pass both checks with other bytes than Linux's (${unlike.length}):`);
  for (const u of unlike.slice(0, 20)) console.log(`  ${u}`);
}
if (options.report) fs.writeFileSync(options.report, JSON.stringify({ totals, differences, unlike }, null, 2));
if (!options.keep) fs.rmSync(work, { recursive: true, force: true });
else console.log(`work folder kept: ${work}`);
console.log(`windows parity: ${differences.length === 0 ? 'no differences' : `${differences.length} differences`}`);
process.exit(differences.length === 0 ? 0 : 1);
