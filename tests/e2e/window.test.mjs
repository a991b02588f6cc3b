// The main window on real screens, on the real client under an X server: its first size on
// screens with less room than its configured 1180 x 760, and no page zoom by Ctrl and a real
// mouse wheel, neither of the front end nor of the workspace laid over it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { startServiceOnBuiltInPort } from './lib/service.mjs';
import { startClient, waitUntil } from './lib/client.mjs';

// The test build's service origin.
const ORIGIN = 'http://www.ostrel-b.localhost:18765';

// An X server of its own with one screen of `size` ("WxH"), for the clients started on it.
async function startScreen(size) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  server.stderr.on('data', (d) => { errors += d; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}: ${errors}`)));
  });
  return {
    display,
    async close() {
      if (server.exitCode === null && server.signalCode === null) {
        server.kill('SIGTERM');
        await once(server, 'exit');
      }
    },
  };
}

const xdotool = (args, display) =>
  execFileSync('xdotool', args, { env: { ...process.env, ...(display ? { DISPLAY: display } : {}) }, encoding: 'utf8' });

// The main window as the X server has it: position and size in device pixels.
function mainWindow(client, display) {
  const ids = xdotool(['search', '--sync', '--onlyvisible', '--pid', String(client.pid)], display)
    .trim().split('\n').filter(Boolean);
  const id = ids.find((w) => xdotool(['getwindowname', w], display).trim() === '岚序笔记');
  assert.ok(id, 'the main window');
  const geometry = xdotool(['getwindowgeometry', id], display);
  const [, x, y] = geometry.match(/Position: (-?\d+),(-?\d+)/);
  const [, width, height] = geometry.match(/Geometry: (\d+)x(\d+)/);
  return { id, x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
}

const pageSize = (page) => page.evaluate(`[innerWidth, innerHeight, devicePixelRatio].join(' ')`);

test('the first size fits the screen, never below the minimum', async (t) => {
  const cases = [
    { what: 'a screen with room to spare', screen: '1600x1000', env: {}, size: '1180 760 1', window: [1180, 760] },
    { what: 'a screen of exactly the room', screen: '1180x760', env: {}, size: '1180 760 1', window: [1180, 760] },
    { what: '1024 x 600 at 100 %', screen: '1024x600', env: {}, size: '1024 600 1', window: [1024, 600], at: [0, 0] },
    // 1280 x 720 logical pixels: the height is cut, and the window centred across.
    { what: '1920 x 1080 at 150 %', screen: '1920x1080', env: { QT_SCALE_FACTOR: '1.5' }, size: '1180 720 1.5',
      window: [1770, 1080], at: [75, 0] },
    { what: 'a screen smaller than the minimum', screen: '800x480', env: {}, size: '860 560 1', window: [860, 560], at: [0, 0] },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const screen = await startScreen(c.screen);
      let client;
      try {
        client = await startClient({ env: { DISPLAY: screen.display, ...c.env } });
        const win = mainWindow(client, screen.display);
        assert.deepEqual([win.width, win.height], c.window);
        if (c.at) assert.deepEqual([win.x, win.y], c.at);
        // The front end fills the window.
        await waitUntil(async () => (await pageSize(client)) === c.size, { what: `the page at ${c.size}` });
      } finally {
        await client?.close();
        await screen.close();
      }
    });
  }
});

// Turns the wheel over the page at (x, y) of the window, `notches` notches (in: button 4, out:
// button 5) with Ctrl held, as a user does. The page records the turns it hears; its listener
// blocks each turn until the page has run it, so the engine has acted on one turn before it
// hands over the next: once the page has heard a last turn without Ctrl, the turns before it are
// done with. The engine knows of the listener once the page has drawn a frame after it (until
// then it scrolls without the page). Turns that come while one is with the page may reach it as
// one, so each call turns one way only.
async function turnWithCtrl(page, win, [x, y], button, notches) {
  await page.evaluate(`new Promise((drawn) => {
    window.__wheels = [];
    addEventListener('wheel', (e) => __wheels.push(e.ctrlKey), { passive: false });
    requestAnimationFrame(() => requestAnimationFrame(() => drawn(true)));
  })`);
  xdotool(['mousemove', String(win.x + x), String(win.y + y)]);
  xdotool(['keydown', 'Control_L', ...Array(notches).fill(['click', button]).flat(), 'keyup', 'Control_L']);
  xdotool(['click', button]);
  let heard;
  await waitUntil(async () => (heard = await page.evaluate('__wheels')).at(-1) === false,
    { what: 'the page to hear the last turn' }).catch((e) => { throw new Error(`${e.message}: heard ${JSON.stringify(heard)}`); });
}

let service;
let client;

before(async () => {
  service = await startServiceOnBuiltInPort();
  client = await startClient();
});

after(async () => {
  await client?.close();
  await service?.close();
});

test('Ctrl and the wheel do not zoom the front end', async () => {
  const win = mainWindow(client);
  const content = `${win.width} ${win.height} 1`;
  assert.equal(await pageSize(client), content);
  for (const [button, notches, what] of [['4', 3, 'in'], ['5', 6, 'out']]) {
    await turnWithCtrl(client, win, [300, 300], button, notches);
    assert.equal(await pageSize(client), content, `${notches} notches ${what}`);
  }
});

test('Ctrl and the wheel do not zoom the workspace over the window', async () => {
  const win = mainWindow(client);
  const content = `${win.width} ${win.height} 1`;
  // Over the whole content area, as the front end's notes page lays it.
  assert.deepEqual(await client.invoke('show_notes_workspace', { rect: { x: 0, y: 0, width: win.width, height: win.height } }),
    { ok: true, value: null });
  const workspace = await client.attach((t) => t.url.startsWith(ORIGIN));
  await waitUntil(() => workspace.evaluate(`document.readyState === 'complete'`), { what: 'the workspace page' });
  assert.equal(await pageSize(workspace), content);
  for (const [button, notches, what] of [['4', 3, 'in'], ['5', 6, 'out']]) {
    await turnWithCtrl(workspace, win, [300, 300], button, notches);
    assert.equal(await pageSize(workspace), content, `${notches} notches ${what}`);
  }
  assert.deepEqual(await client.invoke('close_notes_workspace'), { ok: true, value: null });
});

test('the front end follows the window when it is resized', async () => {
  const win = mainWindow(client);
  for (const [width, height] of [[1000, 700], [860, 560], [win.width, win.height]]) {
    xdotool(['windowsize', win.id, String(width), String(height)]);
    await waitUntil(async () => (await pageSize(client)) === `${width} ${height} 1`, { what: `the page at ${width} x ${height}` });
  }
});
