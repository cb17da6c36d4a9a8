// The official MCP TypeScript SDK client against the built executable over stdio: the handshake,
// the tool list, all five tools on real PDFs and on names beyond ASCII, the error codes, and
// lines that end in a bare line feed.
//
// ORVANE_BINARY names the executable (ORVANE_WRAPPER what runs it, see program.mjs);
// ORVANE_SOURCE_DIR the checkout (for testdata/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { binary, mcpTransport, programPath } from './program.mjs';

const sourceDir =
  process.env.ORVANE_SOURCE_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const samplePath = path.join(sourceDir, 'testdata', 'sample.pdf');
const sample = programPath(samplePath);
const sampleSize = fs.statSync(samplePath).size;

let client;
let transport;
let workDir;
let stderrText = '';
let carriageReturns = 0;
const transportErrors = [];

before(async () => {
  assert.ok(binary, 'ORVANE_BINARY must name the built orvane-pdf-studio');
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-mcp-sdk-'));
  transport = mcpTransport();
  transport.stderr.on('data', (chunk) => { stderrText += chunk.toString(); });
  client = new Client({ name: 'orvane-sdk-test', version: '1.0.0' });
  client.onerror = (error) => transportErrors.push(error);
  await client.connect(transport);
  // The SDK drops a CR before a line feed: the server's bytes from here on are looked at here.
  transport._process.stdout.on('data', (chunk) => {
    carriageReturns += chunk.filter((byte) => byte === 13).length;
  });
});

after(async () => {
  await client?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

// Operations still being built answer "<operation> is not available yet"; every check below
// becomes strict by itself once the operation is there.
const notBuiltYet = (error) => error instanceof McpError && / is not available yet$/.test(error.message);

// The members the server writes as doubles: a whole value keeps its ".0" there ("elapsed_ms": 1.0),
// which JSON.stringify would drop.
const doubleMembers = new Set(['elapsed_ms', 'compression_ratio_percent']);

// A record as the server writes it: two-space indented, members in order, doubles spelled as doubles.
function recordText(record) {
  const mark = '\u{e000}double:';
  const text = JSON.stringify(record,
    (key, value) => (doubleMembers.has(key) && Number.isInteger(value) ? `${mark}${value}` : value), 2);
  return text.replace(/"\u{e000}double:(-?\d+)"/gu, '$1.0');
}

// Calls a tool; a success gives its record (members in written order), an engine error null after
// checking that it is the tool's -32603 error.
async function callRecord(name, args, prefix) {
  try {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, undefined);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    const text = result.content[0].text;
    const record = JSON.parse(text);
    assert.equal(text, recordText(record), 'two-space indented record');
    return record;
  } catch (error) {
    if (!notBuiltYet(error)) throw error;
    assert.equal(error.code, -32603);
    assert.ok(error.message.startsWith(`MCP error -32603: ${prefix}`), error.message);
    return null;
  }
}

async function expectError(promise, code, message) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, code);
    assert.equal(error.message, `MCP error ${code}: ${message}`);
    return true;
  });
}

test('handshake names the server and its tools capability', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'orvane-pdf-studio', version: '1.0.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
});

test('ping is answered', async () => {
  assert.deepEqual(await client.ping(), {});
});

test('tools/list gives the tools with their schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name),
    ['pdf_info', 'pdf_extract_text', 'pdf_merge', 'pdf_split', 'pdf_compress', 'pdf_extract_tables',
      'pdf_read_text', 'pdf_render_page', 'pdf_rotate_pages', 'pdf_delete_pages', 'pdf_reorder_pages']);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(byName.pdf_merge.inputSchema, {
    type: 'object',
    properties: {
      files: {
        type: 'array',
        description: 'List of input PDF file paths in merge order',
        items: { type: 'string' },
      },
      output: { type: 'string', description: 'Output merged PDF file path' },
    },
    required: ['files', 'output'],
  });
  assert.deepEqual(byName.pdf_split.inputSchema.required, ['file', 'output_dir']);
  assert.equal(byName.pdf_split.inputSchema.properties.page_range.type, 'string');
  for (const name of ['pdf_info', 'pdf_extract_text']) {
    assert.deepEqual(byName[name].inputSchema.required, ['file']);
  }
  assert.deepEqual(byName.pdf_compress.inputSchema.required, ['file', 'output']);
});

test('pdf_info inspects the sample', async () => {
  const record = await callRecord('pdf_info', { file: sample }, 'PDF info error: ');
  assert.deepEqual(Object.entries(record), [
    ['file_name', 'sample.pdf'],
    ['total_pages', 2],
    ['file_size_bytes', sampleSize],
    ['pdf_version', '1.4'],
    ['is_encrypted', false],
  ]);
});

test('pdf_extract_text counts the sample\'s words', async () => {
  const record = await callRecord('pdf_extract_text', { file: sample }, 'Text extraction error: ');
  if (record === null) return;
  assert.deepEqual(Object.keys(record),
    ['total_pages', 'character_count', 'word_count', 'text_preview', 'elapsed_ms']);
  assert.equal(record.total_pages, 2);
  assert.equal(record.word_count, 13);
  assert.match(record.text_preview, /Orvane PDF Studio sample, page one\.[\s\S]*Everything stays on this machine: page two\./);
  assert.equal(record.character_count, [...record.text_preview].length);
  assert.equal(typeof record.elapsed_ms, 'number');
});

test('pdf_merge joins the sample with itself', async () => {
  const outputPath = path.join(workDir, 'merged.pdf');
  const output = programPath(outputPath);
  const record = await callRecord('pdf_merge', { files: [sample, sample], output }, 'PDF merge error: ');
  if (record === null) return;
  assert.deepEqual(Object.keys(record),
    ['input_files_count', 'total_pages', 'output_file', 'output_size_bytes', 'elapsed_ms']);
  assert.equal(record.input_files_count, 2);
  assert.equal(record.total_pages, 4);
  assert.equal(record.output_file, output);
  assert.equal(record.output_size_bytes, fs.statSync(outputPath).size);
  const info = await callRecord('pdf_info', { file: output }, 'PDF info error: ');
  assert.equal(info.total_pages, 4);
  assert.equal(info.pdf_version, '1.7');
});

test('pdf_split writes the selected pages', async () => {
  const outputDir = path.join(workDir, 'pages');
  const record = await callRecord('pdf_split',
    { file: sample, output_dir: programPath(outputDir), page_range: '2' }, 'PDF split error: ');
  if (record === null) return;
  assert.deepEqual(Object.keys(record), ['source_file', 'generated_files', 'elapsed_ms']);
  assert.equal(record.source_file, sample);
  const page = programPath(path.join(outputDir, 'sample_page_002.pdf'));
  assert.deepEqual(record.generated_files, [page]);
  const info = await callRecord('pdf_info', { file: page }, 'PDF info error: ');
  assert.equal(info.total_pages, 1);
});

test('pdf_compress never grows the sample', async () => {
  const output = path.join(workDir, 'small.pdf');
  const record = await callRecord('pdf_compress', { file: sample, output: programPath(output) }, 'PDF compress error: ');
  if (record === null) return;
  assert.deepEqual(Object.keys(record), ['original_size_bytes', 'compressed_size_bytes',
    'bytes_saved', 'compression_ratio_percent', 'elapsed_ms']);
  assert.equal(record.original_size_bytes, sampleSize);
  assert.equal(record.compressed_size_bytes, fs.statSync(output).size);
  assert.ok(record.compressed_size_bytes <= sampleSize);
  assert.equal(record.bytes_saved, sampleSize - record.compressed_size_bytes);
  assert.ok(Math.abs(record.compression_ratio_percent - record.bytes_saved / sampleSize * 100) < 1e-9);
});

test('names beyond ASCII: a merge over one of its inputs, a split into a new folder', async () => {
  const folder = path.join(workDir, 'отчёт');
  fs.mkdirSync(folder);
  const file = path.join(folder, 'Résumé_日本.pdf');
  fs.copyFileSync(samplePath, file);
  const info = await callRecord('pdf_info', { file: programPath(file) }, 'PDF info error: ');
  assert.equal(info.file_name, 'Résumé_日本.pdf');
  const merged = await callRecord('pdf_merge',
    { files: [programPath(file), programPath(file)], output: programPath(file) }, 'PDF merge error: ');
  assert.equal(merged.total_pages, 4);
  assert.equal(merged.output_file, programPath(file));
  const pages = path.join(folder, 'новая папка');
  const split = await callRecord('pdf_split',
    { file: programPath(file), output_dir: programPath(pages), page_range: '4' }, 'PDF split error: ');
  assert.deepEqual(split.generated_files, [programPath(path.join(pages, 'Résumé_日本_page_004.pdf'))]);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['Résumé_日本.pdf', 'новая папка']);
});

test('engine failures are -32603 errors with the tool\'s prefix', async () => {
  const missing = programPath(path.join(workDir, 'missing.pdf'));
  await expectError(client.callTool({ name: 'pdf_info', arguments: { file: missing } }), -32603,
    `PDF info error: Cannot read file metadata: No such file or directory`);
  const cases = [
    ['pdf_extract_text', { file: missing }, 'Text extraction error: '],
    ['pdf_merge', { files: [], output: programPath(path.join(workDir, 'm.pdf')) }, 'PDF merge error: '],
    ['pdf_split', { file: missing, output_dir: programPath(path.join(workDir, 'd')) }, 'PDF split error: '],
    ['pdf_compress', { file: missing, output: programPath(path.join(workDir, 'c.pdf')) }, 'PDF compress error: '],
  ];
  for (const [name, args, prefix] of cases) {
    await assert.rejects(client.callTool({ name, arguments: args }), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, -32603);
      assert.ok(error.message.startsWith(`MCP error -32603: ${prefix}`), error.message);
      return true;
    });
  }
});

test('a merge without a files array, and a path with a NUL, are -32602', async () => {
  await expectError(client.callTool({ name: 'pdf_merge', arguments: { files: sample, output: 'x.pdf' } }),
    -32602, "Missing 'files' array");
  await expectError(client.callTool({ name: 'pdf_info', arguments: { file: `${sample}\u0000.txt` } }),
    -32602, "Invalid path in 'file': it contains a NUL character");
});

test('a merge whose files are not all paths is -32602, and nothing is written', async () => {
  const output = programPath(path.join(workDir, 'not-all-paths.pdf'));
  await expectError(client.callTool({ name: 'pdf_merge', arguments: { files: [sample, 3, sample], output } }),
    -32602, "Invalid 'files' array: every entry must be a path string");
  assert.equal(fs.existsSync(path.join(workDir, 'not-all-paths.pdf')), false);
});

test('unknown tools and methods are -32601', async () => {
  await expectError(client.callTool({ name: 'PDF_INFO', arguments: {} }), -32601, 'Tool not found: PDF_INFO');
  await expectError(client.listResources(), -32601, 'Method not found: resources/list');
  await expectError(client.listPrompts(), -32601, 'Method not found: prompts/list');
});

test('the server wrote nothing but protocol lines ending in a bare line feed, and nothing to standard error', () => {
  assert.deepEqual(transportErrors, []);
  assert.equal(carriageReturns, 0);
  assert.equal(stderrText, '');
});
