#!/usr/bin/env node
// Cold start to the main page's load event: the client against Debian's Chromium in app mode
// opening the same front-end build from a loopback HTTP server. Every run starts with a fresh
// profile. Prints both medians and their ratio.
//
//   node bench/cold-start.mjs [--runs N] [--dist DIR]   (DIR default: build/test/dist, the test client's)
// Env: TARVELLE_BIN (default build/test/native/tarvelle), CHROMIUM (default chromium).
// Without a display it runs itself again under xvfb-run.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { clientEnv, freePort, median, option as opt, runUnderXvfbIfNeeded, timeStart, top } from './lib.mjs';

runUnderXvfbIfNeeded('COLD_START_UNDER_XVFB');

const runs = Number(opt('--runs', 7));
const dist = path.resolve(opt('--dist', path.join(top, 'build/test/dist')));
const clientBin = process.env.TARVELLE_BIN ?? path.join(top, 'build/test/native/tarvelle');
const chromium = process.env.CHROMIUM ?? 'chromium';
const startLimitMs = 60000;

if (!fs.existsSync(path.join(dist, 'index.html'))) throw new Error(`no front-end build in ${dist}`);
if (!fs.existsSync(clientBin)) throw new Error(`no client at ${clientBin}`);

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

function serveDist() {
  const server = http.createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (p.endsWith('/')) p += 'index.html';
    const file = path.join(dist, path.normalize(p));
    if (!file.startsWith(dist) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Starts `cmd`, waits for a page target whose url starts with `urlPrefix` to fire its load
// event, and answers the milliseconds from spawn to that event (the page's own clock).
function coldStart(cmd, argv, env, port, urlPrefix) {
  return timeStart({
    cmd, argv, env, port, urlPrefix, limitMs: startLimitMs, what: cmd,
    probe: async (cdp) => {
      const r = await cdp.Runtime.evaluate({
        expression: `(() => { const n = performance.getEntriesByType('navigation')[0];
                       return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0; })()`,
        returnByValue: true,
      });
      return r.result.value;
    },
  });
}

async function clientRun() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-bench-'));
  const port = await freePort();
  try {
    return await coldStart(clientBin, [], clientEnv(temp, port), port, 'tarvelle://localhost/');
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

async function chromiumRun(pageUrl) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'chromium-bench-'));
  const port = await freePort();
  try {
    return await coldStart(chromium, [
      `--app=${pageUrl}`, '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${temp}`, `--remote-debugging-port=${port}`,
    ], { ...process.env, HOME: temp }, port, pageUrl);
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

const server = await serveDist();
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
const client = [];
const browser = [];
try {
  // Interleaved, so a slow moment of the machine falls on both.
  for (let i = 0; i < runs; i++) {
    client.push(await clientRun());
    browser.push(await chromiumRun(pageUrl));
    process.stderr.write(`run ${i + 1}/${runs}: client ${client[i].toFixed(0)} ms, chromium ${browser[i].toFixed(0)} ms\n`);
  }
} finally {
  server.close();
}
const a = median(client);
const b = median(browser);
console.log(`cold start to load event, median of ${runs} runs`);
console.log(`  tarvelle          ${a.toFixed(0)} ms`);
console.log(`  chromium --app    ${b.toFixed(0)} ms`);
console.log(`  ratio (tarvelle / chromium) ${(a / b).toFixed(2)}`);
