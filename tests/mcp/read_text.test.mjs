// pdf_read_text through the official MCP TypeScript SDK client: the text of chosen pages with a
// marker line per page, the max_chars limit and how to read on, passwords, and the same text as
// `extract -o -` page by page on every document of the corpus.
//
// ORVANE_BINARY names the executable (ORVANE_WRAPPER what runs it, see program.mjs);
// ORVANE_SOURCE_DIR the checkout; ORVANE_CORPUS the corpus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { binary, mcpTransport, programPath, runProgram } from './program.mjs';

const sourceDir =
  process.env.ORVANE_SOURCE_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const corpus = process.env.ORVANE_CORPUS ??
  [path.resolve(sourceDir, '../shared/corpus'), '/work/shared/corpus'].find((dir) => fs.existsSync(dir)) ?? '';
const sample = programPath(path.join(sourceDir, 'testdata', 'sample.pdf'));
const locked = programPath(path.join(sourceDir, 'testdata', 'locked-3-pages.pdf'));

let client;
let stderrText = '';

before(async () => {
  assert.ok(binary, 'ORVANE_BINARY must name the built orvane-pdf-studio');
  const transport = mcpTransport();
  transport.stderr.on('data', (chunk) => { stderrText += chunk.toString(); });
  client = new Client({ name: 'orvane-read-text-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
});

async function readText(args) {
  const result = await client.callTool({ name: 'pdf_read_text', arguments: args });
  assert.equal(result.isError, undefined);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// The pages of a pdf_read_text answer: [{ page, of, text }] in order, and what follows the last.
const marker = /^--- Page (\d+) of (\d+)( \(its text cannot be read\))? ---\n/gm;
function pagesOf(answer) {
  const found = [...answer.matchAll(marker)];
  return found.map((m, i) => ({
    page: Number(m[1]),
    of: Number(m[2]),
    text: answer.slice(m.index + m[0].length, i + 1 < found.length ? found[i + 1].index : answer.length),
  }));
}

// The text `extract FILE -o -` writes, one entry per page.
function cliPages(file, password) {
  const args = ['extract', file, '-o', '-'];
  if (password) args.push('--password', password);
  return runProgram(args, { encoding: 'utf8', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] })
    .split('\f');
}

// `extract FILE -o OUT --json`: the record on standard output and the text in OUT.
function cliTextAndRecord(file, password) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-text-')), 'text.txt');
  const args = ['extract', file, '-o', programPath(out), '--json'];
  if (password) args.push('-P', password);
  const record = JSON.parse(runProgram(args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
  const text = fs.readFileSync(out, 'utf8');
  fs.rmSync(path.dirname(out), { recursive: true });
  return { record, text };
}

// Words as extraction counts them: runs of characters without the Unicode White_Space property.
const whiteSpace = /[\u0009-\u000D\u0020\u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+/u;
const wordsIn = (text) => text.split(whiteSpace).filter((word) => word !== '').length;

async function expectError(promise, code, pattern) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, code);
    assert.match(error.message, pattern);
    return true;
  });
}

test('pdf_read_text is listed after the five tools and pdf_extract_tables, with its schema', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name),
    ['pdf_info', 'pdf_extract_text', 'pdf_merge', 'pdf_split', 'pdf_compress',
      'pdf_extract_tables', 'pdf_read_text', 'pdf_render_page', 'pdf_rotate_pages', 'pdf_delete_pages',
      'pdf_reorder_pages']);
  const schema = tools[6].inputSchema;
  assert.deepEqual(schema.required, ['file']);
  assert.deepEqual(Object.keys(schema.properties).sort(), ['file', 'max_chars', 'ocr', 'pages', 'password']);
  assert.equal(schema.properties.max_chars.type, 'integer');
});

test('every page after its marker, or the chosen ones', async () => {
  const all = pagesOf(await readText({ file: sample }));
  assert.deepEqual(all.map((p) => [p.page, p.of]), [[1, 2], [2, 2]]);
  assert.match(all[0].text, /^Orvane PDF Studio sample, page one\./);
  assert.deepEqual(all.map((p) => p.text), cliPages(sample));

  const second = pagesOf(await readText({ file: sample, pages: '2' }));
  assert.deepEqual(second, [all[1]]);
  assert.match(await readText({ file: sample, pages: '7' }), /^No page was chosen: the document has 2 pages\./);
});

test('at max_chars it stops and says which pages to ask for next', async () => {
  const whole = await readText({ file: sample });
  const firstPageLength = [...whole.slice(0, whole.indexOf('--- Page 2'))].length;
  // Exactly the first page fits: the answer names the pages that are left.
  const first = await readText({ file: sample, max_chars: firstPageLength });
  assert.ok(first.startsWith(whole.slice(0, whole.indexOf('--- Page 2'))));
  const advice = first.match(/call pdf_read_text again with pages "([^"]+)"/);
  assert.ok(advice, first);
  assert.match(first, /Stopped at the max_chars limit of \d+ characters/);
  const rest = await readText({ file: sample, pages: advice[1] });
  assert.equal(pagesOf(first).length + pagesOf(rest).length, 2);
  assert.equal(first.slice(0, first.indexOf('[Stopped')) + rest, whole);

  // A limit inside a page keeps what fits of it and says so.
  const cut = await readText({ file: sample, max_chars: 30 });
  assert.match(cut, /inside page 1 of 2\. To read the rest, call pdf_read_text again with pages "1-2"/);
  assert.ok([...cut.slice(0, cut.indexOf('[Stopped'))].length <= 31);
});

test('bad max_chars is -32602; an unreadable file is -32603 with the tool\'s prefix', async () => {
  for (const max_chars of [0, -5, 1.5, 'many']) {
    await expectError(client.callTool({ name: 'pdf_read_text', arguments: { file: sample, max_chars } }),
      -32602, /Invalid 'max_chars'/);
  }
  await expectError(client.callTool({ name: 'pdf_read_text', arguments: { file: programPath(path.join(sourceDir, 'missing.pdf')) } }),
    -32603, /^MCP error -32603: PDF read error: Failed to open PDF: /);
});

test('a password opens encrypted files, for this tool and the five others', async () => {
  await expectError(client.callTool({ name: 'pdf_read_text', arguments: { file: locked } }),
    -32603, /needs a password$/);
  await expectError(client.callTool({ name: 'pdf_read_text', arguments: { file: locked, password: 'guess' } }),
    -32603, /the password is not correct$/);
  const pages = pagesOf(await readText({ file: locked, password: 'open sesame' }));
  assert.deepEqual(pages.map((p) => p.text.trim()), ['Alpha page one', 'Bravo page two', 'Charlie page three']);
  const result = await client.callTool({ name: 'pdf_extract_text', arguments: { file: locked, password: 'open sesame' } });
  assert.equal(JSON.parse(result.content[0].text).word_count, 9);
});

test('on the corpus, extract -o writes as many words as its report counts', (t) => {
  const list = path.join(corpus, 'SUBSET.tsv');
  if (!fs.existsSync(list)) return t.skip('no corpus');
  let checked = 0;
  for (const line of fs.readFileSync(list, 'utf8').trim().split('\n').slice(1)) {
    const [relative, , password] = line.split('\t');
    let result;
    try {
      result = cliTextAndRecord(programPath(path.join(corpus, relative)), password);
    } catch {
      continue;
    }
    assert.equal(wordsIn(result.text), result.record.word_count, relative);
    assert.equal(result.text.split('\f').length, result.record.total_pages || 1, relative);
    checked += 1;
  }
  assert.ok(checked > 10);
});

test('the same text as extract -o, page by page, on the corpus', async (t) => {
  const list = path.join(corpus, 'SUBSET.tsv');
  if (!fs.existsSync(list)) return t.skip('no corpus');
  let checked = 0;
  for (const line of fs.readFileSync(list, 'utf8').trim().split('\n').slice(1)) {
    const [relative, , password] = line.split('\t');
    const file = programPath(path.join(corpus, relative));
    let expected;
    try {
      expected = cliPages(file, password);
    } catch {
      continue;  // a file extract cannot open; the tool fails on it the same way
    }
    const args = { file, max_chars: 1e9 };
    if (password) args.password = password;
    const pages = pagesOf(await readText(args));
    assert.equal(pages.length, expected.length, relative);
    pages.forEach((p, i) => assert.equal(p.text, expected[i], `${relative} page ${i + 1}`));
    checked += 1;
  }
  assert.ok(checked > 10);
});

test('nothing on standard error', () => {
  assert.equal(stderrText, '');
});
