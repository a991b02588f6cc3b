// scripts/run's helpers: the development server (--dev) and the service stand-in
// (--local-service) must be the program answering on their port before the client starts.
// scripts/run is run from a copy of the tree's layout whose bootstrap and build do nothing and
// whose client only records that it was started; the helpers are the real ones.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function fakeTree() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-run-'));
  fs.mkdirSync(path.join(dir, 'scripts'));
  fs.copyFileSync(path.join(top, 'scripts/run'), path.join(dir, 'scripts/run'));
  fs.chmodSync(path.join(dir, 'scripts/run'), 0o755);
  for (const name of fs.readdirSync(path.join(top, 'scripts'))) {
    // Whatever the run sources beside itself comes along; bootstrap and build do nothing.
    if (name === 'run') continue;
    const to = path.join(dir, 'scripts', name);
    if (name === 'bootstrap' || name === 'build') fs.writeFileSync(to, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    else fs.symlinkSync(path.join(top, 'scripts', name), to);
  }
  fs.symlinkSync(path.join(top, 'frontend'), path.join(dir, 'frontend'));
  // A copy: the stand-in starts only when run as itself, not through a link.
  fs.cpSync(path.join(top, 'tests/fake-service'), path.join(dir, 'tests/fake-service'), { recursive: true });
  const started = path.join(dir, 'client-started');
  for (const kind of ['dev', 'test']) {
    fs.mkdirSync(path.join(dir, 'build', kind, 'native'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'build', kind, 'native', 'tarvelle'),
      `#!/bin/sh\necho started >> '${started}'\n`, { mode: 0o755 });
  }
  return { dir, started };
}

function run(dir, arg) {
  return new Promise((resolve) => {
    // A display name keeps xvfb-run out of it: the recording client needs none.
    const child = spawn(path.join(dir, 'scripts/run'), [arg], {
      env: { ...process.env, DISPLAY: ':tarvelle-test' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 120_000);
    child.on('close', (code, signal) => { clearTimeout(timer); resolve({ code, signal, out }); });
  });
}

// Another program on the port: it answers every connection with a page of its own.
function holdPort(port) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((s) => {
      s.on('error', () => {});
      s.end('HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 16\r\n\r\n<p>not ours</p>\n');
    });
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

const modes = [
  { arg: '--dev', port: 1420, message: /run: the development server did not start/ },
  { arg: '--local-service', port: 18765, message: /run: the service stand-in did not start/ },
];

for (const { arg, port, message } of modes) {
  test(`${arg}: with port ${port} taken by another program, the run stops and no client starts`, async () => {
    const { dir, started } = fakeTree();
    const other = await holdPort(port);
    try {
      const r = await run(dir, arg);
      assert.notEqual(r.code, 0, r.out);
      assert.match(r.out, message);
      assert.equal(fs.existsSync(started), false, `the client was started:\n${r.out}`);
    } finally {
      await new Promise((resolve) => other.close(resolve));
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test(`${arg}: with port ${port} free, the client starts once its helper is ready`, async () => {
    const { dir, started } = fakeTree();
    try {
      const r = await run(dir, arg);
      assert.equal(r.code, 0, r.out);
      assert.equal(fs.readFileSync(started, 'utf8'), 'started\n');
      // The helper went with the run: its port is free again.
      const again = await holdPort(port);
      await new Promise((resolve) => again.close(resolve));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
