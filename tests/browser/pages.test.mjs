// Seeing and arranging pages in a real browser (Debian's Chromium, headless): thumbnails in the
// Split and Merge cards, the Pages card's turn-delete-reorder round trip (the download checked
// with qpdf and a render), the working line of long jobs, and screenshots at 1280 and 390 px.
// Environment: ORVANE_BINARY (the executable), ORVANE_ARTIFACTS (where screenshots go),
// ORVANE_SOURCE_DIR (the checkout, for testdata/), ORVANE_CORPUS (real PDFs; optional).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  artifacts, boxText, checkPdf, corpus, download as saveDownload, firstLine, makeWork,
  openPage as openDashboardPage, pagesOf, qpdf, startDashboard, stopDashboard, testdata,
} from './harness.mjs';

const { work, serverTmp } = makeWork('orvane-pages-');
const saved = path.join(work, 'saved');
mkdirSync(saved);

const sample = path.join(testdata, 'sample.pdf');  // 2 pages
const tracemonkey = path.join(corpus, 'pdfjs-tests/tracemonkey.pdf');
const longPdf = existsSync(tracemonkey) ? tracemonkey : sample;
const notPdf = path.join(work, 'notes.txt');
writeFileSync(notPdf, 'plain text, not a PDF\n');

// ---- The server and the browser ------------------------------------------------------------------

let dashboard;
const log = { consoleErrors: [], foreignRequests: [] };
const { consoleErrors, foreignRequests } = log;

before(async () => {
  dashboard = await startDashboard({ work, serverTmp });
});

after(() => stopDashboard(dashboard, { work }));

const openPage = (width = 1280) =>
  openDashboardPage(dashboard, log, { width, allowed: ['data:', 'blob:'] });
const download = (page, selector) => saveDownload(page, selector, saved);

// ---- Tests -------------------------------------------------------------------------------------

const thumbCount = (page, holder) => page.$$eval(`#${holder} .thumb`, (t) => t.length);
const pressed = (page, holder) => page.$$eval(`#${holder} .thumb[aria-pressed="true"]`,
  (t) => t.map((x) => Number(x.dataset.page)));

test('split: a thumbnail per page, clicks choose pages and the ranges field follows', async () => {
  const page = await openPage();
  await page.setInputFiles('#splitFile', longPdf);
  const pages = pagesOf(longPdf);
  await page.waitForFunction((n) => document.querySelectorAll('#splitThumbs .thumb').length === n, pages);
  assert.equal(await thumbCount(page, 'splitThumbs'), pages);
  for (const n of [2, 3, 5]) await page.click(`#splitThumbs .thumb[data-page="${n}"]`);
  assert.equal(await page.inputValue('#splitPages'), '2-3, 5');
  await page.click('#splitThumbs .thumb[data-page="3"]');
  assert.equal(await page.inputValue('#splitPages'), '2, 5');
  await page.fill('#splitPages', '1-2');
  assert.deepEqual(await pressed(page, 'splitThumbs'), [1, 2]);
  const got = await download(page, '#splitPdf');
  checkPdf(got.file, 2);
  await page.close();
});

test('merge: each file shows its first page', async () => {
  const page = await openPage();
  await page.setInputFiles('#mergeFiles', [sample, longPdf]);
  await page.waitForFunction(() => document.querySelectorAll('#mergeList .first-page img').length === 2);
  const sizes = await page.$$eval('#mergeList .first-page img', (images) =>
    images.map((image) => image.naturalWidth > 0 && image.naturalHeight > 0));
  assert.deepEqual(sizes, [true, true]);
  await page.close();
});

test('pages: turn, delete and drag pages, then download the arranged PDF', async () => {
  const page = await openPage();
  const pages = pagesOf(longPdf);
  await page.setInputFiles('#pagesFile', longPdf);
  await page.waitForFunction((n) => document.querySelectorAll('#pagesThumbs .thumb').length === n, pages);
  const order = () => page.$$eval('#pagesThumbs .thumb', (t) => t.map((x) => Number(x.dataset.page)));

  // Delete page 2; turn page 1 right; drag the last page before the first.
  await page.click('#pagesThumbs .thumb[data-page="2"]');
  await page.click('#pagesDelete');
  assert.equal(await thumbCount(page, 'pagesThumbs'), pages - 1);
  await page.click('#pagesThumbs .thumb[data-page="1"]');
  await page.click('#pagesRight');
  await page.click('#pagesThumbs .thumb[data-page="1"]');
  await page.dragAndDrop(`#pagesThumbs .thumb[data-page="${pages}"]`, '#pagesThumbs .thumb[data-page="1"]',
    { targetPosition: { x: 2, y: 20 } });
  const expected = [pages, 1, ...Array.from({ length: pages - 3 }, (_, i) => i + 3)];
  assert.deepEqual(await order(), expected);

  const got = await download(page, '#pagesDownload');
  assert.equal(got.name, path.basename(longPdf, '.pdf') + '_edited.pdf');
  checkPdf(got.file, pages - 1);
  assert.equal(firstLine(got.file, 1), firstLine(longPdf, pages));
  assert.equal(firstLine(got.file, 2), firstLine(longPdf, 1));
  assert.equal(firstLine(got.file, 3), firstLine(longPdf, 3));
  // Page 2 of the download (page 1, turned) renders on its side: wider than tall.
  const ppm = execFileSync('/usr/bin/pdftoppm', ['-r', '10', '-f', '2', '-l', '2', '-singlefile', got.file]);
  const [, width, height] = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)/).map(Number);
  assert.ok(width > height, `${width} x ${height}`);
  assert.match(await page.textContent('#pagesResult'), new RegExp(`^✅ PAGES SAVED!\nTotal Pages : ${pages - 1}`));

  // Deleting what is left of the selection: never every page.
  for (let i = 0; i < pages - 1; i += 1) await page.click(`#pagesThumbs .thumb >> nth=${i}`);
  await page.click('#pagesDelete');
  assert.equal(await thumbCount(page, 'pagesThumbs'), pages - 1);
  assert.match(await page.textContent('#pagesResult'), /at least one page/);
  await page.close();
});

test('a long job shows what it is doing and for how long; a failure says why', async () => {
  const page = await openPage();
  await page.route('**/api/info', async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 700));
    await route.continue();
  });
  await page.setInputFiles('#infoFile', sample);
  await page.waitForFunction(() => /⏳ (Working|Uploading).* · \d+\.\d s$/.test(document.getElementById('infoResult').textContent));
  const text = await boxText(page, 'infoResult', 'Inspecting ');
  assert.match(text, /^✅ sample.pdf\nTotal Pages : 2/);

  await page.setInputFiles('#pagesFile', notPdf);
  const failed = await boxText(page, 'pagesResult', 'Drawing the pages');
  assert.match(failed, /^Pages error: Failed to open PDF: .*not a PDF/);
  await page.close();
});

test('screenshots of the Pages card at 1280 and 390 px; a 100-page upload drawn', async () => {
  // A hundred pages: the long document over and over.
  const hundred = path.join(work, 'hundred.pdf');
  const repeats = Math.ceil(100 / pagesOf(longPdf));
  qpdf('--empty', '--pages', ...Array(repeats).fill(longPdf), '--', hundred);
  const trimmed = path.join(work, 'hundred-pages.pdf');
  qpdf(hundred, '--pages', '.', '1-100', '--', trimmed);
  mkdirSync(artifacts, { recursive: true });
  for (const width of [1280, 390]) {
    const page = await openPage(width);
    const started = Date.now();
    await page.setInputFiles('#pagesFile', trimmed);
    await page.waitForFunction(() => document.querySelectorAll('#pagesThumbs .thumb img').length === 100);
    await page.waitForFunction(() => [...document.querySelectorAll('#pagesThumbs .thumb img')].every((i) => i.complete));
    console.log(`# 100 thumbnails on screen at ${width} px in ${Date.now() - started} ms`);
    await page.click('#pagesThumbs .thumb[data-page="2"]');
    await page.click('#pagesRight');
    await page.setInputFiles('#splitFile', sample);
    await page.waitForFunction(() => document.querySelectorAll('#splitThumbs .thumb').length === 2);
    await page.locator('#pagesCard').screenshot({ path: path.join(artifacts, `pages-card-${width}.png`) });
    await page.screenshot({ path: path.join(artifacts, `dashboard-pages-${width}.png`), fullPage: true });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false, `no sideways scrolling at ${width} px`);
    await page.close();
  }
});

test('no console errors and no request beyond the dashboard', () => {
  assert.deepEqual(consoleErrors, []);
  assert.deepEqual(foreignRequests, []);
});
