#!/usr/bin/env node
// Cold start to the main page's load event: the client against Debian's Chromium in app mode
// opening the same front-end build from a loopback HTTP server. Every run starts with a fresh
// profile. Prints both medians and their ratio.
//
//   node bench/cold-start.mjs [--runs N] [--dist DIR]
// Env: TARVELLE_BIN (default build/test/native/tarvelle), CHROMIUM (default chromium).
// Without a display it runs itself again under xvfb-run.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..');
const require = createRequire(path.join(top, 'tests/package.json'));
const CDP = require('chrome-remote-interface');

if (!process.env.DISPLAY && !process.env.COLD_START_UNDER_XVFB) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, COLD_START_UNDER_XVFB: '1' } });
  process.exit(r.status ?? 1);
}

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const runs = Number(opt('--runs', 7));
const dist = path.resolve(opt('--dist', path.join(top, 'dist')));
const clientBin = process.env.TARVELLE_BIN ?? path.join(top, 'build/test/native/tarvelle');
const chromium = process.env.CHROMIUM ?? 'chromium';
const startLimitMs = 60000;

if (!fs.existsSync(path.join(dist, 'index.html'))) throw new Error(`no front-end build in ${dist}`);
if (!fs.existsSync(clientBin)) throw new Error(`no client at ${clientBin}`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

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
async function coldStart(cmd, argv, env, port, urlPrefix) {
  const started = Date.now();
  const child = spawn(cmd, argv, { env, detached: true, stdio: 'ignore' });
  let exited = false;
  child.once('exit', () => { exited = true; });
  try {
    const end = started + startLimitMs;
    let cdp;
    while (!cdp) {
      if (exited) throw new Error(`${cmd} exited early`);
      if (Date.now() > end) throw new Error(`${cmd}: no page within ${startLimitMs} ms`);
      try {
        const target = (await CDP.List({ host: '127.0.0.1', port })).find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
        if (target) cdp = await CDP({ host: '127.0.0.1', port, target });
      } catch {}
      if (!cdp) await sleep(10);
    }
    try {
      for (;;) {
        const r = await cdp.Runtime.evaluate({
          expression: `(() => { const n = performance.getEntriesByType('navigation')[0];
                         return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0; })()`,
          returnByValue: true,
        });
        if (r.result.value > 0) return r.result.value - started;
        if (Date.now() > end) throw new Error(`${cmd}: no load event within ${startLimitMs} ms`);
        await sleep(10);
      }
    } finally {
      await cdp.close().catch(() => {});
    }
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
    if (!exited) await new Promise((r) => child.once('exit', r));
  }
}

async function clientRun() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-bench-'));
  const port = await freePort();
  try {
    return await coldStart(clientBin, [], {
      ...process.env,
      HOME: temp,
      XDG_DATA_HOME: path.join(temp, 'data'),
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    }, port, 'tarvelle://localhost/');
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

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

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
