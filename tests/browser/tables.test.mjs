// The extractor card's tables in a real browser (Debian's Chromium, headless): the count it shows
// and the file "Download tables (.csv)" saves: one CSV, or a zip of CSV files when there are more.
// Environment: ORVANE_BINARY (the executable), ORVANE_SOURCE_DIR (for testdata/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { makeWork, startDashboard, stopDashboard, testdata, unzip } from './harness.mjs';

const { work, serverTmp } = makeWork('orvane-tables-');

let dashboard;
let base;
let context;

before(async () => {
  dashboard = await startDashboard({ work, serverTmp });
  ({ base, context } = dashboard);
});

after(() => stopDashboard(dashboard, { work }));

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
  const entries = unzip(bytes).map((e) => ({ name: e.name, text: e.bytes.toString('utf8') }));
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
