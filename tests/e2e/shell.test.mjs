// The shell on the real client: the main window and its page, the command bridge's admission
// of local and remote pages, events, the link opener, and the profile that outlives a run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startClient, freePort, waitUntil, MAIN_URL } from './lib/client.mjs';
import { startFakeService } from '../fake-service/server.js';

let service;
let client;
let remoteUrl;

before(async () => {
  service = await startFakeService({ port: await freePort() });
  remoteUrl = `http://127.0.0.1:${service.port}/plain/`;
  client = await startClient();
});

after(async () => {
  await client?.close();
  await service?.close();
});

async function navigateMain(url) {
  await client.main.cdp.Page.enable();
  const loaded = client.main.cdp.Page.loadEventFired();
  await client.main.cdp.Page.navigate({ url });
  await loaded;
  await waitUntil(() => client.evaluate(`document.readyState === 'complete' && location.href === ${JSON.stringify(url)}`),
    { timeoutMs: 10000, what: `the main page at ${url}` });
}

test('the main window shows the embedded front end', async () => {
  assert.equal(await client.evaluate('location.href'), MAIN_URL);
  assert.equal(await client.evaluate('document.title'), '岚序笔记');
  assert.equal(await client.evaluate('document.documentElement.lang'), 'zh-CN');
  // The module script ran: the root element holds the rendered application.
  await waitUntil(() => client.evaluate(`document.getElementById('root').childElementCount > 0`),
    { what: 'the front end to render' });
  assert.equal(await client.evaluate(`typeof window.__TARVELLE_IPC__.invoke`), 'function');
  // A secure origin of its own: local storage works there.
  assert.equal(await client.evaluate(`(localStorage.setItem('tarvelle.e2e', 'x'), localStorage.getItem('tarvelle.e2e'))`), 'x');
  assert.equal(await client.evaluate('window.isSecureContext'), true);
});

test('the native window carries the configured title, size and minimum size', () => {
  const env = { ...process.env };
  const ids = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(client.pid)], { env, encoding: 'utf8' })
    .trim().split('\n').filter(Boolean);
  const windows = ids.map((id) => ({
    id,
    name: execFileSync('xdotool', ['getwindowname', id], { env, encoding: 'utf8' }).trim(),
    geometry: execFileSync('xdotool', ['getwindowgeometry', id], { env, encoding: 'utf8' }),
    hints: execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { env, encoding: 'utf8' }),
  }));
  const main = windows.find((w) => w.name === '岚序笔记');
  assert.ok(main, `no window titled 岚序笔记 among ${JSON.stringify(windows.map((w) => w.name))}`);
  assert.match(main.geometry, /Geometry: 1180x760/);
  assert.match(main.hints, /minimum size: 860 by 560/);
});

test('commands from the front end: built-ins by the capability table, application commands by name', async () => {
  const cases = [
    { cmd: 'plugin:app|version', want: { ok: true, value: '0.1.1' } },
    { cmd: 'plugin:opener|open_path', args: { path: '/' }, want: { ok: false, error: 'Command plugin:opener|open_path not allowed by ACL' } },
    { cmd: 'plugin:window|set_size', args: {}, want: { ok: false, error: 'Command plugin:window|set_size not allowed by ACL' } },
    { cmd: 'plugin:nosuch|thing', want: { ok: false, error: 'Command plugin:nosuch|thing not allowed by ACL' } },
    { cmd: 'plugin:opener|open_url', args: { url: 'file:///etc/passwd' }, want: { ok: false, error: 'Not allowed to open url file:///etc/passwd' } },
    { cmd: 'plugin:opener|open_url', args: {}, want: { ok: false, error: 'invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key url' } },
    { cmd: 'nope', want: { ok: false, error: 'Command nope not found' } },
  ];
  for (const { cmd, args, want } of cases) {
    assert.deepEqual(await client.invoke(cmd, args), want, cmd);
  }
});

test('events reach the subscribed page until it unsubscribes', async () => {
  const first = client.waitForEvent('e2e:ping');
  assert.deepEqual(await client.invoke('plugin:event|emit', { event: 'e2e:ping', payload: { n: 1, text: '岚' } }), { ok: true, value: null });
  const ev = await first;
  assert.equal(ev.event, 'e2e:ping');
  assert.deepEqual(ev.payload, { n: 1, text: '岚' });
  assert.equal(typeof ev.id, 'number');

  // A page-side subscription of its own, removed again: no later delivery reaches it.
  const seen = await client.evaluate(`(async () => {
    const got = [];
    const bridge = window.__TARVELLE_IPC__;
    const handler = bridge.transformCallback((e) => got.push(e.payload));
    const eventId = await bridge.invoke('plugin:event|listen', { event: 'e2e:once', target: { kind: 'Any' }, handler });
    await bridge.invoke('plugin:event|emit', { event: 'e2e:once', payload: 1 });
    await new Promise((r) => setTimeout(r, 50));
    await bridge.invoke('plugin:event|unlisten', { event: 'e2e:once', eventId });
    await bridge.invoke('plugin:event|emit', { event: 'e2e:once', payload: 2 });
    await new Promise((r) => setTimeout(r, 100));
    return got;
  })()`);
  assert.deepEqual(seen, [1]);
});

test('a link that leaves nothing new on screen keeps the front end subscribed', async () => {
  const cases = [
    { what: 'a mail link without a target', href: 'mailto:someone@example.com' },
    { what: 'another origin answering 204', href: `http://www.ostrel-b.localhost:${service.port}/notifications/seen/` },
  ];
  for (const { what, href } of cases) {
    const heard = await client.evaluate(`(async () => {
      const bridge = window.__TARVELLE_IPC__;
      const got = [];
      const handler = bridge.transformCallback((e) => got.push(e.payload));
      const eventId = await bridge.invoke('plugin:event|listen', { event: 'auth:success', target: { kind: 'Any' }, handler });
      const a = document.createElement('a');
      a.href = ${JSON.stringify(href)};
      document.body.append(a);
      a.click();
      a.remove();
      await new Promise((r) => setTimeout(r, 700));
      await bridge.invoke('plugin:event|emit', { event: 'auth:success', payload: { username: 'demo' } });
      await new Promise((r) => setTimeout(r, 100));
      await bridge.invoke('plugin:event|unlisten', { event: 'auth:success', eventId });
      return got;
    })()`);
    assert.deepEqual(heard, [{ username: 'demo' }], what);
    assert.equal(await client.evaluate('location.href'), MAIN_URL, what);
  }
});

test('the link opener hands new-window links of the front end to the system handler', async () => {
  const cases = [
    { href: 'https://example.com/blank', target: '_blank', init: {}, opened: true },
    { href: 'http://example.com/ctrl', target: '', init: { ctrlKey: true }, opened: true },
    { href: 'mailto:someone@example.com', target: '', init: { shiftKey: true }, opened: true },
    { href: 'https://example.com/alt', target: '_blank', init: { altKey: true }, opened: false },
    { href: 'https://example.com/meta', target: '_blank', init: { metaKey: true }, opened: false },
    { href: 'https://example.com/middle', target: '_blank', init: { button: 1 }, opened: false },
    { href: 'ftp://example.com/file', target: '_blank', init: {}, opened: false },
    { href: 'https://example.com/plain', target: '', init: {}, opened: false },
  ];
  for (const c of cases) {
    const prevented = await client.evaluate(`(() => {
      const a = document.createElement('a');
      a.href = ${JSON.stringify(c.href)};
      a.target = ${JSON.stringify(c.target)};
      a.textContent = 'x';
      document.body.appendChild(a);
      const span = document.createElement('span');
      a.appendChild(span);
      const ev = new MouseEvent('click', { bubbles: true, cancelable: true, ...${JSON.stringify(c.init)} });
      let prevented = false;
      // Runs after the opener's listener; keeps the page from following the link.
      window.addEventListener('click', (e) => { prevented = e.defaultPrevented; e.preventDefault(); }, { once: true });
      span.dispatchEvent(ev);
      a.remove();
      return prevented;
    })()`);
    assert.equal(prevented, c.opened, `${c.href} ${JSON.stringify(c.init)}`);
  }
  // Ordered calls: once this answers, the opener calls made above have been served.
  await client.invoke('plugin:app|version');
  await waitUntil(() => client.openedUrls().length >= 3, { timeoutMs: 5000, what: 'the opened links' });
  assert.deepEqual(client.openedUrls(), [
    'https://example.com/blank',
    'http://example.com/ctrl',
    'mailto:someone@example.com',
  ]);
});

test('a call with a wrong call key is dropped unanswered and reported without the keys', async () => {
  const wrongKey = 'f'.repeat(63) + 'e';
  const answered = await client.evaluate(`(async () => {
    const transport = qt.webChannelTransport;
    const previous = transport.onmessage;
    const seen = [];
    let init;
    const ready = new Promise((r) => { init = r; });
    transport.onmessage = (m) => {
      const data = typeof m.data === 'string' ? JSON.parse(m.data) : m.data;
      if (data.id === 900001) { init(data.data); return; }
      if (data.type === 1 && Array.isArray(data.args) && data.args[0] === 900002) seen.push(data.args);
      previous(m);
    };
    transport.send(JSON.stringify({ type: 3, id: 900001 }));
    const objects = await ready;
    const method = objects.bridge.methods.find(([name]) => name === 'call')[1];
    transport.send(JSON.stringify({ type: 6, object: 'bridge', method, args: [${JSON.stringify(wrongKey)}, 'plugin:app|version', '{}', 900002], id: 900003 }));
    await window.__TARVELLE_IPC__.invoke('plugin:app|version');
    await new Promise((r) => setTimeout(r, 100));
    transport.onmessage = previous;
    return seen;
  })()`);
  assert.deepEqual(answered, []);
  await waitUntil(() => /wrong call key/.test(client.stderr()), { timeoutMs: 5000, what: 'the dropped-call line' });
  assert.ok(!client.stderr().includes(wrongKey), 'the received key is not written out');
  assert.ok(!/[0-9a-f]{32,}/.test(client.stderr()), 'no key-like text is written out');
});

test('a remote page gets the bridge but is refused every command', async () => {
  await navigateMain(remoteUrl);
  assert.equal(await client.evaluate('document.title'), 'plain');
  const cases = [
    { cmd: 'get_local_user', error: 'Command get_local_user not allowed by ACL' },
    { cmd: 'plugin:event|listen', args: { event: 'auth:success', target: { kind: 'Any' }, handler: 1 }, error: 'Command plugin:event|listen not allowed by ACL' },
    { cmd: 'plugin:app|version', error: 'Command plugin:app|version not allowed by ACL' },
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/' }, error: 'Command plugin:opener|open_url not allowed by ACL' },
  ];
  for (const { cmd, args, error } of cases) {
    assert.deepEqual(await client.invoke(cmd, args), { ok: false, error }, cmd);
  }
  // Back home, the front end is admitted again.
  await navigateMain(MAIN_URL);
  assert.deepEqual(await client.invoke('plugin:app|version'), { ok: true, value: '0.1.1' });
});

test('cookies and local storage of the shared profile survive a restart', async () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-profile-'));
  try {
    const first = await startClient({ dataHome });
    try {
      await first.evaluate(`localStorage.setItem('tarvelle.kept', 'yes')`);
      await first.main.cdp.Page.enable();
      const loaded = first.main.cdp.Page.loadEventFired();
      await first.main.cdp.Page.navigate({ url: remoteUrl });
      await loaded;
      await first.evaluate(`document.cookie = 'session=abc; path=/'; document.cookie = 'lasting=def; path=/; max-age=3600'; true`);
      assert.equal(await first.evaluate('document.cookie'), 'session=abc; lasting=def');
    } finally {
      await first.close();
    }
    assert.ok(fs.existsSync(path.join(dataHome, 'com.drovik.tarvelle', 'webview')), 'profile kept in the data folder');

    const second = await startClient({ dataHome });
    try {
      assert.equal(await second.evaluate(`localStorage.getItem('tarvelle.kept')`), 'yes');
      await second.main.cdp.Page.enable();
      const loaded = second.main.cdp.Page.loadEventFired();
      await second.main.cdp.Page.navigate({ url: remoteUrl });
      await loaded;
      const cookies = (await second.evaluate('document.cookie')).split('; ').sort();
      assert.deepEqual(cookies, ['lasting=def', 'session=abc']);
    } finally {
      await second.close();
    }
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});

test('a signal ends the client like a closed window', async () => {
  const c = await startClient();
  try {
    process.kill(c.pid, 'SIGTERM');
    assert.equal(await c.waitForExit(15000), 0);
  } finally {
    await c.close();
  }
});

test('a start without a display is reported on standard error and ends with exit code 1', async () => {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-runtime-'));
  const noDisplay = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, XDG_SESSION_TYPE: undefined, XDG_RUNTIME_DIR: undefined };
  const report = (problem) => `tarvelle startup error: 应用启动失败：\nno display to show the windows on (${problem})\n`;
  const stale = path.join(runtime, 'wayland-crashed');
  // Killed while listening, so the socket file stays behind.
  spawnSync(process.execPath, ['-e', `require('net').createServer().listen(${JSON.stringify(stale)}, () => process.kill(process.pid, 'SIGKILL'))`]);
  assert.ok(fs.statSync(stale).isSocket(), 'a socket file that nothing listens on');
  const cases = [
    { name: 'no platform named', env: { QT_QPA_PLATFORM: undefined },
      report: report('DISPLAY is not set, WAYLAND_DISPLAY is not set') },
    { name: 'the X platform named', env: { QT_QPA_PLATFORM: 'xcb' }, report: report('DISPLAY is not set') },
    { name: 'an X display that nothing serves', env: { QT_QPA_PLATFORM: 'xcb', DISPLAY: ':59999' },
      report: report('cannot connect to X display ":59999"') },
    { name: 'a Wayland name without a runtime folder', env: { QT_QPA_PLATFORM: undefined, WAYLAND_DISPLAY: 'wayland-bogus' },
      report: report('DISPLAY is not set, cannot connect to Wayland display "wayland-bogus": XDG_RUNTIME_DIR is not set') },
    { name: 'a Wayland name whose socket is not in the runtime folder',
      env: { QT_QPA_PLATFORM: 'wayland', WAYLAND_DISPLAY: 'wayland-9', XDG_RUNTIME_DIR: runtime },
      report: report(`cannot connect to Wayland display "${path.join(runtime, 'wayland-9')}": No such file or directory`) },
    // What a compositor that crashed leaves: its socket file, with nothing listening on it.
    { name: 'a Wayland socket path that nothing serves',
      env: { QT_QPA_PLATFORM: 'wayland', WAYLAND_DISPLAY: stale },
      report: report(`cannot connect to Wayland display "${stale}": Connection refused`) },
    // The platform starts, and only the first window finds that there is no screen.
    { name: 'a framebuffer platform without a framebuffer',
      env: { QT_QPA_PLATFORM: `linuxfb:fb=${path.join(runtime, 'no-fb')}`, DISPLAY: process.env.DISPLAY },
      report: 'tarvelle startup error: 应用启动失败：\n', reason: /no screens available/ },
    // Qt's own start-up failure, whatever it says.
    { name: 'a platform that does not exist', env: { QT_QPA_PLATFORM: 'bogus', DISPLAY: process.env.DISPLAY },
      report: 'tarvelle startup error: 应用启动失败：\n', reason: /platform plugin/ },
  ];
  try {
    for (const c of cases) {
      const bad = await startClient({ env: { ...noDisplay, ...c.env }, wait: false });
      try {
        assert.equal(await bad.waitForExit(20000), 1, `${c.name}\n${bad.stderr()}`);
        const at = bad.stderr().indexOf(c.report);
        assert.ok(at >= 0, `${c.name}\n${bad.stderr()}`);
        if (c.reason) assert.match(bad.stderr().slice(at + c.report.length).split('\n')[0], c.reason, c.name);
      } finally {
        await bad.close();
      }
    }
  } finally {
    fs.rmSync(runtime, { recursive: true, force: true });
  }
});
