// N uploads of one file to one route at the same time, each on its own connection. Prints the
// wall time and latencies, and exits 1 unless every answer is a 200 whose JSON equals a lone
// request's answer (elapsed time aside).
// Usage: node concurrent_posts.mjs BASE_URL ROUTE FILE N
import http from 'node:http';
import { readFileSync } from 'node:fs';

const [base, route, file, count] = process.argv.slice(2);
const body = readFileSync(file);
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });

function post() {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const request = http.request(new URL(route, base), {
      method: 'POST',
      agent,
      headers: { 'Content-Type': 'application/pdf', 'Content-Length': body.length },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({
        status: response.statusCode,
        json: Buffer.concat(chunks).toString('utf8').replace(/"elapsed_ms":[-+0-9.eE]+/, '"elapsed_ms":_'),
        ms: performance.now() - started,
      }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

const lone = await post();
const started = performance.now();
const answers = await Promise.all(Array.from({ length: Number(count) }, post));
const wall = performance.now() - started;
const same = answers.filter((a) => a.status === 200 && a.json === lone.json).length;
const latencies = answers.map((a) => a.ms).sort((a, b) => a - b);
const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))].toFixed(0);
console.log(`  answer: ${lone.json.slice(0, 300)}`);
console.log(`  status ${lone.status}; answers equal to a lone request's: ${same}/${count}`);
console.log(`  wall time ${wall.toFixed(0)} ms; latency p50 ${at(0.5)} ms, p90 ${at(0.9)} ms, max ${at(1)} ms`);
process.exit(lone.status === 200 && same === Number(count) ? 0 : 1);
