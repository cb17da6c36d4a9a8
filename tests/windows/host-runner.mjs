// Runs this machine's own programs (qpdf, pdftoppm, curl) for the Windows test programs, which run
// under wine and can start a Unix program but neither wait for it nor read its output. Serves
// 127.0.0.1 on a free port for the lifetime of one command, given in ORVANE_HOST_RUNNER as
// "<port>:<token>":
//
//   node tests/windows/host-runner.mjs ctest --preset windows
//
// Each connection sends one JSON line {token, argv, input, env, cwd, timeout} (input in hex, env
// values null to remove) and gets one back, {status, out, err} (output in hex). A request without
// the token is dropped unanswered.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import net from 'node:net';
import os from 'node:os';

const token = randomBytes(16).toString('hex');

function run(request, answer) {
  const env = { ...process.env };
  for (const [name, value] of Object.entries(request.env ?? {})) {
    if (value === null) delete env[name];
    else env[name] = value;
  }
  const out = [];
  const err = [];
  let child;
  try {
    child = spawn(request.argv[0], request.argv.slice(1), {
      env,
      cwd: request.cwd || undefined,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
  } catch (error) {
    answer({ status: 127, out: '', err: Buffer.from(String(error)).toString('hex') });
    return;
  }
  const timer = setTimeout(() => child.kill('SIGKILL'), (request.timeout ?? 120) * 1000);
  child.stdout.on('data', (chunk) => out.push(chunk));
  child.stderr.on('data', (chunk) => err.push(chunk));
  child.stdin.on('error', () => {});
  child.stdin.end(Buffer.from(request.input ?? '', 'hex'));
  let failed = null;
  child.on('error', (error) => {
    failed = error;
  });
  child.on('close', (code, signal) => {
    clearTimeout(timer);
    const status = failed ? 127 : (code ?? 128 + (os.constants.signals[signal] ?? 0));
    const errors = failed ? [Buffer.from(String(failed))] : err;
    answer({
      status,
      out: Buffer.concat(out).toString('hex'),
      err: Buffer.concat(errors).toString('hex'),
    });
  });
}

const server = net.createServer((socket) => {
  let received = Buffer.alloc(0);
  socket.on('error', () => {});
  socket.on('data', (chunk) => {
    received = Buffer.concat([received, chunk]);
    const end = received.indexOf(10);
    if (end < 0) return;
    socket.removeAllListeners('data');
    let request;
    try {
      request = JSON.parse(received.subarray(0, end).toString('utf8'));
    } catch {
      socket.destroy();
      return;
    }
    if (request.token !== token || !Array.isArray(request.argv) || request.argv.length === 0) {
      socket.destroy();
      return;
    }
    run(request, (response) => socket.end(JSON.stringify(response) + '\n'));
  });
});

server.listen(0, '127.0.0.1', () => {
  const [command, ...args] = process.argv.slice(2);
  const env = { ...process.env, ORVANE_HOST_RUNNER: `${server.address().port}:${token}` };
  const child = spawn(command, args, { stdio: 'inherit', env });
  child.on('error', (error) => {
    console.error(`host-runner: cannot start ${command}: ${error.message}`);
    process.exit(127);
  });
  child.on('close', (code, signal) => {
    server.close();
    process.exit(code ?? 128 + (os.constants.signals[signal] ?? 0));
  });
});
