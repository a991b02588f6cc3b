// One running copy per data folder: a second start on the same folder brings the first copy's
// window forward and ends, opening neither the store, the keyring nor the web profile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startClient, waitUntil } from './lib/client.mjs';

const X = !process.env.DISPLAY && 'needs an X display';
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

const broughtForward = (dataDir) =>
  `tarvelle: the client is already running on the data folder ${dataDir}; its window was brought to the front\n`;
const unanswered = (dataDir) =>
  `tarvelle: the client is already running on the data folder ${dataDir}, but it did not answer ` +
  '(it may still be starting up or repairing its store); nothing was opened\n';

function withDataHome(tag, body) {
  return async () => {
    const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), `tarvelle-${tag}-`));
    try {
      await body(dataHome);
    } finally {
      fs.rmSync(dataHome, { recursive: true, force: true });
    }
  };
}

// Everything a process and its children have open, read from /proc until it ends: what a second
// start opened, however briefly it lived.
function watchOpenFiles(pid) {
  const seen = new Set();
  const children = new Set();
  let running = true;
  const look = () => {
    try {
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
        try { seen.add(fs.readlinkSync(`/proc/${pid}/fd/${fd}`)); } catch {}
      }
      for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        for (const child of fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean)) {
          children.add(child);
        }
      }
    } catch {
      running = false;
    }
  };
  const timer = setInterval(look, 5);
  look();
  return {
    stop() { clearInterval(timer); look(); return { files: [...seen], children: [...children], running }; },
  };
}

function mainWindowOf(pid) {
  const ids = xdotool('search', '--sync', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
  const id = ids.find((w) => xdotool('getwindowname', w) === '岚序笔记');
  assert.ok(id, 'the main window');
  return id;
}

// The windows among `ids` from the bottom of the stack to its top. Without a window manager the
// top-level windows are the root's children, which xwininfo lists from the top down.
function stacking(ids) {
  const listed = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
    .split('\n').map((line) => line.match(/^\s+(0x[0-9a-f]+) /)?.[1]).filter(Boolean).map((hex) => String(parseInt(hex, 16)));
  return listed.filter((id) => ids.includes(id)).reverse();
}

// A second start on the folder: its exit code, its standard error, and what it had open.
async function secondStart(dataHome) {
  const second = await startClient({ dataHome, wait: false });
  const watch = watchOpenFiles(second.pid);
  try {
    const code = await second.waitForExit(10000);
    return { code, stderr: second.stderr(), ...watch.stop() };
  } finally {
    watch.stop();
    await second.close();
  }
}

// What of the data folder a second start may open: the lock it tried, and the folder itself to
// reach the socket.
function assertOpenedNothing(start, dataDir) {
  const mine = start.files.filter((f) => f.startsWith(dataDir));
  assert.deepEqual(mine.filter((f) => f !== path.join(dataDir, 'instance.lock') && f !== dataDir), [],
    'the second start opened the store, the keyring file or the web profile');
  assert.deepEqual(start.children, [], 'the second start started the web engine');
}

test('a second start brings the first copy\'s window to the front and ends; the first keeps its web storage', { skip: X },
  withDataHome('instance', async (dataHome) => {
    const first = await startClient({ dataHome, env: { TARVELLE_OIDC_CLIENT_ID: 'desktop-e2e' } });
    try {
      const main = mainWindowOf(first.pid);
      // The main window is behind the provider's sign-in window (the sign-in waits unanswered: no
      // provider runs here).
      first.invoke('sync_idp_profile').catch(() => {});
      // A top-level window of its own: the engine's windows inside a view are visible too.
      const signIn = await waitUntil(() => {
        const visible = xdotool('search', '--onlyvisible', '--pid', String(first.pid)).split('\n');
        return stacking(visible).find((w) => w !== main);
      }, { what: 'the sign-in window' });
      assert.deepEqual(stacking([main, signIn]), [main, signIn], 'the sign-in window is in front');

      const second = await secondStart(dataHome);
      assert.equal(second.code, 0, second.stderr);
      assert.ok(second.stderr.endsWith(broughtForward(first.dataDir)), second.stderr);
      assertOpenedNothing(second, first.dataDir);

      // In front and shown. (Without a window manager, as here, the engine's windows never take
      // the X input focus, the sign-in window's neither; the head-less shell tests see the
      // activation.)
      await waitUntil(() => stacking([main, signIn])[1] === main, { what: 'the main window in front' });
      assert.ok(xdotool('search', '--onlyvisible', '--pid', String(first.pid)).split('\n').includes(main));

      await first.evaluate(`localStorage.setItem('tarvelle.e2e.after', 'kept')`);
    } finally {
      await first.close();
    }
    const again = await startClient({ dataHome });
    try {
      assert.equal(await again.evaluate(`localStorage.getItem('tarvelle.e2e.after')`), 'kept');
    } finally {
      await again.close();
    }
  }));

test('a killed copy does not stop the next start, which answers the one after it', { skip: X },
  withDataHome('killed', async (dataHome) => {
    const killed = await startClient({ dataHome });
    const socket = path.join(killed.dataDir, 'instance.sock');
    try {
      assert.ok(fs.statSync(socket).isSocket());
      process.kill(killed.pid, 'SIGKILL');
      await killed.waitForExit(10000);
    } finally {
      await killed.close();
    }
    assert.ok(fs.statSync(socket).isSocket(), 'the killed copy left its socket behind');

    const next = await startClient({ dataHome });
    try {
      assert.equal((await next.invoke('get_local_user', {})).ok, true);
      const second = await secondStart(dataHome);
      assert.equal(second.code, 0, second.stderr);
      assert.ok(second.stderr.endsWith(broughtForward(next.dataDir)), second.stderr);
    } finally {
      await next.close();
    }
  }));

test('a second start while the first is still repairing its store ends without touching it', { skip: X },
  withDataHome('repairing', async (dataHome) => {
    const dataDir = path.join(dataHome, 'com.drovik.tarvelle');
    fs.mkdirSync(dataDir, { recursive: true });
    // Holding the repair lock keeps the first copy in its repair for as long as the test needs.
    // In a group of its own: the lock is held by the command flock runs as well.
    const holder = spawn('flock', [path.join(dataDir, 'repair.lock'), 'sleep', '600'], { stdio: 'ignore', detached: true });
    const release = () => { try { process.kill(-holder.pid, 'SIGKILL'); } catch {} };
    await waitUntil(() => fs.existsSync(path.join(dataDir, 'repair.lock')), { what: 'the repair lock' });
    const first = await startClient({ dataHome, wait: false });
    try {
      await waitUntil(() => fs.readdirSync(`/proc/${first.pid}/fd`).some((fd) => {
        try { return fs.readlinkSync(`/proc/${first.pid}/fd/${fd}`) === path.join(dataDir, 'repair.lock'); } catch { return false; }
      }), { timeoutMs: 30000, what: 'the first copy to wait for the repair lock' });

      const second = await secondStart(dataHome);
      assert.equal(second.code, 0, second.stderr);
      assert.ok(second.stderr.endsWith(unanswered(dataDir)), second.stderr);
      assertOpenedNothing(second, dataDir);

      release();
      const page = await first.attach((t) => t.url.startsWith('tarvelle://localhost/'), { timeoutMs: 30000 });
      await waitUntil(() => page.evaluate(`typeof window.__TARVELLE_IPC__ === 'object'`), { what: 'the first copy\'s page' });
      assert.equal((await page.invoke('get_local_user', {})).ok, true, 'the first copy goes on once its repair is done');
    } finally {
      release();
      await first.close();
    }
  }));
