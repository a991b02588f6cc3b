// Signing out on a network that is slow or gone: a profile answer that comes after the sign-out
// changes nothing (also after a restart), and a sign-out while the service cannot be reached
// leaves no session of the service in the client's web profile.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { releaseHeld } from '../fake-service/routes/20-api.js';
import { webState } from '../fake-service/routes/10-web.js';
import { startServiceOnBuiltInPort } from './lib/service.mjs';
import { clickButton, startClient, waitUntil } from './lib/client.mjs';

const WELCOME_TITLE = '卡片式无限画布';
const SERVICE_HOSTS = ['ostrel-a.localhost', 'ostrel-b.localhost', 'www.ostrel-a.localhost', 'www.ostrel-b.localhost',
  'id.ostrel-a.localhost'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const heading = (client) => client.evaluate(`document.querySelector('h1')?.textContent ?? ''`);
const route = (client) => client.evaluate('location.hash');

// From the welcome tour through the service's login view to the overview.
async function signInThroughTheFrontEnd(client) {
  await waitUntil(async () => (await heading(client)) === WELCOME_TITLE, { what: 'the welcome tour' });
  await clickButton(client, '跳过');
  await clickButton(client, '登录岚序笔记');
  const login = await waitUntil(async () => {
    const page = await client.attach((t) => t.url.includes('/account/login/'), { timeoutMs: 5000 });
    try {
      if (await page.evaluate(`!!document.getElementById('login-form')`)) return page;
    } catch {}
    await page.close();
    return false;
  }, { timeoutMs: 30000, intervalMs: 200, what: 'the login form' });
  await login.evaluate(`(() => {
    document.getElementById('username').value = 'demo';
    document.getElementById('password').value = 'demo-pass';
    setTimeout(() => document.getElementById('login-submit').click(), 0);
    return true;
  })()`);
  await waitUntil(async () => (await route(client)) === '#/overview', { timeoutMs: 30000, what: 'the overview' });
}

function storeRows(client) {
  const sql = (q) => execFileSync('sqlite3', [path.join(client.dataDir, 'tarvelle.sqlite'), q], { encoding: 'utf8' }).trim();
  return { linked: sql('SELECT cloud_linked FROM local_user'), tokens: sql('SELECT count(*) FROM sync_tokens') };
}

async function serviceCookies(client) {
  const { cookies } = await client.main.cdp.Network.getAllCookies();
  return cookies.filter((c) => SERVICE_HOSTS.includes(c.domain.replace(/^\./, ''))).map((c) => `${c.domain} ${c.name}`);
}

describe('signing out', () => {
  let service;
  let dataHome;
  const clients = [];
  const start = async () => {
    const client = await startClient({ dataHome });
    clients.push(client);
    return client;
  };

  before(async () => {
    service = await startServiceOnBuiltInPort();
    dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-signout-'));
  });
  after(async () => {
    for (const client of clients) await client.close();
    await service?.close();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  test('while the overview\'s profile load is still waiting stays signed out, also after a restart', async () => {
    service.app.state.modes.apiMe = 'hold';
    const client = await start();
    await signInThroughTheFrontEnd(client);
    await waitUntil(() => service.app.state.held.length >= 1, { what: 'the overview\'s profile load to be held' });
    // A load of our own, asked with the same sign-in, held with it.
    const ours = client.invoke('get_local_stats');
    await waitUntil(() => service.app.state.held.length >= 2, { what: 'the second profile load to be held' });

    await clickButton(client, '退出登录', `document.querySelector('.topbar')`);
    await waitUntil(async () => (await heading(client)) === WELCOME_TITLE, { timeoutMs: 20000, what: 'the welcome screen' });
    await waitUntil(() => storeRows(client).tokens === '0', { what: 'the tokens to be removed' });

    assert.ok((await releaseHeld(service.app)) >= 2);
    assert.deepEqual(await ours, { ok: false, error: '请先登录' });
    await sleep(300);  // the overview's own answer is handled by the page as ours was
    assert.deepEqual(storeRows(client), { linked: '0', tokens: '0' });
    assert.equal(await heading(client), WELCOME_TITLE);
    assert.equal(await client.evaluate(`localStorage.getItem('tarvelle.overview.stats')`), null);
    service.app.state.modes.apiMe = undefined;
    await client.close();

    const again = await start();
    await waitUntil(async () => (await heading(again)) === WELCOME_TITLE, { what: 'the welcome screen after the restart' });
    const user = await again.invoke('get_local_user');
    assert.equal(user.value.cloudLinked, false);
    assert.notEqual(await route(again), '#/overview');
    await again.close();
  });

  test('while the service cannot be reached leaves no session of it in the web profile', async () => {
    const client = await start();
    await signInThroughTheFrontEnd(client);
    await client.main.cdp.Network.enable();
    assert.ok((await serviceCookies(client)).length > 0, 'the sign-in left the service\'s session cookie');
    const sessionsAtTheService = webState(service.app).sessions.size;

    service.app.state.modes.down = true;
    try {
      await clickButton(client, '退出登录', `document.querySelector('.topbar')`);
      await waitUntil(async () => (await heading(client)) === WELCOME_TITLE, { timeoutMs: 20000, what: 'the welcome screen' });
      await waitUntil(async () => (await serviceCookies(client)).length === 0, { timeoutMs: 20000,
        what: 'the service hosts\' cookies to be removed' });
    } finally {
      service.app.state.modes.down = undefined;
    }
    // The service itself never heard of the sign-out: its session is still there, but the client
    // no longer holds it.
    assert.equal(webState(service.app).sessions.size, sessionsAtTheService);
    assert.deepEqual(await client.invoke('check_session'), { ok: true, value: { authenticated: false, username: null } });
    assert.deepEqual(storeRows(client), { linked: '0', tokens: '0' });
  });
});
