// The official MCP TypeScript SDK client at each protocol version after 2024-11-05: the version
// agreed, titles and annotations, typed records that the client validates against their output
// schemas, failures as isError results, search; and on raw lines, the parse error, ping answered
// during a long call, and a cancelled call left unanswered.
//
// ORVANE_BINARY names the executable (ORVANE_WRAPPER what runs it, see program.mjs);
// ORVANE_SOURCE_DIR the checkout (for testdata/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

import { binary, mcpTransport, onWindows, programPath } from './program.mjs';

const sourceDir =
  process.env.ORVANE_SOURCE_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const sample = programPath(path.join(sourceDir, 'testdata', 'sample.pdf'));
const locked = programPath(path.join(sourceDir, 'testdata', 'locked-3-pages.pdf'));

let workDir;
before(() => {
  assert.ok(binary, 'ORVANE_BINARY must name the built orvane-pdf-studio');
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-mcp-versions-'));
});
after(() => fs.rmSync(workDir, { recursive: true, force: true }));

async function connect(protocolVersion) {
  const transport = mcpTransport({ protocolVersion });
  const client = new Client({ name: 'orvane-versions-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

for (const version of ['2025-03-26', '2025-06-18', '2025-11-25']) {
  test(`the SDK client at ${version}`, async () => {
    const { client, transport } = await connect(version);
    try {
      assert.equal(transport.agreedProtocolVersion, version);
      const { tools } = await client.listTools();
      const names = tools.map((tool) => tool.name);
      assert.deepEqual(names, ['pdf_info', 'pdf_extract_text', 'pdf_merge', 'pdf_split',
        'pdf_compress', 'pdf_extract_tables', 'pdf_read_text', 'pdf_search', 'pdf_render_page',
        'pdf_rotate_pages', 'pdf_delete_pages', 'pdf_reorder_pages']);
      for (const tool of tools) {
        assert.ok(tool.title, tool.name);
        assert.equal(tool.annotations.openWorldHint, false);
        assert.ok('password' in tool.inputSchema.properties, tool.name);
      }
      const typed = version !== '2025-03-26';
      assert.equal(tools.some((tool) => tool.outputSchema), typed);

      // The client checks each structuredContent against the tool's outputSchema.
      const info = await client.callTool({ name: 'pdf_info', arguments: { file: sample } });
      assert.equal(info.isError, undefined);
      if (typed) assert.equal(info.structuredContent.total_pages, 2);
      assert.equal(JSON.parse(info.content[0].text).total_pages, 2);

      // Several files in one call: one result each, in order, the failed one in its place.
      const missing = programPath(path.join(workDir, 'missing.pdf'));
      const many = await client.callTool({ name: 'pdf_info', arguments: { files: [sample, missing, sample] } });
      const manyResults = JSON.parse(many.content[0].text);
      assert.deepEqual(manyResults.results.map((r) => r.total_pages ?? r.error !== undefined), [2, true, 2]);
      assert.equal(manyResults.files_failed, 1);
      if (typed) assert.deepEqual(many.structuredContent.results[1].file, missing);
      const small = programPath(path.join(workDir, `small-${version}`));
      const shrunk = await client.callTool({
        name: 'pdf_compress', arguments: { files: [sample, locked], output_dir: small },
      });
      const shrunkResults = JSON.parse(shrunk.content[0].text).results;
      assert.equal(shrunkResults[0].original_size_bytes, fs.statSync(path.join(sourceDir, 'testdata', 'sample.pdf')).size);
      assert.match(shrunkResults[1].error, /password/);

      const found = await client.callTool({
        name: 'pdf_search', arguments: { file: sample, query: 'PAGE', whole_word: true },
      });
      assert.deepEqual(JSON.parse(found.content[0].text).hits.map((hit) => hit.page), [1, 2]);

      const output = programPath(path.join(workDir, `${version}.pdf`));
      const merged = await client.callTool({ name: 'pdf_merge', arguments: { files: [sample, sample], output } });
      assert.equal(JSON.parse(merged.content[0].text).total_pages, 4);
      const again = await client.callTool({ name: 'pdf_merge', arguments: { files: [sample], output } });
      assert.equal(again.isError, true);
      assert.match(again.content[0].text, /overwrite: true/);

      const split = await client.callTool({
        name: 'pdf_split', arguments: { file: output, output_dir: programPath(path.join(workDir, version)), pages: '2-3' },
      });
      assert.equal(JSON.parse(split.content[0].text).files_written, 2);

      const failures = [
        [{ name: 'pdf_info', arguments: {} }, /`file` is missing/],
        [{ name: 'pdf_info', arguments: { file: 123 } }, /`file` must be a string/],
        [{ name: 'pdf_split', arguments: { file: sample, output_dir: workDir, page: '1' } }, /`page` is not an argument/],
        [{ name: 'pdf_read_text', arguments: { file: sample, pages: '50-60' } }, /the document has 2 pages/],
        [{ name: 'pdf_read_text', arguments: { file: 'sample.pdf' } }, /relative path/],
        [{ name: 'pdf_extract_tables', arguments: { file: locked } }, /call again with `password`/],
      ];
      for (const [call, text] of failures) {
        const result = await client.callTool(call);
        assert.equal(result.isError, true, JSON.stringify(call));
        assert.match(result.content[0].text, text);
      }
      const opened = await client.callTool({
        name: 'pdf_extract_tables', arguments: { file: locked, password: 'open sesame' },
      });
      assert.equal(opened.isError, undefined, opened.content[0].text);
    } finally {
      await client.close();
    }
  });
}

test('relative paths resolve against the roots the client gives', { skip: onWindows && 'POSIX file URIs' }, async () => {
  const transport = mcpTransport({ protocolVersion: '2025-11-25' });
  const client = new Client({ name: 'orvane-roots-test', version: '1.0.0' }, { capabilities: { roots: { listChanged: true } } });
  let asked = 0;
  client.setRequestHandler(ListRootsRequestSchema, async () => {
    asked += 1;
    return { roots: [{ uri: pathToFileURL(path.join(sourceDir, 'testdata')).href, name: 'testdata' }] };
  });
  await client.connect(transport);
  try {
    // The server asks once it is initialized; its answer may come after a first call.
    for (let tries = 0; asked === 0 && tries < 100; tries += 1) await new Promise((resolve) => setTimeout(resolve, 10));
    assert.equal(asked, 1);
    const info = await client.callTool({ name: 'pdf_info', arguments: { file: 'sample.pdf' } });
    assert.equal(info.isError, undefined, info.content[0].text);
    assert.equal(info.structuredContent.total_pages, 2);
  } finally {
    await client.close();
  }
});

// The server on raw lines: each written line, and what it answers, parsed.
function rawServer() {
  assert.ok(!onWindows || process.env.ORVANE_WRAPPER, 'the Windows program needs its wrapper');
  const wrapper = (process.env.ORVANE_WRAPPER ?? '').split(' ').filter((word) => word !== '');
  const [command, ...args] = wrapper.length > 0 ? [...wrapper, binary, 'mcp'] : [binary, 'mcp'];
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    answers.push(JSON.parse(line));
    for (const wait of waiting.splice(0)) wait();
  });
  const closed = new Promise((resolve) => child.on('close', resolve));
  return {
    answers,
    send: (message) => child.stdin.write(Buffer.isBuffer(message)
      ? Buffer.concat([message, Buffer.from('\n')])
      : `${typeof message === 'string' ? message : JSON.stringify(message)}\n`),
    // Resolves once an answer with `id` has come.
    answerTo: async (id) => {
      for (;;) {
        const answer = answers.find((a) => a.id === id);
        if (answer) return answer;
        await new Promise((resolve) => waiting.push(resolve));
      }
    },
    end: async () => { child.stdin.end(); await closed; },
  };
}

test('raw lines that are no request each get an error, and the server goes on', async () => {
  const server = rawServer();
  server.send({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '0' } } });
  await server.answerTo(0);
  const lines = [
    '{"jsonrpc":"2.0","id":1,"method":"\\ud800"}',  // a lone surrogate
    Buffer.from('{"jsonrpc":"2.0","id":1,"method":"p\xffing"}', 'latin1'),  // not UTF-8
    `${'['.repeat(200)}${']'.repeat(200)}`,  // nested past the parser's depth
    '{"jsonrpc":"2.0","id":1e400,"method":"ping"}',
    '[{"jsonrpc":"2.0","id":1,"method":"ping"}]',  // a batch
  ];
  for (const line of lines) server.send(line);
  server.send({ jsonrpc: '2.0', id: 9, method: 'ping' });
  await server.answerTo(9);
  await server.end();
  const refused = server.answers.slice(1, -1);
  assert.deepEqual(refused.map((a) => [a.id, a.error?.code]),
    [[null, -32700], [null, -32700], [null, -32700], [null, -32700], [null, -32600]]);
  assert.equal(refused.at(-1).error.message, 'Invalid Request: batches are not supported');
});

test('raw lines: parse error, ping during a long call, a cancelled call', async () => {
  // A long document: 300 copies of the sample.
  const setup = await connect('2025-11-25');
  const big = programPath(path.join(workDir, 'big.pdf'));
  const made = await setup.client.callTool({
    name: 'pdf_merge', arguments: { files: Array(300).fill(sample), output: big },
  });
  assert.equal(made.isError, undefined, made.content[0].text);
  await setup.client.close();

  const server = rawServer();
  server.send({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '0' } } });
  await server.answerTo(0);
  server.send('{"jsonrpc":"2.0","id":1,"method":"ping"');
  server.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'pdf_search', arguments: { file: big, query: 'nowhere to be found' }, _meta: { progressToken: 'p' } } });
  server.send({ jsonrpc: '2.0', id: 3, method: 'ping' });
  await server.answerTo(3);
  const searchDone = server.answers.some((a) => a.id === 2);
  server.send({ jsonrpc: '2.0', id: 4, method: 'tools/call', params: { name: 'pdf_search', arguments: { file: big, query: 'nowhere to be found' } } });
  server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 4, reason: 'test' } });
  await server.answerTo(2);
  await server.end();

  assert.deepEqual(server.answers.find((a) => a.error?.code === -32700),
    { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error: the line is not one JSON value' } });
  assert.equal(searchDone, false, 'ping was answered before the search');
  const progress = server.answers.filter((a) => a.method === 'notifications/progress');
  assert.ok(progress.length > 1);
  assert.equal(progress.at(-1).params.progress, 600);
  assert.equal(progress.at(-1).params.total, 600);
  assert.equal(server.answers.find((a) => a.id === 2).result.structuredContent.pages_searched, 600);
  assert.equal(server.answers.some((a) => a.id === 4), false, 'the cancelled call is not answered');
});
