// The dashboard's results as files, in a real browser (Debian's Chromium, headless): the
// compressor's and extractor's downloads, and the Merge, Split and Inspect cards. Every download
// is saved and checked with qpdf (structure, page count) and by name.
// Environment: ORVANE_BINARY (the executable), ORVANE_ARTIFACTS (where screenshots go),
// ORVANE_SOURCE_DIR (the checkout, for testdata/), ORVANE_CORPUS (real PDFs; optional).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  artifacts, boxText, checkPdf, corpus, download as saveDownload, firstLine, makeWork,
  openPage as openDashboardPage, pagesOf, startDashboard, stopDashboard, testdata, unzip,
} from './harness.mjs';

const { work, serverTmp } = makeWork('orvane-downloads-');
const saved = path.join(work, 'saved');
mkdirSync(saved);

const sample = path.join(testdata, 'sample.pdf');  // 2 pages
const locked = path.join(testdata, 'locked-3-pages.pdf');
const tracemonkey = path.join(corpus, 'pdfjs-tests/tracemonkey.pdf');
const longPdf = existsSync(tracemonkey) ? tracemonkey : sample;
const notPdf = path.join(work, 'notes.txt');
writeFileSync(notPdf, 'plain text, not a PDF\n');

// ---- The server and the browser ------------------------------------------------------------------

let dashboard;
let base;
const log = { consoleErrors: [], foreignRequests: [] };
const { consoleErrors, foreignRequests } = log;

before(async () => {
  dashboard = await startDashboard({ work, serverTmp });
  base = dashboard.base;
});

after(() => stopDashboard(dashboard, { work }));

const openPage = (width = 1280) =>
  openDashboardPage(dashboard, log, { width, allowed: ['data:', 'blob:'] });
const download = (page, selector) => saveDownload(page, selector, saved);

// ---- Tests -------------------------------------------------------------------------------------

test('the compressor hands back <name>_compressed.pdf from the one upload', async () => {
  const page = await openPage();
  const posts = [];
  page.on('request', (request) => { if (request.method() === 'POST') posts.push(request.url()); });
  await page.setInputFiles('#compFile', longPdf);
  const text = await boxText(page, 'compResult', 'Compressing ');
  assert.match(text, /^✅ COMPRESSION SUCCESSFUL!\n/);
  const got = await download(page, '#compActions button');
  assert.equal(got.name, path.basename(longPdf, '.pdf') + '_compressed.pdf');
  checkPdf(got.file, pagesOf(longPdf));
  const size = readFileSync(got.file).length;
  assert.ok(size <= readFileSync(longPdf).length);
  assert.match(text, new RegExp(`Compressed    : ${(size / 1024).toFixed(1)} KB`));
  assert.deepEqual(posts, [base + '/api/compress-pdf'], 'one upload, the download needs no other');
  await page.close();
});

test('the extractor hands back <name>.txt, pages separated by a form feed', async () => {
  const page = await openPage();
  await page.setInputFiles('#extFile', longPdf);
  const text = await boxText(page, 'extResult', 'Extracting ');
  const words = Number(text.match(/Words       : (\d+)/)[1]);
  const got = await download(page, '#extActions button');
  assert.equal(got.name, path.basename(longPdf, '.pdf') + '.txt');
  const content = readFileSync(got.file, 'utf8');
  assert.equal(content.split('\f').length, pagesOf(longPdf));
  assert.equal(content.split(/[\u0009-\u000D\u0020\u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+/u)
    .filter(Boolean).length, words);
  await page.close();
});

test('the compressor and the extractor take several files and hand back one zip', async () => {
  const page = await openPage();
  const tables = path.join(testdata, 'tables', 'two-tables.pdf');
  const long = path.basename(longPdf, '.pdf');
  await page.setInputFiles('#compFile', [sample, longPdf, notPdf]);
  const text = await boxText(page, 'compResult', 'Compressing ');
  assert.match(text, /^✅ 2 of 3 files done\n• sample\.pdf: .* KB → .* KB/);
  assert.match(text, /\n❌ notes\.txt: .*not a PDF/);
  const compressed = await download(page, '#compActions button');
  assert.equal(compressed.name, 'compressed_pdfs.zip');
  const pdfs = unzip(readFileSync(compressed.file));
  assert.deepEqual(pdfs.map((entry) => entry.name), ['sample_compressed.pdf', `${long}_compressed.pdf`]);
  for (const [entry, source] of [[pdfs[0], sample], [pdfs[1], longPdf]]) {
    const file = path.join(saved, entry.name);
    writeFileSync(file, entry.bytes);
    checkPdf(file, pagesOf(source));
  }

  await page.setInputFiles('#extFile', [tables, sample]);
  assert.match(await boxText(page, 'extResult', 'Extracting '),
    /^✅ 2 of 2 files done\n• two-tables\.pdf: 2 pages, \d+ words, 2 tables\n• sample\.pdf: 2 pages/);
  const extracted = await download(page, '#extActions button');
  const files = unzip(readFileSync(extracted.file));
  assert.deepEqual(files.map((entry) => entry.name),
    ['two-tables.txt', 'two-tables_p001_t01.csv', 'two-tables_p002_t01.csv', 'sample.txt']);
  assert.equal(files[3].bytes.toString('utf8').split('\f').length, 2);
  assert.equal(await page.isHidden('#extTables'), true, 'the one-file tables line stays hidden');
  await page.close();
});

test('merge: pick, list, remove, reorder by dragging, download one merged PDF', async () => {
  const page = await openPage();
  const names = async () => page.$$eval('#mergeList li .name', (rows) => rows.map((r) => r.textContent));
  assert.equal(await page.isDisabled('#mergeRun'), true);
  await page.setInputFiles('#mergeFiles', [sample, longPdf, notPdf]);
  assert.deepEqual(await names(), ['1. sample.pdf', `2. ${path.basename(longPdf)}`, '3. notes.txt']);

  // A file that is not a PDF is refused with the engine's message, naming the file.
  const refused = page.waitForResponse(base + '/api/merge');
  await page.click('#mergeRun');
  assert.equal((await refused).status(), 200);
  const error = await boxText(page, 'mergeResult', 'Merging ');
  assert.match(error, /^Merge error: Failed to open notes\.txt: /);
  assert.doesNotMatch(error, /orvane_merge_|server-tmp/, 'no temporary path in the message');

  await page.click('#mergeList li:nth-child(3) button[aria-label^="Remove"]');
  assert.deepEqual(await names(), ['1. sample.pdf', `2. ${path.basename(longPdf)}`]);
  await page.setInputFiles('#mergeFiles', sample);
  // Drag the last row above the first.
  const transfer = await page.evaluateHandle(() => new DataTransfer());
  await page.dispatchEvent('#mergeList li:nth-child(3)', 'dragstart', { dataTransfer: transfer });
  const top = await page.$eval('#mergeList li:nth-child(1)', (row) => row.getBoundingClientRect().top + 2);
  await page.dispatchEvent('#mergeList li:nth-child(1)', 'dragover', { dataTransfer: transfer, clientY: top });
  await page.dispatchEvent('#mergeList li:nth-child(1)', 'drop', { dataTransfer: transfer, clientY: top });
  assert.deepEqual(await names(), ['1. sample.pdf', '2. sample.pdf', `3. ${path.basename(longPdf)}`]);
  await page.click('#mergeList li:nth-child(3) button[aria-label^="Move up"]');
  assert.deepEqual(await names(), ['1. sample.pdf', `2. ${path.basename(longPdf)}`, '3. sample.pdf']);

  const got = await download(page, '#mergeRun');
  assert.equal(got.name, 'merged_output.pdf');
  const total = 2 + pagesOf(longPdf) + 2;
  checkPdf(got.file, total);
  assert.equal(firstLine(got.file, 3), firstLine(longPdf, 1), 'the second file starts on page 3');
  assert.match(await boxText(page, 'mergeResult', 'Merging '),
    new RegExp(`^✅ MERGE COMPLETE!\\nInput Files : 3\\nTotal Pages : ${total}\\n`));
  await page.close();
});

test('split: page ranges as a .zip of one-page PDFs named as the command line names them, or one PDF', async () => {
  const page = await openPage();
  assert.equal(await page.isDisabled('#splitZip'), true);
  await page.setInputFiles('#splitFile', longPdf);
  const stem = path.basename(longPdf, '.pdf');
  const total = pagesOf(longPdf);
  await page.fill('#splitPages', '2, 1, 4-');
  const zip = await download(page, '#splitZip');
  assert.equal(zip.name, `${stem}_pages.zip`);
  const entries = unzip(readFileSync(zip.file));
  const expected = [1, 2, ...Array.from({ length: total - 3 }, (_, i) => i + 4)]
    .map((n) => `${stem}_page_${String(n).padStart(3, '0')}.pdf`);
  assert.deepEqual(entries.map((e) => e.name), expected);
  for (const entry of entries) {
    const file = path.join(saved, entry.name);
    writeFileSync(file, entry.bytes);
    checkPdf(file, 1);
  }
  assert.match(await boxText(page, 'splitResult', 'Splitting '),
    new RegExp(`^✅ SPLIT COMPLETE!\\nGenerated Files: ${expected.length} files\\n  📄 ${expected[0]}\\n`));

  await page.fill('#splitPages', '2-3');
  const one = await download(page, '#splitPdf');
  assert.equal(one.name, `${stem}_pages.pdf`);
  checkPdf(one.file, 2);
  assert.equal(firstLine(one.file, 1), firstLine(longPdf, 2));

  // Every page when the ranges are left empty; nothing chosen is an error in the card.
  await page.fill('#splitPages', '');
  assert.equal(unzip(readFileSync((await download(page, '#splitZip')).file)).length, total);
  await page.fill('#splitPages', '999');
  await page.click('#splitZip');
  await page.waitForFunction(() => document.getElementById('splitResult').textContent.startsWith('Split error: '));
  assert.equal(await page.textContent('#splitResult'), 'Split error: The page ranges choose no page');
  await page.close();
});

test('inspect shows pages, size, version and encryption as soon as a PDF is picked', async () => {
  const page = await openPage();
  await page.setInputFiles('#infoFile', sample);
  assert.equal(await boxText(page, 'infoResult', 'Inspecting '),
    `✅ sample.pdf\nTotal Pages : 2\nFile Size   : ${(readFileSync(sample).length / 1024).toFixed(1)} KB\n` +
    'PDF Version : 1.4\nEncrypted   : NO (Clean)');
  await page.setInputFiles('#infoFile', locked);
  await page.waitForFunction(() => document.getElementById('infoResult').textContent.startsWith('✅ locked-3-pages.pdf'));
  assert.match(await page.textContent('#infoResult'), /Total Pages : 3\n[\s\S]*Encrypted   : YES \(Locked\)$/);
  await page.setInputFiles('#infoFile', notPdf);
  await page.waitForFunction(() => document.getElementById('infoResult').textContent.startsWith('Inspection error: '));
  await page.close();
});

test('a card is busy while the server works', async () => {
  const page = await openPage();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route(base + '/api/info', async (route) => {
    await held;
    await route.continue();
  });
  await page.setInputFiles('#infoFile', sample);
  await page.waitForSelector('#infoCard.busy[aria-busy=true]');
  release();
  await page.waitForFunction(() => !document.getElementById('infoCard').classList.contains('busy'));
  await page.unroute(base + '/api/info');
  await page.close();
});

test('screenshots at 1280 and 390 px with every card in use', async () => {
  mkdirSync(artifacts, { recursive: true });
  for (const width of [1280, 390]) {
    const page = await openPage(width);
    await page.setInputFiles('#compFile', sample);
    await boxText(page, 'compResult', 'Compressing ');
    await page.setInputFiles('#extFile', sample);
    await boxText(page, 'extResult', 'Extracting ');
    await page.setInputFiles('#mergeFiles', [sample, longPdf]);
    await page.setInputFiles('#splitFile', longPdf);
    await page.fill('#splitPages', '1-3, 8');
    await page.setInputFiles('#infoFile', locked);
    await boxText(page, 'infoResult', 'Inspecting ');
    // Wide: the cards sit side by side; narrow: one column, nothing wider than the window.
    const columns = await page.$$eval('.tools > .card', (cards) => new Set(cards.map((c) => c.offsetLeft)).size);
    assert.equal(columns, width === 1280 ? 3 : 1);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await page.screenshot({ path: path.join(artifacts, `dashboard-files-${width}.png`), fullPage: true });
    await page.close();
  }
});

test('no console errors, no requests elsewhere, no temporary files left', async () => {
  assert.deepEqual(consoleErrors, []);
  assert.deepEqual(foreignRequests, []);
  // A page closed while its thumbnails were drawn leaves the server finishing them: their files
  // go when those requests end.
  for (let waited = 0; readdirSync(serverTmp).length > 0 && waited < 10000; waited += 100) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(readdirSync(serverTmp), []);
});
