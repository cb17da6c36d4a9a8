// The extractor card's tables in a real browser (Debian's Chromium, headless): the count it shows
// and the file "Download tables (.csv)" saves: one CSV, or a zip of CSV files when there are more.
// Environment: ORVANE_BINARY (the executable), ORVANE_SOURCE_DIR (for testdata/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.ORVANE_BINARY;
const testdata = path.join(process.env.ORVANE_SOURCE_DIR ?? path.join(here, '..', '..'), 'testdata');
const chromiumPath = '/usr/bin/chromium';

let playwright;
try {
  playwright = await import('playwright-core');
} catch {
  console.log('playwright-core is not installed: run `cd tests && npm ci`');
  process.exit(77);
}
if (!binary || !existsSync(binary)) throw new Error('ORVANE_BINARY must name the built executable');

const work = mkdtempSync(path.join(tmpdir(), 'orvane-tables-'));
const serverTmp = path.join(work, 'server-tmp');
mkdirSync(serverTmp);

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The names and contents of the entries of a zip archive (stored or deflated), from its central
// directory.
async function unzip(bytes) {
  const { inflateRawSync } = await import('node:zlib');
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'not a zip archive');
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; ++i) {
    const method = bytes.readUInt16LE(at + 10);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const extra = bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const dataAt = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const data = bytes.subarray(dataAt, dataAt + size);
    entries.push({ name, text: (method === 8 ? inflateRawSync(data) : data).toString('utf8') });
    at += 46 + nameLength + extra;
  }
  return entries;
}

let server;
let base;
let context;

before(async () => {
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  server = spawn(binary, ['ui', '--port', String(port)], {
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
  context = await playwright.chromium.launchPersistentContext(mkdtempSync(path.join(work, 'profile-')), {
    executablePath: chromiumPath,
    headless: true,
    acceptDownloads: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run'],
  });
});

after(async () => {
  await context?.close();
  server?.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

// Picks `file` in the extractor card (with "OCR scanned pages" on when `ocr`); returns the tables
// line once it is final, and the page.
async function pickForTables(file, ocr = false) {
  const page = await context.newPage();
  await page.goto(base + '/');
  if (ocr) await page.check('#extOcr');
  await page.setInputFiles('#extFile', file);
  await page.waitForFunction(() => {
    const line = document.getElementById('extTables');
    return line && !line.hidden && !line.textContent.includes('finding');
  });
  return { page, line: await page.textContent('#extTables') };
}

async function download(page) {
  const saved = page.waitForEvent('download');
  await page.click('#extTablesDownload');
  const file = await saved;
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

test('one table downloads as its CSV file', async () => {
  const { page, line } = await pickForTables(path.join(testdata, 'tables', 'statement-two-pages.pdf'));
  assert.equal(line, 'Tables      : 1');
  assert.equal(await page.textContent('#extTablesDownload'), 'Download tables (.csv)');
  const { name, bytes } = await download(page);
  assert.equal(name, 'statement-two-pages_p001_t01.csv');
  const lines = bytes.toString('utf8').split('\r\n');
  assert.equal(lines[0], 'Date,Description,Paid out,Paid in,Balance');
  assert.equal(lines[1], '03 Sep,Transfer from WAITROSE 881,"1,619.73 CR",,659.55 CR');
  assert.equal(lines.filter((l) => l.startsWith('Date,')).length, 1, 'the header once');
  assert.equal(lines.length, 46 + 1, '46 rows and the empty piece after the last CRLF');
  await page.close();
});

test('several tables download as a zip of CSV files in document order', async () => {
  const { page, line } = await pickForTables(path.join(testdata, 'tables', 'two-tables.pdf'));
  assert.equal(line, 'Tables      : 2');
  const { name, bytes } = await download(page);
  assert.equal(name, 'two-tables_tables.zip');
  const entries = await unzip(bytes);
  assert.deepEqual(entries.map((e) => e.name), ['two-tables_p001_t01.csv', 'two-tables_p002_t01.csv']);
  assert.ok(entries[0].text.startsWith('Description,Qty,Unit price,VAT,Amount\r\n'));
  assert.ok(entries[1].text.startsWith('Date,Ref,Details,Debit,Credit,Balance\r\n'));
  await page.close();
});

test('a page without tables offers no download and says why there may be none', async () => {
  const { page, line } = await pickForTables(path.join(testdata, 'tables', 'prose-two-columns.pdf'));
  assert.match(line, /^Tables      : 0 /);
  assert.match(line, /scans without a text layer/);
  assert.equal(await page.isVisible('#extTablesDownload'), false);
  await page.close();
});

test('with OCR on, a scanned statement gives its table and its searchable PDF', async () => {
  const scan = path.join(testdata, 'ocr', 'scan-statement.pdf');
  const { page, line } = await pickForTables(scan, true);
  assert.equal(line, 'Tables      : 1');
  const { name, bytes } = await download(page);
  assert.equal(name, 'scan-statement_p001_t01.csv');
  assert.ok(bytes.toString('utf8').startsWith('Date,Ref,Details,Debit,Credit,Balance\r\n'));

  const saved = page.waitForEvent('download');
  await page.click('#extActions button:has-text("Download searchable PDF")');
  const file = await saved;
  assert.equal(file.suggestedFilename(), 'scan-statement_ocr.pdf');
  const pdf = readFileSync(await file.path());
  const original = readFileSync(scan);
  assert.ok(pdf.subarray(0, original.length).equals(original), 'the scan\'s bytes come first');
  assert.ok(pdf.length > original.length);
  await page.close();
});
