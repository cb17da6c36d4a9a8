// Mixed jobs on a running dashboard: the same jobs (compress, extract, tables and info of corpus
// files) run back to back, then all at once while a client asks for GET / again and again.
// Prints the total time of each run and their ratio, the throughput, the p50/p99 latency of each
// kind of job and of GET /, and the server's peak resident memory, the most threads seen and the
// most at engine work at once (named "engine job" and "engine worker" by the server; an upper
// bound of the shares of the worker budget held, which the budget bounds).
// Exits 1 when an answer is not a 200 or differs from the one the same job got alone.
// Usage: node dashboard_mixed.mjs BASE_URL SERVER_PID JOBS FILE...
import http from 'node:http';
import os from 'node:os';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';

const [base, pid, count, ...files] = process.argv.slice(2);
const routes = ['/api/compress', '/api/extract', '/api/tables', '/api/info'];
const bodies = files.map((file) => readFileSync(file));
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });

// Job k: route k % 4 on file (k / 4) % files, so that every kind meets every file.
const jobs = Array.from({ length: Number(count) }, (_, k) => ({
  route: routes[k % routes.length],
  file: Math.floor(k / routes.length) % files.length,
}));

function request(method, path, body) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const req = http.request(new URL(path, base), {
      method,
      agent,
      headers: body ? { 'Content-Type': 'application/pdf', 'Content-Length': body.length } : {},
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({
        status: response.statusCode,
        text: Buffer.concat(chunks).toString('utf8')
          .replace(/"elapsed_ms":[-+0-9.eE]+/g, '"elapsed_ms":_')
          .replace(/"(file_name|source_file|download[a-z_]*|output[a-z_]*)":"[^"]*"/g, '"$1":_'),
        ms: performance.now() - started,
      }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const run = (job) => request('POST', job.route, bodies[job.file]);

function status() {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)[1]);
  return { threads: field('Threads'), hwm: field('VmHWM') };
}

// The server's threads at engine work now: pool threads holding a job's share of the worker
// budget, and the extra threads the budget granted.
function atWork() {
  let count = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
      if (name === 'engine job' || name === 'engine worker') ++count;
    } catch { /* the thread ended */ }
  }
  return count;
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const ms = (v) => `${v.toFixed(0)} ms`;

// Back to back: each job alone, with every processor for its own workers.
const idle = status();
const alone = [];
let started = performance.now();
for (const job of jobs) alone.push(await run(job));
const sequential = performance.now() - started;
const afterAlone = status();
// The peak resident memory starts again from here (root only; otherwise it covers both runs).
let peakReset = true;
try { writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { peakReset = false; }

// All at once, GET / asked one after another meanwhile, the server's threads sampled.
let most = idle.threads;
let mostAtWork = 0;
const sampler = setInterval(() => {
  most = Math.max(most, status().threads);
  mostAtWork = Math.max(mostAtWork, atWork());
}, 5);
let loading = true;
const pageTimes = [];
const pages = (async () => {
  while (loading) {
    const answer = await request('GET', '/');
    if (answer.status !== 200) throw new Error(`GET / answered ${answer.status}`);
    pageTimes.push(answer.ms);
  }
})();
started = performance.now();
const together = await Promise.all(jobs.map(run));
const concurrent = performance.now() - started;
loading = false;
await pages;
clearInterval(sampler);
const after = status();

let failed = 0;
together.forEach((answer, k) => {
  if (answer.status !== 200 || alone[k].status !== 200 || answer.text !== alone[k].text) {
    ++failed;
    console.log(`  job ${k} (${jobs[k].route} ${files[jobs[k].file]}): status ${answer.status}, ` +
                `${answer.text.slice(0, 200)}`);
  }
});

console.log(`processors: ${os.availableParallelism()} (the worker budget); ` +
            `load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log(`jobs: ${jobs.length} (${routes.join(', ')} over ${files.length} files)`);
console.log(`back to back: ${ms(sequential)}; all at once: ${ms(concurrent)}; ` +
            `ratio ${(concurrent / sequential).toFixed(2)}; ` +
            `throughput ${(jobs.length / (concurrent / 1000)).toFixed(1)} jobs/s`);
console.log('latency all at once (alone):');
for (const route of routes) {
  const at = jobs.map((job, k) => (job.route === route ? k : -1)).filter((k) => k >= 0);
  const lat = at.map((k) => together[k].ms);
  const lone = at.map((k) => alone[k].ms);
  console.log(`  ${route.padEnd(14)} p50 ${ms(quantile(lat, 0.5))}, p99 ${ms(quantile(lat, 0.99))}` +
              `  (${ms(quantile(lone, 0.5))}, ${ms(quantile(lone, 0.99))})`);
}
console.log(`  GET /          p50 ${ms(quantile(pageTimes, 0.5))}, ` +
            `p99 ${ms(quantile(pageTimes, 0.99))} over ${pageTimes.length} requests`);
console.log(`server threads: ${idle.threads} idle, at most ${most} under load, ` +
            `at most ${mostAtWork} at engine work at once (budget ${os.availableParallelism()}; ` +
            'an upper bound: threads are read one by one, and a crew\'s calling thread keeps its ' +
            'name while it waits for its threads with its share given up)');
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
console.log(`server peak RSS (VmHWM): ${mib(afterAlone.hwm)} back to back, ` +
            `${mib(after.hwm)} ${peakReset ? 'all at once' : 'over both runs'} ` +
            `(${mib(idle.hwm)} before the jobs)`);
console.log(`answers differing from the job's own alone: ${failed}`);
process.exit(failed === 0 ? 0 : 1);
