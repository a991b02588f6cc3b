// The identity-provider sign-in on the real client against the provider stand-in: the provider's
// page in its own window, the redirect caught on the loopback port, the code exchanged with PKCE,
// the tokens kept protected in idp_tokens.json, and the profile answered.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startServiceOnBuiltInPort } from './lib/service.mjs';
import { startClient, waitUntil } from './lib/client.mjs';

const IDP_ORIGIN = 'http://id.ostrel-a.localhost:18765';
const AUTHORIZE = `${IDP_ORIGIN}/oauth2/authorize`;
const CALLBACK = 'http://127.0.0.1:19827/callback';
const PROFILE = {
  sub: 'idp-user-1',
  email: 'demo@ostrel-a.localhost',
  preferredUsername: 'demo',
  name: '演示用户',
  picture: 'http://id.ostrel-a.localhost:18765/avatar/demo.png',
  phoneNumber: '+86 138 0000 0000',
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let service;
before(async () => { service = await startServiceOnBuiltInPort(); });
after(async () => { await service?.close(); });

function resetService() {
  service.app.state.modes = {};
  service.app.state.requests = [];
}
const idpSeen = () => service.app.state.idp ?? { authorizations: [], tokenRequests: [] };
const signInPages = async (client) =>
  (await client.targets()).filter((t) => t.url.startsWith(IDP_ORIGIN) || t.url.startsWith('http://127.0.0.1:19827'));

describe('identity-provider sign-in with a configured client', () => {
  let client;
  before(async () => {
    client = await startClient({ env: { TARVELLE_OIDC_CLIENT_ID: 'desktop e2e&1', TARVELLE_OIDC_CLIENT_SECRET: '' } });
  });
  after(async () => { await client?.close(); });

  test('the provider page redirects at once: the window closes and the profile is answered', async () => {
    resetService();
    assert.deepEqual(await client.invoke('idp_client_configured'), { ok: true, value: true });

    const answer = await client.invoke('sync_idp_profile');
    assert.deepEqual(answer, { ok: true, value: PROFILE });

    // The page was opened by the client's web engine, with the PKCE pairs in the fixed order.
    const authorize = service.app.state.requests.find((r) => r.path === '/oauth2/authorize');
    assert.ok(authorize, 'the provider page was requested');
    assert.equal(authorize.host, 'id.ostrel-a.localhost:18765');
    assert.match(authorize.headers['user-agent'] ?? '', /QtWebEngine/);
    const names = [...new URLSearchParams(authorize.search).keys()];
    assert.deepEqual(names, ['response_type', 'client_id', 'redirect_uri', 'scope', 'state', 'code_challenge', 'code_challenge_method']);
    assert.ok(authorize.search.includes('client_id=desktop+e2e%261'), authorize.search);
    assert.ok(authorize.search.includes('scope=openid+profile+email'), authorize.search);
    assert.ok(authorize.search.includes(`redirect_uri=${encodeURIComponent(CALLBACK)}`), authorize.search);

    const [exchange] = idpSeen().tokenRequests;
    assert.equal(exchange.contentType, 'application/x-www-form-urlencoded');
    assert.deepEqual(Object.keys(exchange.form), ['grant_type', 'code', 'redirect_uri', 'client_id', 'code_verifier']);
    assert.equal(exchange.form.client_id, 'desktop e2e&1');

    await waitUntil(async () => (await signInPages(client)).length === 0, { timeoutMs: 10000, what: 'the sign-in window to close' });

    // The tokens are at rest in the data folder, never in the clear.
    const file = path.join(client.dataDir, 'idp_tokens.json');
    const text = fs.readFileSync(file, 'utf8');
    const stored = JSON.parse(text);
    assert.deepEqual(Object.keys(stored), ['access_token', 'refresh_token', 'expires_at_epoch']);
    assert.ok(!text.endsWith('\n'));
    for (const token of [...service.app.state.idp.accessTokens, ...service.app.state.idp.refreshTokens]) {
      assert.ok(!text.includes(token), 'no plain token in the file');
    }
    assert.ok(stored.access_token.length > 0 && stored.refresh_token.length > 0);

    // The stored tokens serve the profile later, and clearing them signs the profile out.
    assert.deepEqual(await client.invoke('fetch_idp_profile'), { ok: true, value: PROFILE });
    assert.deepEqual(await client.invoke('clear_idp_profile'), { ok: true, value: null });
    assert.equal(fs.existsSync(file), false);
    assert.deepEqual(await client.invoke('fetch_idp_profile'), { ok: false, error: '尚未授权统一身份资料，请先同步账号资料' });
  });

  test('the window stays until the user approves on the provider page', async () => {
    resetService();
    service.app.state.modes.idpAuthorize = 'click';
    const pending = client.invoke('sync_idp_profile');
    const page = await client.attach(AUTHORIZE, { timeoutMs: 15000 });
    assert.equal(await page.evaluate('document.title'), '统一身份登录');
    await page.evaluate(`document.getElementById('approve').click(), true`).catch(() => {});
    assert.deepEqual(await pending, { ok: true, value: PROFILE });
    await waitUntil(async () => (await signInPages(client)).length === 0, { timeoutMs: 10000, what: 'the sign-in window to close' });
    assert.ok(fs.existsSync(path.join(client.dataDir, 'idp_tokens.json')));
  });

  test('a refusal at the provider fails the sign-in and leaves its window open on the failure page', async () => {
    resetService();
    service.app.state.modes.idpAuthorize = 'deny';
    assert.deepEqual(await client.invoke('sync_idp_profile'), { ok: false, error: '回调缺少 code' });
    const page = await client.attach(CALLBACK, { timeoutMs: 10000 });
    await waitUntil(async () => (await page.evaluate('document.body?.innerText ?? ""')).includes('授权失败，可关闭此窗口'),
      { timeoutMs: 10000, what: 'the failure page' });
    assert.equal(idpSeen().tokenRequests.length, 0);
  });
});

// Every file below `dir` whose bytes hold one of `needles`, with the needle.
function filesHolding(dir, needles) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    const bytes = fs.readFileSync(file);
    for (const needle of needles) if (bytes.includes(needle)) found.push(`${file}: ${needle}`);
  }
  return found;
}

describe('identity-provider sign-in and a normal quit', () => {
  test('leave neither the code nor the state on disk', async () => {
    resetService();
    const client = await startClient({ env: { TARVELLE_OIDC_CLIENT_ID: 'desktop-e2e' } });
    try {
      assert.deepEqual(await client.invoke('sync_idp_profile'), { ok: true, value: PROFILE });
      const code = idpSeen().tokenRequests.at(-1).form.code;
      const state = new URLSearchParams(service.app.state.requests.find((r) => r.path === '/oauth2/authorize').search).get('state');
      assert.ok(code && state);
      await waitUntil(async () => (await signInPages(client)).length === 0, { timeoutMs: 10000, what: 'the sign-in window to close' });
      // A normal quit writes the profile out; close() would remove the data folder with it.
      process.kill(-client.pid, 'SIGTERM');
      await client.waitForExit(15000);
      assert.ok(fs.existsSync(path.join(client.dataDir, 'webview')), 'the persistent profile was written');
      assert.deepEqual(filesHolding(client.dataDir, [code, state]), []);
    } finally {
      await client.close();
    }
  });
});

describe('identity-provider sign-in without a client id', () => {
  let client;
  before(async () => { client = await startClient({ env: { TARVELLE_OIDC_CLIENT_ID: '' } }); });
  after(async () => { await client?.close(); });

  test('fails at once and opens nothing', async () => {
    resetService();
    assert.deepEqual(await client.invoke('idp_client_configured'), { ok: true, value: false });
    assert.deepEqual(await client.invoke('sync_idp_profile'), { ok: false, error: '未配置 TARVELLE_OIDC_CLIENT_ID' });
    assert.deepEqual(await client.invoke('fetch_idp_profile'), {
      ok: false,
      error: '未配置 TARVELLE_OIDC_CLIENT_ID。请在 IdP 注册桌面应用并写入环境变量。',
    });
    await sleep(300);
    assert.deepEqual(await signInPages(client), []);
    assert.equal(service.app.state.requests.filter((r) => r.path.startsWith('/oauth2/')).length, 0);
  });
});

// Whether a socket of this network namespace listens on the loopback port (read, not probed:
// a connection would end the sign-in's listener, a bind could take its port first).
function listensOn(port) {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .some((line) => { const f = line.trim().split(/\s+/); return f[1] === local && f[3] === '0A'; });
}

// Whether a listener of our own can take the sign-in's loopback port (and at once lets it go).
function callbackPortFree() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(false) : reject(e)));
    probe.listen(19827, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

describe('the client ends at once when told to, with a sign-in under way', () => {
  const cases = [
    {
      name: 'the listener waits for the redirect',
      modes: { idpAuthorize: 'click' },
      underWay: async (client) => (await signInPages(client)).length === 1 && listensOn(19827),
    },
    {
      name: 'the provider never answers the token request',
      modes: { idpTokenStall: true },
      underWay: async () => idpSeen().tokenRequests.length === 1,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      resetService();
      Object.assign(service.app.state.modes, c.modes);
      const client = await startClient({ env: { TARVELLE_OIDC_CLIENT_ID: 'desktop-e2e' } });
      try {
        // Never answered: the client goes away under it.
        client.invoke('sync_idp_profile').catch(() => {});
        await waitUntil(() => c.underWay(client), { timeoutMs: 15000, what: 'the sign-in to be under way' });
        process.kill(client.pid, 'SIGTERM');
        // The sign-in would otherwise hold the process for minutes (or for good).
        assert.equal(await client.waitForExit(10000), 0);
        assert.equal(await callbackPortFree(), true, 'the callback port is free again');
      } finally {
        await client.close();
      }
    });
  }
});
