// The built front end inside the real client: it loads in the client's web engine without script
// errors, and a whole journey against the service stand-in signs in, opens the workspace and
// signs out again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import CDP from 'chrome-remote-interface';
import { DEMO_STATS } from '../fake-service/routes/20-api.js';
import { startFakeService } from '../fake-service/server.js';
import { clickButton, startClient, waitUntil } from './lib/client.mjs';

const WELCOME_TITLE = '卡片式无限画布';
const sessions = [];

// Console errors and uncaught exceptions of the main page since its document started: a second
// DevTools session replays what the page logged before it was enabled.
async function watchScriptErrors(client) {
  const problems = [];
  const cdp = await CDP({ host: '127.0.0.1', port: client.port, target: client.main.target });
  sessions.push(cdp);
  cdp.Runtime.consoleAPICalled(({ type, args }) => {
    if (type === 'error' || type === 'assert') {
      problems.push(`console.${type}: ${args.map((a) => a.value ?? a.description ?? '').join(' ')}`);
    }
  });
  cdp.Runtime.exceptionThrown(({ exceptionDetails: d }) => {
    problems.push(`exception: ${d.exception?.description ?? d.text}`);
  });
  await cdp.Runtime.enable();
  return problems;
}


function heading(client) {
  return client.evaluate(`document.querySelector('h1')?.textContent ?? ''`);
}

async function waitForHeading(client, text, timeoutMs = 15000) {
  await waitUntil(async () => (await heading(client)) === text, { timeoutMs, what: `the heading ${text}` });
}

// A child web view's page target can be swapped while it first navigates; retry until one holds.
function attachSettled(client, match, what) {
  return waitUntil(
    async () => {
      const page = await client.attach(match, { timeoutMs: 5000 });
      try {
        await page.evaluate('document.readyState');
        return page;
      } catch (error) {
        await page.close();
        throw error;
      }
    },
    { timeoutMs: 30000, intervalMs: 200, what },
  );
}

function route(client) {
  return client.evaluate('location.hash');
}

describe('front end in the client', () => {
  let service;
  let client;
  let problems;

  before(async () => {
    service = await startFakeService();
    client = await startClient();
    problems = await watchScriptErrors(client);
  });

  after(async () => {
    for (const session of sessions) await session.close().catch(() => {});
    await client?.close();
    await service?.close();
  });

  test('loads without script errors and shows the welcome tour', async () => {
    await waitForHeading(client, WELCOME_TITLE);
    assert.equal(await client.evaluate(`document.documentElement.dataset.theme`), 'light');
    assert.equal(await client.evaluate(`getComputedStyle(document.body).backgroundColor`), 'rgb(243, 243, 241)');
    assert.equal(await client.evaluate(`getComputedStyle(document.querySelector('.welcome-stage')).borderRadius`), '24px');
    assert.deepEqual(problems, []);
  });

  test('journey: sign in through the login view, overview, workspace, Escape, sign out', async () => {
    await waitForHeading(client, WELCOME_TITLE);
    await clickButton(client, '跳过');
    await clickButton(client, '登录岚序笔记');

    const login = await attachSettled(client, (t) => t.url.includes('/account/login/'), 'the login view');
    await waitUntil(() => login.evaluate(`!!document.getElementById('login-form')`), { what: 'the login form' });
    await login.evaluate(`(() => {
      document.getElementById('username').value = 'demo';
      document.getElementById('password').value = 'demo-pass';
      // submitted after this call returns: the view may be closed as soon as the login completes
      setTimeout(() => document.getElementById('login-submit').click(), 0);
      return true;
    })()`);

    await waitUntil(async () => (await route(client)) === '#/overview', { timeoutMs: 30000, what: 'the overview' });
    await waitUntil(() => client.evaluate(`!!document.querySelector('.stats-panel')`), { what: 'the statistics panel' });
    assert.equal(await client.evaluate(`localStorage.getItem('tarvelle.shell.entered')`), '1');
    // The signed-in device reads the stand-in's statistics, and the page shows them.
    await waitUntil(
      () =>
        client.evaluate(
          `document.querySelector('.stats-synced')?.textContent === '刚刚同步' || !!document.querySelector('.stats-error')`,
        ),
      { timeoutMs: 20000, what: 'the statistics of the stand-in' },
    );
    assert.equal(await client.evaluate(`document.querySelector('.stats-error')?.textContent ?? null`), null);
    const tiles = await client.evaluate(
      `Array.from(document.querySelectorAll('.stat-tile')).map((t) => [t.querySelector('.stat-label').textContent, Number(t.querySelector('.stat-value').textContent)])`,
    );
    assert.deepEqual(tiles, [
      ['项目', DEMO_STATS.project_count],
      ['自有项目', DEMO_STATS.owned_count],
      ['协作项目', DEMO_STATS.collab_count],
      ['笔记', DEMO_STATS.doc_count],
      ['卡片', DEMO_STATS.card_count],
      ['分享链接', DEMO_STATS.display_link_count],
    ]);

    await clickButton(client, '工作区');
    await waitUntil(async () => (await route(client)) === '#/apps/notes', { what: 'the workspace page' });
    // The login view also ends at the workspace address before it is closed; it is not the one.
    const workspace = await client.waitForTarget((t) => /\/app\/?$/.test(new URL(t.url).pathname) && t.id !== login.target, {
      timeoutMs: 20000,
    });
    assert.ok(workspace, 'the workspace web view');
    // The view is laid exactly over the host element, which fills the window.
    const view = await attachSettled(client, (t) => t.id === workspace.id, 'the workspace view');
    const size = (page) => page.evaluate(`[innerWidth, innerHeight].join('x')`);
    await waitUntil(async () => (await size(view)) === (await size(client)), { what: 'the workspace view over the host' });

    await client.main.cdp.Input.dispatchKeyEvent({ type: 'keyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
    await client.main.cdp.Input.dispatchKeyEvent({ type: 'keyUp', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
    await waitUntil(async () => (await route(client)) === '#/overview', { what: 'the overview after Escape' });
    await waitUntil(async () => !(await client.targets()).some((t) => t.id === workspace.id), {
      what: 'the workspace web view to close',
    });

    await clickButton(client, '退出登录', `document.querySelector('.topbar')`);
    await waitForHeading(client, WELCOME_TITLE, 20000);
    assert.equal(await client.evaluate(`localStorage.getItem('tarvelle.overview.stats')`), null);
    const user = await client.invoke('get_local_user');
    assert.equal(user.ok, true);
    assert.equal(user.value.cloudLinked, false);
    assert.deepEqual(problems, []);
  });
});
