// The service requests on the real client against the stand-in: statistics and profile after a
// login, a refresh of an expired device token, presence, and the desktop update check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startServiceOnBuiltInPort } from './lib/service.mjs';
import { startClient, waitUntil } from './lib/client.mjs';
import { webState } from '../fake-service/routes/10-web.js';
import { DEMO_STATS, VERSION_RECORD } from '../fake-service/routes/20-api.js';

const ORIGIN = 'http://www.ostrel-b.localhost:18765';
const LOGIN_URL = `${ORIGIN}/account/login/`;
const STATS = {
  projectCount: DEMO_STATS.project_count,
  ownedCount: DEMO_STATS.owned_count,
  collabCount: DEMO_STATS.collab_count,
  docCount: DEMO_STATS.doc_count,
  cardCount: DEMO_STATS.card_count,
  displayLinkCount: DEMO_STATS.display_link_count,
  pendingInviteCount: DEMO_STATS.pending_invite_count,
};

let service;
let client;
before(async () => {
  service = await startServiceOnBuiltInPort();
  client = await startClient({
    env: { OSTREL_URL: undefined, VITE_OSTREL_URL: undefined, DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined },
  });
});
after(async () => {
  await client?.close();
  await service?.close();
});

const sql = (query) =>
  execFileSync('sqlite3', [path.join(client.dataDir, 'tarvelle.sqlite'), query], { encoding: 'utf8' }).trim();
const requests = (p) => service.app.state.requests.filter((r) => r.path === p);
const setModes = (modes) => Object.assign(service.app.state.modes, modes);

async function invokeOk(cmd, args) {
  const answer = await client.invoke(cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

test('before any sign-in: statistics need a login, the update check needs none', async () => {
  assert.deepEqual(await client.invoke('get_local_stats'), { ok: false, error: '请先登录' });
  assert.deepEqual(await invokeOk('register_device_after_login'), { hint: 'complete_token_exchange_via_webview', ok: false });
  assert.deepEqual(await invokeOk('fetch_presence', { editorOpen: true }), { skipped: true });

  const info = await invokeOk('check_desktop_update');
  assert.deepEqual(Object.keys(info), ['localVersion', 'latestVersion', 'minVersion', 'updateAvailable', 'forceUpdate',
    'releaseNotes', 'releasedAt', 'downloadUrl', 'downloads']);
  assert.deepEqual(info, {
    localVersion: '0.1.1',
    latestVersion: VERSION_RECORD.latest_version,
    minVersion: VERSION_RECORD.min_version,
    updateAvailable: true,
    forceUpdate: false,
    releaseNotes: VERSION_RECORD.release_notes,
    releasedAt: VERSION_RECORD.released_at,
    // The Windows installer is no download for this client; the release page is.
    downloadUrl: VERSION_RECORD.downloads.page,
    downloads: VERSION_RECORD.downloads,
  });
  const [seen] = requests('/api/desktop/version/');
  assert.equal(seen.host, 'www.ostrel-b.localhost:18765');
  assert.equal(seen.headers.accept, 'application/json');
  assert.equal(seen.headers.authorization, undefined);

  setModes({ apiVersion: 'not-found' });
  assert.deepEqual(await client.invoke('check_desktop_update'), { ok: false, error: '版本服务返回 404 Not Found' });
  setModes({ apiVersion: undefined });
});

test('after a login through the service pages, the statistics are the service\'s', async () => {
  assert.equal(await invokeOk('open_login_window'), null);
  const page = await client.attach((t) => t.url.startsWith(LOGIN_URL));
  await waitUntil(() => page.evaluate(`document.readyState === 'complete' && !!document.getElementById('login-form')`),
    { what: 'the login form' });
  await page.evaluate(`(() => {
    document.getElementById('username').value = 'demo';
    document.getElementById('password').value = 'demo-pass';
    document.getElementById('login-form').submit();
    return true;
  })()`);
  await waitUntil(async () => sql('SELECT count(*) FROM sync_tokens') === '1', { what: 'the device tokens', timeoutMs: 30000 });
  const [[accessToken, device]] = [...webState(service.app).devices.entries()];

  assert.deepEqual(await invokeOk('get_local_stats'), STATS);
  const me = requests('/api/me/');
  assert.equal(me.at(-1).headers.authorization, `Bearer ${accessToken}`);
  assert.deepEqual(await invokeOk('load_overview_stats'), { username: 'demo', stats: STATS });
  const user = await invokeOk('get_local_user');
  assert.equal(user.displayName, '演示用户');
  assert.equal(user.email, 'demo@ostrel-b.localhost');

  assert.deepEqual(await invokeOk('register_device_after_login'),
    { device_id: device.device_id, hint: 'tokens_already_present', ok: true });
  assert.deepEqual(await invokeOk('fetch_presence', { editorOpen: true }), { concurrent_warning: false, message: '', others: [] });
  const [beat] = requests('/api/presence/heartbeat/');
  assert.deepEqual(JSON.parse(beat.body), { device_id: device.device_id, device_kind: 'desktop', editor_open: true });
  assert.equal(requests('/api/presence/me/')[0].search, `?device_id=${encodeURIComponent(device.device_id)}`);

  await invokeOk('check_desktop_update');
});

test('an expired device token is refreshed once and the new one is used', async () => {
  sql("UPDATE sync_tokens SET access_expires_at='2000-01-01T00:00:00+00:00'");
  const before = requests('/api/sync/devices/refresh/').length;
  const [first, second] = await Promise.all([client.invoke('get_local_stats'), client.invoke('load_overview_stats')]);
  assert.deepEqual(first, { ok: true, value: STATS });
  assert.deepEqual(second, { ok: true, value: { username: 'demo', stats: STATS } });
  assert.equal(requests('/api/sync/devices/refresh/').length - before, 1);
  const [[accessToken]] = [...webState(service.app).devices.entries()];
  assert.equal(requests('/api/me/').at(-1).headers.authorization, `Bearer ${accessToken}`);
  const expiresIn = (Date.parse(sql('SELECT access_expires_at FROM sync_tokens')) - Date.now()) / 1000;
  assert.ok(expiresIn > 7080 && expiresIn <= 7140, `expiry in ${expiresIn} s`);
});

test('tokens handed over by page script are used as they are', async () => {
  const devices = webState(service.app).devices;
  devices.clear();
  devices.set('dat-handed', { device_id: 'dev-handed', refresh_token: 'drt-handed', user: 'demo' });
  await invokeOk('save_device_tokens', { deviceId: 'dev-handed', accessToken: 'dat-handed', refreshToken: 'drt-handed', expiresIn: 3600 });
  setModes({ apiStats: { project_count: 4294967297, doc_count: -3 } });
  assert.deepEqual(await invokeOk('get_local_stats'), {
    projectCount: 1, ownedCount: 0, collabCount: 0, docCount: 0, cardCount: 0, displayLinkCount: 0, pendingInviteCount: 0,
  });
  setModes({ apiStats: undefined, apiMe: 'unauthorized' });
  assert.deepEqual(await client.invoke('get_local_stats'), { ok: false, error: '读取云端资料失败: HTTP 401 Unauthorized' });
  setModes({ apiMe: undefined });
});
