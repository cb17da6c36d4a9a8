// How the Node.js tests start the built program. ORVANE_BINARY names it; ORVANE_WRAPPER, when set,
// is a command (words separated by spaces) that runs it, e.g. wine for the Windows executable:
//
//   ORVANE_WRAPPER=/usr/lib/wine/wine64 ORVANE_BINARY=dist/orvane-pdf-studio.exe node --test ...
//
// The Windows program is given, and reports, Windows paths: wine's drive Z: is the Unix root.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const binary = process.env.ORVANE_BINARY;
const wrapper = (process.env.ORVANE_WRAPPER ?? '').split(' ').filter((word) => word !== '');

// Whether the program is the Windows one.
export const onWindows = path.extname(binary ?? '').toLowerCase() === '.exe';

// The program's command line for `args`.
function commandLine(args) {
  return wrapper.length > 0
    ? { command: wrapper[0], args: [...wrapper.slice(1), binary, ...args] }
    : { command: binary, args };
}

// The path of a file of this machine as the program takes and reports it.
export function programPath(file) {
  return onWindows ? `Z:${file.replaceAll('/', '\\')}` : file;
}

// The program's MCP server on the SDK's stdio transport, its standard error on a pipe. A wrapped
// program gets this process's whole environment (wine needs its own variables); otherwise the
// SDK's default one.
//
// The SDK's client always asks for its newest protocol version; `protocolVersion` is the one
// its initialize request asks for instead (the transport rewrites that one request). The default,
// 2024-11-05, is the version the first tests were written for; null leaves the SDK's own.
export function mcpTransport({ protocolVersion = '2024-11-05' } = {}) {
  const { command, args } = commandLine(['mcp']);
  const transport = new StdioClientTransport({
    command,
    args,
    stderr: 'pipe',
    env: wrapper.length > 0 ? { ...process.env } : undefined,
  });
  // The client hands the agreed version to transports that take it; this one keeps it.
  transport.setProtocolVersion = (version) => { transport.agreedProtocolVersion = version; };
  if (protocolVersion !== null) {
    const send = transport.send.bind(transport);
    transport.send = (message, options) => {
      if (message.method === 'initialize') {
        message = { ...message, params: { ...message.params, protocolVersion } };
      }
      return send(message, options);
    };
  }
  return transport;
}

// Runs the program with `args` to its end (execFileSync's options); its standard output.
export function runProgram(args, options) {
  const { command, args: all } = commandLine(args);
  return execFileSync(command, all, options);
}
