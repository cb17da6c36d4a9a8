// pdf_extract_tables through the official MCP TypeScript SDK client over stdio: the tables of a
// statement as JSON arrays of rows, pages chosen, the answer bounded by max_chars, and its errors.
//
// ORVANE_BINARY names the executable (ORVANE_WRAPPER what runs it, see program.mjs);
// ORVANE_SOURCE_DIR the checkout (for testdata/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { binary, mcpTransport, programPath } from './program.mjs';

const sourceDir =
  process.env.ORVANE_SOURCE_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const tables = (name) => programPath(path.join(sourceDir, 'testdata', 'tables', name));

let client;

before(async () => {
  assert.ok(binary, 'ORVANE_BINARY must name the built orvane-pdf-studio');
  client = new Client({ name: 'orvane-tables-test', version: '1.0.0' });
  await client.connect(mcpTransport());
});

after(async () => {
  await client?.close();
});

async function extract(args) {
  const result = await client.callTool({ name: 'pdf_extract_tables', arguments: args });
  assert.equal(result.isError, undefined);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

test('the tool is listed after the others, with its schema', async () => {
  const { tools } = await client.listTools();
  const tool = tools.find((t) => t.name === 'pdf_extract_tables');
  assert.ok(tool, 'pdf_extract_tables is listed');
  assert.ok(tools.indexOf(tool) >= 5, 'after the five tools of the first release');
  assert.deepEqual(tool.inputSchema.required, ['file']);
  assert.deepEqual(Object.keys(tool.inputSchema.properties).sort(), ['file', 'max_chars', 'ocr', 'pages']);
  assert.match(tool.description, /without a text layer/);
});

test('a statement over two pages is one table of rows, amounts as printed', async () => {
  const answer = await extract({ file: tables('statement-two-pages.pdf') });
  assert.equal(answer.tables_found, 1);
  const [table] = answer.tables;
  assert.equal(table.first_page, 1);
  assert.equal(table.last_page, 2);
  assert.equal(table.columns, 5);
  assert.equal(table.rows.length, 46);
  assert.deepEqual(table.rows[0], ['Date', 'Description', 'Paid out', 'Paid in', 'Balance']);
  assert.deepEqual(table.rows[1], ['03 Sep', 'Transfer from WAITROSE 881', '1,619.73 CR', '', '659.55 CR']);
  assert.equal(answer.truncated, undefined);
});

test('pages choose where to look', async () => {
  const answer = await extract({ file: tables('two-tables.pdf'), pages: '2' });
  assert.equal(answer.pages_scanned, 1);
  assert.equal(answer.tables_found, 1);
  assert.deepEqual(answer.tables[0].rows[0], ['Date', 'Ref', 'Details', 'Debit', 'Credit', 'Balance']);
});

test('max_chars bounds the answer and the note says how to read on', async () => {
  const answer = await extract({ file: tables('two-tables.pdf'), max_chars: 900 });
  assert.equal(answer.truncated, true);
  assert.equal(answer.tables_found, 2);
  assert.match(answer.note, /^Stopped at the max_chars limit of 900 characters /);
  assert.match(answer.note, /call pdf_extract_tables again with pages "\d+-2"/);
});

test('errors: a missing file, and a max_chars that is not a count', async () => {
  await assert.rejects(client.callTool({ name: 'pdf_extract_tables', arguments: { file: tables('missing.pdf') } }),
    (error) => error instanceof McpError && error.code === -32603 &&
      error.message.includes('Table extraction error: Failed to open PDF: '));
  await assert.rejects(client.callTool({ name: 'pdf_extract_tables',
    arguments: { file: tables('two-tables.pdf'), max_chars: -3 } }),
  (error) => error instanceof McpError && error.code === -32602);
});
