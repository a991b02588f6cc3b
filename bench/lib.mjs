// What the start-up benchmarks share: the DevTools client, re-running under Xvfb, options,
// timing a program's start to a moment its page reports, and the median.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export { freePort } from '../tests/e2e/lib/client.mjs';
export const CDP = createRequire(path.join(top, 'tests/package.json'))('chrome-remote-interface');

// Without a display, runs this script again under xvfb-run and exits with its status; `marker`
// names the variable that tells the second run it already has one.
export function runUnderXvfbIfNeeded(marker) {
  if (process.env.DISPLAY || process.env[marker]) return;
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, [marker]: '1' } });
  process.exit(r.status ?? 1);
}

// `--name value` from the command line, else `fallback`.
export function option(name, fallback) {
  const args = process.argv.slice(2);
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The environment of a client started with `home` as its home and data folder, its DevTools
// protocol on `port`.
export function clientEnv(home, port) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
}

// Connects to the first page target on `port` whose url starts with `urlPrefix`, polling every
// `everyMs` until `deadline` (a Date.now() value); `exited()` tells that the program has ended.
export async function connectToPage({ port, urlPrefix, deadline, exited, what, everyMs = 10 }) {
  for (;;) {
    if (exited()) throw new Error(`${what} exited early`);
    if (Date.now() > deadline) throw new Error(`${what}: no page before the time limit`);
    try {
      const target = (await CDP.List({ host: '127.0.0.1', port }))
        .find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
      if (target) return await CDP({ host: '127.0.0.1', port, target });
    } catch {}
    await sleep(everyMs);
  }
}

// Starts `cmd`, connects to its page target whose url starts with `urlPrefix`, and polls
// `probe(cdp)` every `everyMs` until it answers a time (Date.now() scale); answers that time less
// the spawn's. The program is killed afterwards, whatever happened.
export async function timeStart({ cmd, argv = [], env, port, urlPrefix, limitMs, probe, what, everyMs = 10 }) {
  const started = Date.now();
  const child = spawn(cmd, argv, { env, detached: true, stdio: 'ignore' });
  let exited = false;
  child.once('exit', () => { exited = true; });
  try {
    const deadline = started + limitMs;
    const cdp = await connectToPage({ port, urlPrefix, deadline, exited: () => exited, what, everyMs });
    try {
      for (;;) {
        const at = await probe(cdp);
        if (at) return at - started;
        if (Date.now() > deadline) throw new Error(`${what}: no answer within ${limitMs} ms`);
        await sleep(everyMs);
      }
    } finally {
      await cdp.close().catch(() => {});
    }
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
    if (!exited) await new Promise((r) => child.once('exit', r));
  }
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
