// What the browser tests of the dashboard share: Playwright (a test file is skipped, status 77,
// when it is not installed), the built executable, the dashboard on a free port with a temporary
// folder of its own, Debian's Chromium (headless), and readers of what the page downloads.
// Environment: ORVANE_BINARY (the executable), ORVANE_SOURCE_DIR (the checkout, for testdata/),
// ORVANE_ARTIFACTS (where screenshots go), ORVANE_CORPUS (real PDFs; optional).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateRawSync } from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
export const binary = process.env.ORVANE_BINARY;
export const sourceDir = process.env.ORVANE_SOURCE_DIR ?? path.resolve(here, '../..');
export const testdata = path.join(sourceDir, 'testdata');
export const artifacts = process.env.ORVANE_ARTIFACTS ?? path.join(here, '..', 'artifacts');
export const corpus = process.env.ORVANE_CORPUS ?? '/work/shared/corpus';
const chromiumPath = '/usr/bin/chromium';

let loaded;
try {
  loaded = await import('playwright-core');
} catch {
  console.log('playwright-core is not installed: run `cd tests && npm ci`');
  process.exit(77);
}
const playwright = loaded;
if (!binary || !existsSync(binary)) throw new Error('ORVANE_BINARY must name the built executable');
if (!existsSync(chromiumPath)) throw new Error('Debian chromium is missing (scripts/bootstrap)');

// A fresh folder for one test file (`work`), with the dashboard's temporary folder inside it.
export function makeWork(prefix) {
  const work = mkdtempSync(path.join(tmpdir(), prefix));
  const serverTmp = path.join(work, 'server-tmp');
  mkdirSync(serverTmp);
  return { work, serverTmp };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts `ui` on a free port with TMPDIR in `work`'s server folder, once it says it is live, and a
// browser: { server, base, context }.
export async function startDashboard({ work, serverTmp }) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const server = spawn(binary, ['ui', '--port', String(port)], {
    env: { ...process.env, TMPDIR: serverTmp, NO_COLOR: '1' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes(`live at: ${base}\n`)) resolve();
    });
    server.on('exit', (code) => reject(new Error(`dashboard exited with ${code}: ${out}`)));
  });
  const context = await playwright.chromium.launchPersistentContext(
    mkdtempSync(path.join(work, 'profile-')), {
      executablePath: chromiumPath,
      headless: true,
      acceptDownloads: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--no-first-run'],
      viewport: { width: 1280, height: 900 },
    });
  return { server, base, context };
}

// Closes the browser, ends the dashboard and removes `work`.
export async function stopDashboard(dashboard, { work }) {
  await dashboard?.context?.close();
  dashboard?.server?.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
}

// A fresh tab on the dashboard at `width` that records console errors and requests to other
// origins than the dashboard's and `allowed` (URL beginnings) in `log`; with `dialogs`, a dialog
// the page opens counts as a console error and is dismissed.
export async function openPage(dashboard, log, { width = 1280, allowed = ['data:'], dialogs = false } = {}) {
  const page = await dashboard.context.newPage();
  await page.setViewportSize({ width, height: 900 });
  page.on('console', (message) => {
    if (message.type() === 'error') log.consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => log.consoleErrors.push(String(error)));
  if (dialogs) {
    page.on('dialog', (dialog) => {
      log.consoleErrors.push(`unexpected dialog: ${dialog.message()}`);
      dialog.dismiss();
    });
  }
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(dashboard.base + '/') && !allowed.some((start) => url.startsWith(start))) {
      log.foreignRequests.push(url);
    }
  });
  await page.goto(dashboard.base + '/');
  return page;
}

// The text of the result box `id` once it is shown and no longer begins with `pending`.
export async function boxText(page, id, pending) {
  await page.waitForFunction(([box, start]) => {
    const node = document.getElementById(box);
    return node.style.display !== 'none' && !node.textContent.startsWith(start);
  }, [id, pending]);
  return page.textContent('#' + id);
}

// Clicks `selector` and saves the download it starts in `folder`: { name, file }.
export async function download(page, selector, folder) {
  const started = page.waitForEvent('download');
  await page.click(selector);
  const item = await started;
  const file = path.join(folder, `${Date.now()}-${item.suggestedFilename()}`);
  await item.saveAs(file);
  return { name: item.suggestedFilename(), file };
}

// ---- What the downloads hold ----------------------------------------------------------------------

export const qpdf = (...args) => execFileSync('/usr/bin/qpdf', args, { encoding: 'utf8' }).trim();
export const pagesOf = (file) => Number(qpdf('--show-npages', file));
export const firstLine = (file, page) => execFileSync('/usr/bin/pdftotext',
  ['-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' }).trim().split('\n')[0];
export function checkPdf(file, pages) {
  execFileSync('/usr/bin/qpdf', ['--check', file], { stdio: 'ignore' });  // throws when damaged
  assert.equal(pagesOf(file), pages, path.basename(file));
}

// The entries of a zip archive: { name, bytes } in the order of its central directory (stored or
// deflated).
export function unzip(buffer) {
  const end = buffer.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'not a zip archive');
  const count = buffer.readUInt16LE(end + 10);
  let at = buffer.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    const method = buffer.readUInt16LE(at + 10);
    const size = buffer.readUInt32LE(at + 20);
    const nameLength = buffer.readUInt16LE(at + 28);
    const extra = buffer.readUInt16LE(at + 30) + buffer.readUInt16LE(at + 32);
    const local = buffer.readUInt32LE(at + 42);
    const name = buffer.toString('utf8', at + 46, at + 46 + nameLength);
    const dataAt = local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
    const data = buffer.subarray(dataAt, dataAt + size);
    entries.push({ name, bytes: method === 0 ? data : inflateRawSync(data) });
    at += 46 + nameLength + extra;
  }
  return entries;
}
