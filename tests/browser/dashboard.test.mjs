// The dashboard page in a real browser (Debian's Chromium, headless) against the built executable.
// Environment: ORVANE_BINARY (the executable), ORVANE_ARTIFACTS (where screenshots go),
// ORVANE_CORPUS (real PDFs; optional).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';

import {
  artifacts, corpus, makeWork, openPage as openDashboardPage, startDashboard, stopDashboard,
} from './harness.mjs';

// ---- Fixtures ------------------------------------------------------------------------------------

// A PDF with one page per text, each showing its text in Helvetica, with a correct xref table.
function textPdf(pageTexts) {
  const escape = (text) => text.replace(/[\\()]/g, (c) => '\\' + c);
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  pageTexts.forEach((text, i) => {
    const page = 4 + 2 * i;
    kids.push(`${page} 0 R`);
    const content = `BT /F1 12 Tf 72 720 Td (${escape(text)}) Tj ET`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ` +
      `/Resources << /Font << /F1 3 0 R >> >> /Contents ${page + 1} 0 R >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pageTexts.length} >>`;
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const offset = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return offset;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const { work, serverTmp } = makeWork('orvane-browser-');

function fixture(name, bytes) {
  const file = path.join(work, name);
  writeFileSync(file, bytes);
  return file;
}

function realPdf(relative, fallbackName, fallbackTexts) {
  const file = path.join(corpus, relative);
  return existsSync(file) ? file : fixture(fallbackName, textPdf(fallbackTexts));
}

const compressPdf = realPdf('pdfjs-tests/tracemonkey.pdf', 'report.pdf', ['Quarterly report', 'page two']);
const extractPdf = realPdf('py-pdf-sample-files/001-trivial/minimal-document.pdf', 'statement.pdf',
  ['Opening balance 1,024.00', 'Closing balance 2,048.00']);
const markupPdf = fixture('markup.pdf', textPdf(['Invoice <script>alert("x")</script> <b>total</b>']));
const notPdf = fixture('notes.txt', Buffer.from('plain text, not a PDF\n'));
const mebibyte = fixture('one-mebibyte.pdf', Buffer.alloc(1048576, 0x20));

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

// A fresh tab on the dashboard that records console errors, dialogs and requests to other origins.
const openPage = (width = 1280) => openDashboardPage(dashboard, log, { width, dialogs: true });

// The compressor card asks for the compressed file itself: the statistics come in a header.
const compressRoute = '/api/compress-pdf';

// The statistics of an answer: the record header of a file answer, or the JSON body.
async function answerData(response) {
  const record = response.headers()['x-orvane-record'];
  return record === undefined ? response.json() : JSON.parse(record);
}

// What the API itself answers for a file, parsed.
async function apiAnswer(route, file) {
  const response = await fetch(base + route, { method: 'POST', body: readFileSync(file) });
  assert.equal(response.status, 200);
  return response.json();
}

// The texts the page must show for an answer.
const kb = (bytes) => (bytes / 1024).toFixed(1);
function compressText(data) {
  if (data.error) return 'Compression error: ' + data.error;
  return '✅ COMPRESSION SUCCESSFUL!\n' +
    `Original Size : ${kb(data.original_size_bytes)} KB\n` +
    `Compressed    : ${kb(data.compressed_size_bytes)} KB\n` +
    `Bytes Saved   : ${kb(data.bytes_saved)} KB (${data.compression_ratio_percent.toFixed(1)}%)\n` +
    `Elapsed Time  : ${data.elapsed_ms.toFixed(2)} ms`;
}
function extractText(data) {
  if (data.error) return 'Extraction error: ' + data.error;
  return '✅ EXTRACTION COMPLETE!\n' +
    `Total Pages : ${data.total_pages}\n` +
    `Words       : ${data.word_count}\n` +
    `Characters  : ${data.character_count}\n` +
    `Elapsed     : ${data.elapsed_ms.toFixed(2)} ms\n` +
    '\nPreview:\n' + data.text_preview;
}
const withoutElapsed = (data) => ({ ...data, elapsed_ms: undefined });

// Picks `file` in a card and returns the API answer the page received and the text it then shows.
async function pick(page, inputId, route, file) {
  const answered = page.waitForResponse((r) => r.url() === base + route);
  await page.setInputFiles('#' + inputId, file);
  const data = await answerData(await answered);
  const boxId = inputId === 'compFile' ? 'compResult' : 'extResult';
  const progress = inputId === 'compFile' ? 'Compressing ' : 'Extracting tables & text from ';
  await page.waitForFunction(([id, start]) => !document.getElementById(id).textContent.startsWith(start),
    [boxId, progress]);
  return { data, text: await page.textContent('#' + boxId) };
}

// ---- Tests -------------------------------------------------------------------------------------

test('the page has every text, id and class of the design', async () => {
  const page = await openPage();
  assert.match(await page.title(), /^Orvane PDF Studio - \S/);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.getAttribute('meta[name=viewport]', 'content'), 'width=device-width, initial-scale=1.0');
  assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
  assert.equal(await page.textContent('.header h1'), '📑 Orvane PDF Studio 100% AIR-GAPPED');
  assert.equal(await page.textContent('.header h1 .badge'), '100% AIR-GAPPED');
  assert.match(await page.textContent('.header p'), /^\S.* • Zero Cloud Leaks • Sub-15MB RAM$/);

  const cards = await page.$$eval('.grid > .card', (nodes) => nodes.map((card) => ({
    heading: card.querySelector('h3').textContent,
    description: card.querySelector('p').textContent,
    zone: card.querySelector('.dropzone').innerText.trim(),
    input: (({ type, accept, id, hidden }) => ({ type, accept, id, hidden }))(card.querySelector('.dropzone input')),
    box: card.querySelector('.result-box').id,
    boxHidden: getComputedStyle(card.querySelector('.result-box')).display === 'none',
  })));
  assert.deepEqual(cards, [
    {
      heading: '🗜️ Lossless PDF Compressor',
      description: 'Shrink 50MB PDFs to 5MB using native zlib/DEFLATE stream optimization.',
      zone: '📄\nClick to choose PDF to compress',
      input: { type: 'file', accept: 'application/pdf', id: 'compFile', hidden: true },
      box: 'compResult',
      boxHidden: true,
    },
    {
      heading: '📊 Bank Statement & Table Extractor',
      description: 'Extract raw tables and text from bank statements and tax invoices without cloud upload.',
      zone: '🏦\nClick to choose Bank PDF',
      input: { type: 'file', accept: 'application/pdf', id: 'extFile', hidden: true },
      box: 'extResult',
      boxHidden: true,
    },
  ]);
  assert.equal(await page.evaluate(() => typeof runCompress + typeof runExtract), 'functionfunction');

  const palette = await page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(['--bg', '--bg-card', '--border', '--emerald', '--cyan', '--text', '--text-muted']
      .map((name) => [name, style.getPropertyValue(name).trim()]));
  });
  assert.deepEqual(palette, {
    '--bg': '#06090e', '--bg-card': 'rgba(13, 17, 27, 0.75)', '--border': 'rgba(255, 255, 255, 0.08)',
    '--emerald': '#10b981', '--cyan': '#06b6d4', '--text': '#f8fafc', '--text-muted': '#94a3b8',
  });

  const styles = await page.evaluate(() => {
    const get = (selector, ...properties) => {
      const style = getComputedStyle(document.querySelector(selector));
      return properties.map((p) => style.getPropertyValue(p)).join(' | ');
    };
    return {
      body: get('body', 'padding', 'max-width', 'background-color', 'color'),
      header: get('.header', 'display', 'justify-content', 'align-items', 'border-bottom', 'padding-bottom', 'margin-bottom'),
      h1: get('.header h1', 'font-size', 'display', 'column-gap', 'margin-bottom'),
      subtitle: get('.header p', 'font-size', 'color'),
      badge: get('.badge', 'padding', 'font-size', 'font-weight', 'color', 'background-image'),
      grid: get('.grid', 'display', 'gap'),
      card: get('.card', 'border', 'border-radius', 'padding', 'display', 'flex-direction', 'gap'),
      cardHeading: get('.card h3', 'font-size', 'display', 'column-gap'),
      cardText: get('.card p', 'font-size', 'color'),
      zone: get('.dropzone', 'border', 'border-radius', 'padding', 'text-align', 'cursor', 'background-color'),
      icon: get('.dropzone .icon', 'font-size', 'margin-bottom'),
      label: get('.dropzone .label', 'font-size', 'color'),
      box: get('.result-box', 'background-color', 'border', 'border-radius', 'padding', 'font-size', 'color',
        'white-space', 'max-height', 'overflow-y'),
      boxFont: get('.result-box', 'font-family'),
      sizing: get('.card p', 'box-sizing'),
    };
  });
  assert.deepEqual(styles, {
    body: '30px | 1100px | rgb(6, 9, 14) | rgb(248, 250, 252)',
    header: 'flex | space-between | center | 1px solid rgba(255, 255, 255, 0.08) | 20px | 30px',
    h1: '24px | flex | 10px | 6px',
    subtitle: '14px | rgb(148, 163, 184)',
    badge: '4px 10px | 11px | 800 | rgb(6, 9, 14) | linear-gradient(135deg, rgb(16, 185, 129), rgb(6, 182, 212))',
    grid: 'grid | 24px',
    card: '1px solid rgba(255, 255, 255, 0.08) | 12px | 24px | flex | column | 16px',
    cardHeading: '16px | flex | 8px',
    cardText: '13px | rgb(148, 163, 184)',
    zone: '2px dashed rgba(16, 185, 129, 0.3) | 8px | 30px | center | pointer | rgba(16, 185, 129, 0.03)',
    icon: '24px | 8px',
    label: '13px | rgb(148, 163, 184)',
    box: 'rgb(9, 13, 22) | 1px solid rgba(255, 255, 255, 0.08) | 6px | 14px | 13px | rgb(203, 213, 225) | ' +
      'pre-wrap | 200px | auto',
    boxFont: 'monospace',
    sizing: 'border-box',
  });
  const columns = async (width) => {
    await page.setViewportSize({ width, height: 900 });
    return page.$$eval('.grid > .card', (cards) => new Set(cards.map((card) => card.offsetLeft)).size);
  };
  assert.equal(await columns(1280), 2);
  assert.equal(await columns(390), 1);
  await page.close();
});

test('choosing real PDFs shows the statistics the API answers', async () => {
  const page = await openPage();
  const compressed = await pick(page, 'compFile', compressRoute, compressPdf);
  assert.equal(compressed.text, compressText(compressed.data));
  assert.deepEqual(withoutElapsed(compressed.data), withoutElapsed(await apiAnswer('/api/compress', compressPdf)));

  const extracted = await pick(page, 'extFile', '/api/extract', extractPdf);
  assert.equal(extracted.text, extractText(extracted.data));
  assert.deepEqual(withoutElapsed(extracted.data), withoutElapsed(await apiAnswer('/api/extract', extractPdf)));

  // Both tools at once, and the same file chosen again runs again.
  const again = Promise.all([
    pick(page, 'compFile', compressRoute, compressPdf),
    pick(page, 'extFile', '/api/extract', extractPdf),
  ]);
  const [second, third] = await again;
  assert.equal(second.text, compressText(second.data));
  assert.equal(third.text, extractText(third.data));

  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, `dashboard-${width}.png`), fullPage: true });
  }
  await page.close();
});

test('a file that is not a PDF shows the error the API gives', async () => {
  const page = await openPage();
  const compressed = await pick(page, 'compFile', compressRoute, notPdf);
  assert.ok(compressed.data.error, 'the API refuses it');
  assert.equal(compressed.text, 'Compression error: ' + compressed.data.error);
  const extracted = await pick(page, 'extFile', '/api/extract', notPdf);
  assert.ok(extracted.data.error);
  assert.equal(extracted.text, 'Extraction error: ' + extracted.data.error);
  await page.close();
});

test('markup in an extracted preview is shown as text', async () => {
  const page = await openPage();
  const extracted = await pick(page, 'extFile', '/api/extract', markupPdf);
  assert.equal(extracted.text, extractText(extracted.data));
  if (!extracted.data.error) assert.match(extracted.text, /<script>alert\("x"\)<\/script>/);

  // The same, whatever the engine gives: an answer that holds markup in every text.
  await page.route(base + '/api/extract', (route) => route.fulfill({
    status: 200,
    contentType: 'application/json',
    body: JSON.stringify({ total_pages: 1, character_count: 30, word_count: 3,
      text_preview: '<script>alert(1)</script><img src=x onerror=alert(2)>', elapsed_ms: 1.5 }),
  }));
  const mocked = await pick(page, 'extFile', '/api/extract', markupPdf);
  assert.ok(mocked.text.endsWith('Preview:\n<script>alert(1)</script><img src=x onerror=alert(2)>'));
  assert.equal(await page.$$eval('.result-box *', (nodes) => nodes.length), 0, 'no element was created');
  await page.unroute(base + '/api/extract');
  await page.close();
});

test('number formats, empty previews and answers that are not JSON', async () => {
  const page = await openPage();
  const answers = [];
  await page.route(/\/api\/(compress-pdf|extract)$/, (route) => route.fulfill(answers.shift()));
  const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  const pdfWith = (record) => ({ status: 200, contentType: 'application/pdf',
    headers: { 'X-Orvane-Record': JSON.stringify(record) }, body: '%PDF-1.4\n' });

  answers.push(pdfWith({ original_size_bytes: 2048, compressed_size_bytes: 1536, bytes_saved: 512,
    compression_ratio_percent: 25, elapsed_ms: 3 }));
  let result = await pick(page, 'compFile', compressRoute, mebibyte);
  assert.equal(result.text, '✅ COMPRESSION SUCCESSFUL!\nOriginal Size : 2.0 KB\nCompressed    : 1.5 KB\n' +
    'Bytes Saved   : 0.5 KB (25.0%)\nElapsed Time  : 3.00 ms');

  answers.push(json({ total_pages: 2, character_count: 0, word_count: 0, text_preview: '', elapsed_ms: 0.1234 }));
  result = await pick(page, 'extFile', '/api/extract', mebibyte);
  assert.equal(result.text, '✅ EXTRACTION COMPLETE!\nTotal Pages : 2\nWords       : 0\nCharacters  : 0\n' +
    'Elapsed     : 0.12 ms\n\nPreview:\n');

  answers.push(json({ error: 'Failed to parse PDF: "quoted" \\ detail' }));
  result = await pick(page, 'compFile', compressRoute, mebibyte);
  assert.equal(result.text, 'Compression error: Failed to parse PDF: "quoted" \\ detail');

  answers.push({ status: 200, contentType: 'text/plain', body: 'Not Found' });
  await page.setInputFiles('#compFile', mebibyte);
  await page.waitForFunction(() => document.getElementById('compResult').textContent.startsWith('Error: '));
  assert.match(await page.textContent('#compResult'), /^Error: SyntaxError: /);

  answers.push(json({ total_pages: 1 }));
  await page.setInputFiles('#extFile', mebibyte);
  await page.waitForFunction(() => document.getElementById('extResult').textContent.startsWith('Error: '));
  await page.unroute(/\/api\/(compress-pdf|extract)$/);
  await page.close();
});

test('a 1,048,576-byte file reads 1.00 MB while it is sent', async () => {
  const page = await openPage();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route(base + compressRoute, async (route) => {
    await held;
    await route.continue();
  });
  await page.setInputFiles('#compFile', mebibyte);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('compResult')).display !== 'none');
  assert.equal(await page.textContent('#compResult'),
    'Compressing one-mebibyte.pdf (1.00 MB) via native stream engine...');
  const answered = page.waitForResponse(base + compressRoute);
  release();
  const data = await answerData(await answered);
  await page.waitForFunction(() => !document.getElementById('compResult').textContent.startsWith('Compressing'));
  assert.equal(await page.textContent('#compResult'), compressText(data));
  await page.unroute(base + compressRoute);
  await page.close();
});

test('dropping a file on a zone runs that zone\'s tool, with a visible hover state', async () => {
  const page = await openPage();
  const drop = async (tool, file, route) => {
    const bytes = readFileSync(file).toString('base64');
    const transfer = await page.evaluateHandle(([data, name]) => {
      const transfer = new DataTransfer();
      const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      transfer.items.add(new File([raw], name, { type: 'application/pdf' }));
      return transfer;
    }, [bytes, path.basename(file)]);
    const zone = `.dropzone[data-tool=${tool}]`;
    const idle = await page.$eval(zone, (z) => getComputedStyle(z).borderColor);
    await page.dispatchEvent(zone, 'dragenter', { dataTransfer: transfer });
    await page.dispatchEvent(zone, 'dragover', { dataTransfer: transfer });
    await page.waitForTimeout(300);  // the hover transition
    const hovering = await page.$eval(zone, (z) => [z.classList.contains('dragover'), getComputedStyle(z).borderColor]);
    assert.deepEqual(hovering, [true, 'rgb(16, 185, 129)']);
    assert.notEqual(idle, hovering[1]);
    const answered = page.waitForResponse(base + route);
    await page.dispatchEvent(zone, 'drop', { dataTransfer: transfer });
    const data = await answerData(await answered);
    assert.equal(await page.$eval(zone, (z) => z.classList.contains('dragover')), false);
    return data;
  };
  const compressed = await drop('compress', compressPdf, compressRoute);
  await page.waitForFunction(() => !document.getElementById('compResult').textContent.startsWith('Compressing'));
  assert.equal(await page.textContent('#compResult'), compressText(compressed));
  assert.equal(await page.isVisible('#extResult'), false, 'the other card is untouched');

  const extracted = await drop('extract', extractPdf, '/api/extract');
  await page.waitForFunction(() => !document.getElementById('extResult').textContent.startsWith('Extracting'));
  assert.equal(await page.textContent('#extResult'), extractText(extracted));
  await page.close();
});

test('no console errors, no requests elsewhere, no temporary files left', async () => {
  assert.deepEqual(consoleErrors, []);
  assert.deepEqual(foreignRequests, []);
  assert.deepEqual(readdirSync(serverTmp), []);
});
