// Building the front end into a temporary folder and serving it on loopback, for the browser tests.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createFakeBridge } from '../../frontend/src/test/fake-bridge.js';

export const TOP = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const FRONTEND = join(TOP, 'frontend');
export const ARTIFACTS = join(TOP, 'tests', 'artifacts');
export const TEST_WEB_ORIGIN = 'http://www.ostrel-b.localhost:18765';

export function buildFrontend() {
  const outDir = mkdtempSync(join(tmpdir(), 'tarvelle-dist-'));
  const result = spawnSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: FRONTEND,
    env: { ...process.env, TARVELLE_WEB_ORIGIN: TEST_WEB_ORIGIN },
    encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`front-end build failed:\n${result.stdout}\n${result.stderr}`);
  return outDir;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Unknown paths answer the page, as the client's own asset handler does.
export function serveDist(dir) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(dir, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolveServer({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export async function loadPlaywright() {
  return import(join(FRONTEND, 'node_modules', 'playwright-core', 'index.mjs'));
}

// The unit tests' bridge stand-in, as the text of its function for a page's init script.
export function fakeBridgeSource() {
  return createFakeBridge.toString();
}
