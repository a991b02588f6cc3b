// The local store on the real client: schema and default user at first start, the local
// commands, tokens protected at rest, and the failed-start report.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startClient, waitUntil } from './lib/client.mjs';

// Never a real keyring: without a session bus the key goes to the key file.
const noKeyring = { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined };
const sql = (file, query) => execFileSync('sqlite3', [file, query], { encoding: 'utf8' }).trim();
const WEB_APP_URL = 'http://www.ostrel-b.localhost:18765/app/';

let client;
let dbFile;
before(async () => {
  client = await startClient({ env: noKeyring });
  dbFile = path.join(client.dataDir, 'tarvelle.sqlite');
});
after(async () => { await client?.close(); });

test('a fresh data folder gets the schema and the default local user', () => {
  assert.equal(
    sql(dbFile, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
    'agent_custom_models,cards,docs,layouts,local_user,media_files,meta,projects,sync_state,sync_tokens',
  );
  assert.equal(sql(dbFile, "SELECT count(*) FROM sqlite_master WHERE name='idx_media_files_server_id'"), '1');
  assert.equal(sql(dbFile, "SELECT display_name||'|'||handle||'|'||cloud_linked||sync_enabled||'|'||count(*) FROM local_user"), '本地用户|local|00|1');
});

test('get_local_user answers the record in its fixed member order', async () => {
  const id = sql(dbFile, 'SELECT id FROM local_user');
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const r = await client.invoke('get_local_user');
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.deepEqual(Object.keys(r.value), ['id', 'displayName', 'handle', 'email', 'phoneNumber', 'avatarUrl', 'sub', 'cloudLinked', 'syncEnabled']);
  assert.deepEqual(r.value, {
    id, displayName: '本地用户', handle: 'local', email: '', phoneNumber: '', avatarUrl: '', sub: '', cloudLinked: false, syncEnabled: false,
  });
});

test('argument errors and unknown names', async () => {
  const cases = [
    ['set_sync_enabled', {}, 'invalid args `enabled` for command `set_sync_enabled`: command set_sync_enabled missing required key enabled'],
    ['set_sync_enabled', { enabled: 'true' }, 'invalid args `enabled` for command `set_sync_enabled`: invalid type: string "true", expected a boolean'],
    ['save_device_tokens', { deviceId: 'd', refreshToken: 'r', expiresIn: 'x' }, 'invalid args `accessToken` for command `save_device_tokens`: command save_device_tokens missing required key accessToken'],
    ['get_local_user ', {}, 'Command get_local_user  not found'],
    ['Get_local_user', {}, 'Command Get_local_user not found'],
  ];
  for (const [cmd, args, error] of cases) {
    assert.deepEqual(await client.invoke(cmd, args), { ok: false, error }, cmd);
  }
  assert.equal(sql(dbFile, 'SELECT sync_enabled FROM local_user'), '0');
});

test('set_sync_enabled switches the flag', async () => {
  const r = await client.invoke('set_sync_enabled', { enabled: true });
  assert.equal(r.value?.syncEnabled, true, JSON.stringify(r));
  assert.equal(sql(dbFile, 'SELECT sync_enabled FROM local_user'), '1');
});

test('save_device_tokens keeps no plain token in the file, and unlink_cloud clears them', async () => {
  const saved = await client.invoke('save_device_tokens', {
    deviceId: 'dev-e2e', accessToken: 'ACCESS-PLAIN-e2e', refreshToken: 'REFRESH-PLAIN-e2e', expiresIn: 3600,
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  assert.equal(saved.value.cloudLinked, true);
  assert.equal(saved.value.syncEnabled, true);
  const row = sql(dbFile, "SELECT device_id||'|'||access_token||'|'||refresh_token||'|'||access_expires_at FROM sync_tokens");
  const [device, access, refresh, expires] = row.split('|');
  assert.equal(device, 'dev-e2e');
  assert.match(access, /^tvp1:/);
  assert.match(refresh, /^tvp1:/);
  assert.match(expires, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  const bytes = fs.readFileSync(dbFile);
  for (const plain of ['ACCESS-PLAIN-e2e', 'REFRESH-PLAIN-e2e']) assert.equal(bytes.includes(plain), false, plain);
  const key = fs.statSync(path.join(client.dataDir, 'data-protection.key'));
  assert.equal(key.mode & 0o777, 0o600);

  const unlinked = await client.invoke('unlink_cloud');
  assert.equal(unlinked.ok, true, JSON.stringify(unlinked));
  assert.equal(unlinked.value.cloudLinked, false);
  assert.equal(unlinked.value.syncEnabled, false);
  assert.equal(sql(dbFile, 'SELECT count(*) FROM sync_tokens'), '0');
});

test('local_api_base answers the web app address ending in one slash', async () => {
  assert.deepEqual(await client.invoke('local_api_base'), { ok: true, value: WEB_APP_URL });
});

// Presses Return on the failed-start box until the client has gone. Qt may list a window of the
// box's title that is gone or not yet mapped by the time the key is sent; such a miss is retried.
async function dismissBox(client, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let exited = false;
  client.waitForExit(timeoutMs).then(() => { exited = true; }, () => {});
  while (!exited) {
    if (Date.now() > end) throw new Error('the failed-start box did not go away');
    let ids = [];
    try {
      ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '岚序笔记启动失败'], { encoding: 'utf8' })
        .trim().split('\n').filter(Boolean);
    } catch { /* not on screen yet */ }
    for (const id of ids) {
      try { execFileSync('xdotool', ['key', '--window', id, 'Return'], { stdio: 'ignore' }); } catch { /* gone */ }
    }
    await new Promise((r) => setTimeout(r, 200));
  }
}

test('a file that is not a database: report, commands answer the store error, exit 101', { skip: !process.env.DISPLAY && 'needs an X display' }, async () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-store-e2e-'));
  const dir = path.join(dataHome, 'com.drovik.tarvelle');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'tarvelle.sqlite'), 'x'.repeat(4096));
  const bad = await startClient({ env: noKeyring, dataHome, wait: false });
  try {
    await waitUntil(() => bad.stderr().includes('tarvelle startup error: 无法打开本地配置库：\nfile is not a database'),
      { what: 'the failed-start line' });
    // While the box is up the page is served, but the store is not there.
    const page = await bad.attach((t) => t.url.startsWith('tarvelle://localhost/'));
    await waitUntil(() => page.evaluate(`typeof window.__TARVELLE_IPC__ === 'object'`), { what: 'the bridge' });
    assert.deepEqual(await page.invoke('get_local_user', {}), { ok: false, error: '本地配置库尚未就绪' });
    await dismissBox(bad);
    assert.equal(await bad.waitForExit(15000), 101);
  } finally {
    await bad.close();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});

test('no data folder at all: exit 101 without the box', async () => {
  const bad = await startClient({ env: { ...noKeyring, HOME: undefined, XDG_DATA_HOME: undefined }, wait: false });
  try {
    assert.equal(await bad.waitForExit(20000), 101);
    assert.match(bad.stderr(), /unknown path/);
    assert.doesNotMatch(bad.stderr(), /tarvelle startup error/);
  } finally {
    await bad.close();
  }
});
