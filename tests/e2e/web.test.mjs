// The service's pages in child web views of the main window, on the real client against the
// service stand-in: login through the service's form, the device tokens it reports, the session
// probe, logout, and the workspace view with its navigation rules.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServiceOnBuiltInPort } from './lib/service.mjs';
import { startClient, waitUntil } from './lib/client.mjs';

// The test build's service origin (one loopback port for every *.localhost host).
const ORIGIN = 'http://www.ostrel-b.localhost:18765';
const APP_URL = `${ORIGIN}/app/`;
const LOGIN_URL = `${ORIGIN}/account/login/`;
const EVENTS = ['auth:success', 'auth:device-tokens', 'auth:workspace-ready', 'auth:error', 'auth:logged-out', 'desk:go-home'];
const SIGNED_OUT = { authenticated: false, username: null };
const SIGNED_IN = { authenticated: true, username: null };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The origin's port is built in; another run may hold it for a while.
let service;
let client;

async function setModes(modes) {
  Object.assign(service.app.state.modes, modes);
}

// Every event of interest delivered to the main page, in arrival order.
async function recordEvents() {
  await client.evaluate(`(async () => {
    window.__webEvents = [];
    for (const name of ${JSON.stringify(EVENTS)}) {
      const handler = window.__TARVELLE_IPC__.transformCallback((ev) => {
        window.__webEvents.push({ event: ev.event, payload: ev.payload });
      });
      await window.__TARVELLE_IPC__.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler });
    }
    return true;
  })()`);
}
const events = () => client.evaluate('window.__webEvents');
const clearEvents = () => client.evaluate('(window.__webEvents.length = 0, true)');
const eventNames = async () => (await events()).map((e) => e.event);
const waitForEvents = (test, what) =>
  waitUntil(async () => { const got = await events(); return test(got) ? got : null; }, { timeoutMs: 15000, what });

async function invokeOk(cmd, args) {
  const answer = await client.invoke(cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

const pageTargets = async (prefix) => (await client.targets()).filter((t) => t.url.startsWith(prefix));

// One view at `prefix`, and still there a moment later: a refused navigation that the engine
// had already shown is undone by loading the page again, after the refusal was reported.
async function settledAt(prefix, what) {
  let seen = 0;
  await waitUntil(async () => {
    seen = (await pageTargets(prefix)).length === 1 ? seen + 1 : 0;
    return seen >= 5;
  }, { intervalMs: 200, what })
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await client.targets())}`); });
}

function sqlite(query) {
  const db = path.join(client.dataDir, 'tarvelle.sqlite');
  return JSON.parse(execFileSync('sqlite3', ['-json', db, query], { encoding: 'utf8' }) || '[]');
}

// A screenshot of the whole Xvfb screen (child web views are separate native surfaces).
async function screenshot(name) {
  const dir = process.env.TARVELLE_SCREENSHOTS;
  if (!dir || !process.env.DISPLAY) return;
  fs.mkdirSync(dir, { recursive: true });
  await sleep(800);  // let the compositor paint the child view
  try {
    execFileSync('import', ['-window', 'root', path.join(dir, `${name}.png`)]);
  } catch {
    // screenshots are for people looking at the run; a failure is no test failure
  }
}

// Navigations a service page can start without asking the engine's request hook first.
const UNROUTED = [
  { what: 'about:blank by location', script: `location.assign('about:blank')`, target: 'about:blank' },
  {
    what: 'about:blank by a link',
    script: `(() => { const a = document.createElement('a'); a.href = 'about:blank'; document.body.append(a); a.click(); })()`,
    target: 'about:blank',
  },
  {
    what: 'a blob: URL',
    script: `location.assign(URL.createObjectURL(new Blob(['<title>blob</title>'], { type: 'text/html' })))`,
    target: 'blob:',
  },
];

// Follows a link of the page to a service address that answers 204: nothing new to show.
const SEEN_PATH = '/notifications/seen/';
async function followEmptyLink(page) {
  service.app.state.requests.length = 0;
  await page.evaluate(`(() => {
    const a = document.createElement('a');
    a.href = ${JSON.stringify(SEEN_PATH)};
    document.body.append(a);
    a.click();
    return true;
  })()`);
  await waitUntil(() => service.app.state.requests.some((r) => r.path === SEEN_PATH), { what: 'the link to be followed' });
  await sleep(300);
}

// The one child view, wherever its page is.
const attachChildView = () => client.attach((t) => !t.url.startsWith('tarvelle://'));

// The main window's position on the screen, from the window system.
function mainWindowPosition() {
  const ids = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(client.pid)], { encoding: 'utf8' })
    .trim().split('\n').filter(Boolean);
  const main = ids.find((id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim() === '岚序笔记');
  assert.ok(main, 'the main window');
  const geometry = execFileSync('xdotool', ['getwindowgeometry', main], { encoding: 'utf8' });
  const [, x, y] = geometry.match(/Position: (-?\d+),(-?\d+)/);
  return [Number(x), Number(y)];
}

async function attachLoginView() {
  const page = await client.attach((t) => t.url.startsWith(LOGIN_URL));
  await waitUntil(() => page.evaluate(`document.readyState === 'complete' && !!document.getElementById('login-form')`),
    { what: 'the login form' });
  return page;
}

async function signIn() {
  const page = await attachLoginView();
  await page.evaluate(`(() => {
    document.getElementById('username').value = 'demo';
    document.getElementById('password').value = 'demo-pass';
    document.getElementById('login-form').submit();
    return true;
  })()`);
  return page;
}

before(async () => {
  service = await startServiceOnBuiltInPort();
  client = await startClient();
  await recordEvents();
});

after(async () => {
  await client?.close();
  await service?.close();
});

describe('login, session probe and logout', () => {
  test('the probe answers signed out before any login', async () => {
    assert.deepEqual(await invokeOk('check_session'), SIGNED_OUT);
    assert.deepEqual(await pageTargets(ORIGIN), [], 'the probe view is gone');
  });

  test('the login view keeps to the service hosts', async () => {
    assert.equal(await invokeOk('open_login_window'), null);
    const page = await attachLoginView();
    await screenshot('login-over-main');
    const outside = 'http://localhost:18765/app/';
    await page.evaluate(`(location.assign(${JSON.stringify(outside)}), true)`);
    const got = await waitForEvents((e) => e.some((x) => x.event === 'auth:error'), 'auth:error');
    assert.deepEqual(got, [{ event: 'auth:error', payload: `已阻止导航到非白名单域名: ${outside}` }]);
    await sleep(300);
    assert.ok(await page.evaluate(`location.href.startsWith(${JSON.stringify(LOGIN_URL)})`), 'still on the login page');
    await clearEvents();
  });

  test('the login view lets through a service address with escapes in its query', async () => {
    const page = await attachLoginView();
    const odd = `${LOGIN_URL}?next=%2Fapp%2F&note=a%20b`;
    await page.evaluate(`(location.assign(${JSON.stringify(odd)}), true)`);
    await waitUntil(async () => (await pageTargets(odd)).length === 1, { what: 'the login view at the odd address' });
    await sleep(300);
    assert.deepEqual(await events(), []);
  });

  for (const { what, script, target } of UNROUTED) {
    test(`the login view refuses ${what} and reports it`, async () => {
      const page = await attachLoginView();
      await clearEvents();
      await page.evaluate(`(${script}, true)`);
      const got = await waitForEvents((e) => e.some((x) => x.event === 'auth:error'), 'auth:error');
      assert.equal(got.length, 1, JSON.stringify(got));
      assert.ok(got[0].payload.startsWith(`已阻止导航到非白名单域名: ${target}`), got[0].payload);
      await settledAt(LOGIN_URL, 'the login page back');
      assert.deepEqual((await client.targets()).filter((t) => t.url.startsWith(target)), []);
      await clearEvents();
    });
  }

  test('after a link that shows nothing, a refused about:blank leaves the login view on its page', async () => {
    const page = await attachLoginView();
    await clearEvents();
    await followEmptyLink(page);
    await page.evaluate(`(location.assign('about:blank'), true)`);
    await waitForEvents((e) => e.some((x) => x.event === 'auth:error'), 'auth:error');
    await settledAt(LOGIN_URL, 'the login page back');
    assert.deepEqual(await events(), [{ event: 'auth:error', payload: '已阻止导航到非白名单域名: about:blank' }]);
    await clearEvents();
  });

  // The refused page's entry is not stepped on again: back from the second page is the login page.
  test('after a second service page, a refused about:blank leaves the history as it was', async () => {
    const page = await attachLoginView();
    await clearEvents();
    const second = `${ORIGIN}/plain/`;
    await page.evaluate(`(() => { const a = document.createElement('a'); a.href = '/plain/'; document.body.append(a); a.click(); return true; })()`);
    await settledAt(second, 'the second page');
    await waitUntil(() => page.evaluate(`document.readyState === 'complete' && location.pathname === '/plain/'`),
      { what: 'the second page loaded' });
    await page.evaluate(`(${UNROUTED[1].script}, true)`);
    await waitForEvents((e) => e.some((x) => x.event === 'auth:error'), 'auth:error');
    await settledAt(second, 'the second page back');
    // The undo rebuilds the view's history in new engine contents: the page is a new target.
    const shown = await client.attach((t) => t.url.startsWith(second));
    await shown.evaluate('(history.back(), true)');
    await settledAt(LOGIN_URL, 'the login page, one step back');
    await waitUntil(() => shown.evaluate(`document.readyState === 'complete' && !!document.getElementById('login-form')`),
      { what: 'the login form' });
    assert.deepEqual(await events(), [{ event: 'auth:error', payload: '已阻止导航到非白名单域名: about:blank' }]);
    await clearEvents();
  });

  test('a login page that redirects off the service, then about:blank: each is refused and reported once', async () => {
    const outside = 'https://accounts.example.com/signin';
    await setModes({ webLoginRedirect: outside });
    try {
      await clearEvents();
      service.app.state.requests.length = 0;
      assert.equal(await invokeOk('open_login_window'), null);
      await waitForEvents((e) => e.some((x) => x.event === 'auth:error'), 'the redirect refused');
      await waitUntil(async () => (await client.targets()).filter((t) => !t.url.startsWith('tarvelle://')).length === 1,
        { what: 'the earlier login view to close' });
      const view = await attachChildView();
      await view.evaluate(`(location.assign('about:blank'), true)`);
      await waitForEvents((e) => e.length >= 2, 'about:blank refused');
      await sleep(1500);
      assert.deepEqual(await events(), [
        { event: 'auth:error', payload: `已阻止导航到非白名单域名: ${outside}` },
        { event: 'auth:error', payload: '已阻止导航到非白名单域名: about:blank' },
      ]);
      assert.equal(service.app.state.requests.filter((r) => r.path === '/account/login/').length, 1, 'asked for once');
    } finally {
      await setModes({ webLoginRedirect: undefined });
      await clearEvents();
    }
  });

  test('a full login reports the user and the device and stores protected tokens', async () => {
    // A second open starts over with a fresh view.
    assert.equal(await invokeOk('open_login_window'), null);
    await signIn();
    const got = await waitForEvents((e) => e.some((x) => x.event === 'auth:workspace-ready'), 'auth:workspace-ready');
    const issued = [...service.app.state.web.devices.entries()];
    assert.equal(issued.length, 1, 'one device registration');
    const [accessToken, device] = issued[0];
    const report = { device_id: device.device_id, access_token: accessToken, refresh_token: device.refresh_token,
      expires_in: 7200, device_name: '岚序笔记桌面端' };
    assert.deepEqual(got, [
      { event: 'auth:success', payload: { username: 'demo' } },
      { event: 'auth:device-tokens', payload: report },
      { event: 'auth:workspace-ready', payload: null },
    ]);
    // The registration carried the page's CSRF token and the device name.
    const registration = service.app.state.web.registrations[0];
    assert.equal(registration.body.device_name, '岚序笔记桌面端');
    assert.ok(registration.body.device_id, 'a browser-side device id');
    await waitUntil(async () => (await pageTargets(ORIGIN)).length === 0, { what: 'the login view to close' });

    const [row] = sqlite('SELECT device_id, access_token, refresh_token, access_expires_at FROM sync_tokens');
    assert.equal(row.device_id, device.device_id);
    assert.ok(row.access_token.startsWith('tvp1:'), 'the access token is protected at rest');
    assert.ok(row.refresh_token.startsWith('tvp1:'), 'the refresh token is protected at rest');
    assert.ok(!row.access_token.includes(accessToken) && !row.refresh_token.includes(device.refresh_token));
    const expiresIn = (Date.parse(row.access_expires_at) - Date.now()) / 1000;
    assert.ok(expiresIn > 7100 && expiresIn <= 7170, `expiry ${row.access_expires_at}`);
    const [user] = sqlite('SELECT cloud_linked, sync_enabled FROM local_user');
    assert.deepEqual(user, { cloud_linked: 1, sync_enabled: 1 });
  });

  test('the probe answers signed in after the login', async () => {
    assert.deepEqual(await invokeOk('check_session'), SIGNED_IN);
    await waitUntil(async () => (await pageTargets(ORIGIN)).length === 0, { what: 'the probe view to close' });
  });

  test('a logout that lands on the workspace fires nothing and stays open', async () => {
    await clearEvents();
    await setModes({ webLogout: 'workspace' });
    try {
      assert.equal(await invokeOk('open_logout_window'), null);
      await waitUntil(async () => (await pageTargets(APP_URL)).length === 1, { what: 'the logout view at the workspace' });
      await sleep(500);
      assert.deepEqual(await eventNames(), []);
    } finally {
      await setModes({ webLogout: undefined });
    }
  });

  test('logout fires auth:logged-out once and the probe then answers signed out', async () => {
    assert.equal(await invokeOk('open_logout_window'), null);
    await waitForEvents((e) => e.some((x) => x.event === 'auth:logged-out'), 'auth:logged-out');
    await waitUntil(async () => (await pageTargets(ORIGIN)).length === 0, { what: 'the logout view to close' });
    await sleep(500);
    assert.deepEqual(await events(), [{ event: 'auth:logged-out', payload: null }]);
    assert.deepEqual(await invokeOk('check_session'), SIGNED_OUT);
  });
});

describe('the workspace view', () => {
  let page;

  before(async () => {
    await service.app.state.web.devices.clear();
    assert.equal(await invokeOk('open_login_window'), null);
    await signIn();
    await waitForEvents((e) => e.some((x) => x.event === 'auth:workspace-ready'), 'the login to complete');
    await clearEvents();
  });

  test('is placed at the sent rectangle', async () => {
    assert.equal(await invokeOk('show_notes_workspace', { rect: { x: 40, y: 60, width: 640, height: 400 } }), null);
    page = await client.attach((t) => t.url === APP_URL);
    await waitUntil(() => page.evaluate(`document.readyState === 'complete' && !!document.querySelector('a.ws-user')`),
      { what: 'the workspace page' });
    assert.deepEqual(await page.evaluate('[innerWidth, innerHeight]'), [640, 400]);
    await screenshot('workspace');
    // The engine gives every view the window's screen origin, so the view's place is found by a
    // real click: 15 px right of and below (40, 60) in the main window lands at (15, 15) in the view.
    await page.evaluate(`(window.__clicks = [], addEventListener('mousedown', (e) => __clicks.push([e.clientX, e.clientY]), true), true)`);
    const [wx, wy] = mainWindowPosition();
    execFileSync('xdotool', ['mousemove', String(wx + 55), String(wy + 75), 'click', '1']);
    assert.deepEqual(await waitUntil(() => page.evaluate('__clicks.length && __clicks'), { what: 'the click in the view' }),
      [[15, 15]]);

    // Moved rather than re-created.
    assert.equal(await invokeOk('show_notes_workspace', { rect: [0, 0, 100, 700] }), null);
    await waitUntil(async () => JSON.stringify(await page.evaluate('[innerWidth, innerHeight]')) === '[120,700]',
      { what: 'the view to be resized' });
    assert.equal((await pageTargets(APP_URL)).length, 1);
  });

  test('refuses a wrong rectangle with the argument error', async () => {
    const answer = await client.invoke('show_notes_workspace', { rect: [1, 2, 3] });
    assert.deepEqual(answer, {
      ok: false,
      error: 'invalid args `rect` for command `show_notes_workspace`: invalid length 3, expected struct RectPayload with 4 elements',
    });
  });

  test('its home link sends the user home and stays on the page', async () => {
    await page.evaluate(`(document.querySelector('a.ws-user strong').click(), true)`);
    await waitForEvents((e) => e.some((x) => x.event === 'desk:go-home'), 'desk:go-home');
    await sleep(300);
    assert.equal(await page.evaluate('location.href'), APP_URL);
    assert.deepEqual(await events(), [{ event: 'desk:go-home', payload: null }]);
    await clearEvents();
  });

  test('a link to an outside host goes nowhere and reports nothing', async () => {
    await page.evaluate(`(document.getElementById('outside-link').click(), true)`);
    await sleep(700);
    assert.equal(await page.evaluate('location.href'), APP_URL);
    assert.deepEqual(await events(), []);
  });

  test('a service address with escapes in its query is let through', async () => {
    const odd = `${APP_URL}?q=a%20b`;
    await page.evaluate(`(location.assign(${JSON.stringify(odd)}), true)`);
    await waitUntil(async () => (await page.evaluate('location.href')) === odd, { what: 'the workspace at the odd address' });
    await page.evaluate(`(location.assign(${JSON.stringify(APP_URL)}), true)`);
    await waitUntil(async () => (await page.evaluate('location.href')) === APP_URL, { what: 'the workspace back' });
    assert.deepEqual(await events(), []);
  });

  for (const { what, script, target } of UNROUTED) {
    test(`refuses ${what} without a word`, async () => {
      await page.evaluate(`(${script}, true)`);
      await sleep(700);
      await settledAt(APP_URL, 'the workspace page back');
      assert.deepEqual((await client.targets()).filter((t) => t.url.startsWith(target)), []);
      assert.deepEqual(await events(), []);
      await page.close();
      page = await client.attach((t) => t.url === APP_URL);
      await waitUntil(() => page.evaluate(`document.readyState === 'complete'`), { what: 'the workspace page' });
    });
  }

  test('after a link that shows nothing, a refused about:blank leaves the workspace on its page, home link and all', async () => {
    await followEmptyLink(page);
    await page.evaluate(`(location.assign('about:blank'), true)`);
    await sleep(700);
    await settledAt(APP_URL, 'the workspace page back');
    assert.deepEqual(await events(), []);
    await page.close();
    page = await client.attach((t) => t.url === APP_URL);
    // The page loaded again is a finished load like any other: the home link is bound in it.
    await waitUntil(() => page.evaluate(`document.readyState === 'complete' && window.__TARVELLE_HOME_BOUND__ === true`),
      { what: 'the home link in the page loaded again' });
  });

  test("never shows the application's own pages", async () => {
    const own = 'tarvelle://localhost/index.html';
    await page.evaluate(`(location.assign(${JSON.stringify(own)}), true)`);
    await sleep(700);
    assert.equal(await page.evaluate('location.href'), APP_URL);
    assert.equal((await pageTargets('tarvelle://')).length, 1, 'only the main page is local');
    const answer = await page.evaluate(`window.__TARVELLE_IPC__.invoke('get_local_user')
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
    assert.deepEqual(answer, { ok: false, error: 'Command get_local_user not allowed by ACL' });
    assert.deepEqual(await events(), []);
  });

  test("the service's page cannot call the application's commands", async () => {
    // The page's own script made the call while it was parsed, before the desktop's page
    // scripts replaced the bridge global with their marker.
    const answer = await page.evaluate('window.__bridgeProbe');
    assert.deepEqual(answer, { ok: false, error: 'Command get_local_user not allowed by ACL' });
  });

  test('hide keeps the page, close discards it', async () => {
    assert.equal(await invokeOk('hide_notes_workspace'), null);
    assert.equal((await pageTargets(APP_URL)).length, 1);
    assert.equal(await invokeOk('close_notes_workspace'), null);
    await waitUntil(async () => (await pageTargets(APP_URL)).length === 0, { what: 'the view to close' });
    assert.equal(await invokeOk('close_notes_workspace'), null);
    assert.equal(await invokeOk('reload_notes_workspace'), null);
    assert.equal((await pageTargets(APP_URL)).length, 0, 'nothing created');
  });

  test('a first workspace page that redirects off the service, then about:blank: it is asked for once', async () => {
    assert.equal(await invokeOk('close_notes_workspace'), null);
    await waitUntil(async () => (await client.targets()).every((t) => t.url.startsWith('tarvelle://')),
      { what: 'no child view left' });
    await setModes({ webWorkspace: 'https://outside.example.com/' });
    try {
      service.app.state.requests.length = 0;
      assert.equal(await invokeOk('show_notes_workspace', { rect: [0, 0, 400, 300] }), null);
      await waitUntil(() => service.app.state.requests.some((r) => r.path === '/app/'), { what: 'the workspace asked for' });
      await sleep(500);
      const view = await attachChildView();
      await view.evaluate(`(location.assign('about:blank'), true)`);
      await sleep(1500);
      assert.equal(service.app.state.requests.filter((r) => r.path === '/app/').length, 1);
      assert.deepEqual(await events(), []);
    } finally {
      await setModes({ webWorkspace: undefined });
      assert.equal(await invokeOk('close_notes_workspace'), null);
    }
  });
});

describe('a workspace page that reports no name and a registration that fails', () => {
  before(async () => {
    await setModes({ webNoUserName: true, webRegistration: 'fail' });
    await clearEvents();
  });
  after(async () => {
    await setModes({ webNoUserName: undefined, webRegistration: undefined });
  });

  test('the login completes with the placeholder name and stores nothing new', async () => {
    const [before] = sqlite('SELECT device_id, access_token FROM sync_tokens');
    const registrations = service.app.state.web.registrations.length;
    assert.equal(await invokeOk('open_login_window'), null);
    await signIn();
    const got = await waitForEvents((e) => e.some((x) => x.event === 'auth:workspace-ready'), 'auth:workspace-ready');
    assert.deepEqual(got, [
      { event: 'auth:success', payload: { username: '已登录用户' } },
      { event: 'auth:workspace-ready', payload: null },
    ]);
    assert.equal(service.app.state.web.registrations.length, registrations + 1, 'the page still tried to register');
    assert.deepEqual(sqlite('SELECT device_id, access_token FROM sync_tokens'), [before]);
  });
});

describe('a device report longer than the engine keeps in a title', () => {
  after(async () => {
    await setModes({ webLongTokens: undefined });
  });

  test('reaches the client whole and is stored', async () => {
    await setModes({ webLongTokens: 3500 });
    service.app.state.web.devices.clear();
    await clearEvents();
    assert.equal(await invokeOk('open_login_window'), null);
    await signIn();
    const got = await waitForEvents((e) => e.some((x) => x.event === 'auth:device-tokens') &&
      e.some((x) => x.event === 'auth:workspace-ready'), 'the device report and the end of the login');
    const [[accessToken, device]] = [...service.app.state.web.devices.entries()];
    assert.equal(accessToken.length, 3500);
    const report = got.find((x) => x.event === 'auth:device-tokens').payload;
    assert.ok(JSON.stringify(report).length >= 6 * 1024, 'a report of at least 6 KB');
    assert.deepEqual(report, { device_id: device.device_id, access_token: accessToken, refresh_token: device.refresh_token,
      expires_in: 7200, device_name: '岚序笔记桌面端' });
    const [row] = sqlite('SELECT device_id, length(access_token) > 3500 AS sealed FROM sync_tokens');
    assert.deepEqual(row, { device_id: device.device_id, sealed: 1 });
  });
});

describe('a workspace load that fails', () => {
  after(async () => {
    await setModes({ webWorkspace: undefined });
  });

  for (const mode of ['http-500', 'drop']) {
    test(`(${mode}) is no sign-in`, async () => {
      await setModes({ webWorkspace: mode });
      await clearEvents();
      assert.equal(await invokeOk('open_login_window'), null);
      await signIn();
      await waitUntil(async () => service.app.state.requests.some((r) => r.path === '/app/' && r.method === 'GET'),
        { what: 'the workspace to be asked for' });
      await sleep(3500);  // beyond the placeholder completion's delay
      assert.deepEqual(await events(), []);
      service.app.state.requests.length = 0;
    });
  }
});

describe('with the service unreachable', () => {
  before(async () => {
    await service.close();
    service = undefined;
  });

  test('the probe answers signed out and a logout reports nothing', async () => {
    await clearEvents();
    const probe = client.invoke('check_session');
    assert.equal(await invokeOk('open_logout_window'), null);
    assert.deepEqual(await probe, { ok: true, value: SIGNED_OUT });
    assert.deepEqual(await events(), []);
  });
});
