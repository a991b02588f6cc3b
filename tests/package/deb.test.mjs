// The .deb made from the release tree: what it declares and carries, that lintian finds nothing
// to report on it, that its desktop entry and metainfo pass the freedesktop and AppStream
// validators, and that the client unpacked from it (not installed: dpkg -x into a temporary root)
// starts on the embedded front end, shows itself under the desktop entry's names and keeps
// refusing the development server's pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startClient, waitUntil, MAIN_URL } from '../e2e/lib/client.mjs';
import { APP_ID, assertDocuments, pack, productionOrigin, run } from './lib.mjs';

const DEV_SERVER = { host: '127.0.0.1', port: 1420 };

let work;
let deb;
let root;
let client;

// "Key=Value" lines of a desktop entry's main group.
function desktopEntry(file) {
  const entry = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) entry[m[1]] = m[2];
  }
  return entry;
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-package-'));
  deb = pack('DEB', work);
  root = path.join(work, 'root');
  run('dpkg', ['-x', deb, root]);
  // The package's own icons before the system's, as if it were installed.
  client = await startClient({
    bin: path.join(root, 'usr/bin/tarvelle'),
    env: { XDG_DATA_DIRS: `${path.join(root, 'usr/share')}:/usr/local/share:/usr/share` },
  });
});

// The fields of the control file.
function control() {
  const fields = {};
  for (const line of run('dpkg-deb', ['--info', deb]).split('\n')) {
    const m = /^ ([A-Za-z-]+): (.*)$/.exec(line);
    if (m) fields[m[1]] = m[2];
  }
  return fields;
}

after(async () => {
  await client?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('the package information and the run-time dependencies', () => {
  const fields = control();
  assert.equal(path.basename(deb), 'tarvelle_0.1.1_amd64.deb');
  assert.equal(fields.Package, 'tarvelle');
  assert.equal(fields.Version, '0.1.1');
  assert.equal(fields.Architecture, 'amd64');
  // Policy 5.6.2: a name and an e-mail address.
  assert.match(fields.Maintainer, /^drovik <[^\s<>@]+@[^\s<>@]+\.[a-z]+>$/);
  assert.equal(fields.Description, 'desktop client for the 岚序笔记 note service');
  const depends = new Map(fields.Depends.split(/,\s*/).map((d) => [d.split(' ')[0], d]));
  // Computed from the binary (versioned, as dpkg-shlibdeps writes them), and the engine's
  // helper process and resources that no library list names.
  for (const name of ['libc6', 'libqt6webenginewidgets6', 'libqt6webenginecore6', 'libqt6gui6', 'libsecret-1-0',
    'libsqlite3-0', 'libcurl4', 'libbrotli1']) {
    assert.match(depends.get(name) ?? '', /\(>= /, `${name} in ${fields.Depends}`);
  }
  // xdg-utils: links open in the system browser through xdg-open, the forced-update mask's
  // only button among them.
  for (const name of ['libqt6webenginecore6-bin', 'libqt6webengine6-data', 'xdg-utils']) {
    assert.ok(depends.has(name), `${name} in ${fields.Depends}`);
  }
});

test('the package carries the client, its desktop entry, icons, metainfo and documents, and nothing else', () => {
  const listed = run('dpkg-deb', ['--contents', deb]).split('\n').filter(Boolean)
    .map((line) => line.split(/\s+/))
    .filter(([mode]) => !mode.startsWith('d'))
    .map(([mode, owner, , , , name]) => `${mode} ${owner} ${name}`)
    .sort();
  assert.deepEqual(listed, [
    '-rw-r--r-- root/root ./usr/share/applications/com.drovik.tarvelle.desktop',
    '-rw-r--r-- root/root ./usr/share/doc/tarvelle/changelog.gz',
    '-rw-r--r-- root/root ./usr/share/doc/tarvelle/copyright',
    '-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/com.drovik.tarvelle.png',
    '-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/com.drovik.tarvelle.png',
    '-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/com.drovik.tarvelle.png',
    '-rw-r--r-- root/root ./usr/share/man/man1/tarvelle.1.gz',
    '-rw-r--r-- root/root ./usr/share/metainfo/com.drovik.tarvelle.metainfo.xml',
    '-rwxr-xr-x root/root ./usr/bin/tarvelle',
  ]);
  // Each icon is drawn at the size of its folder.
  for (const size of [32, 128, 256]) {
    const png = fs.readFileSync(path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size}x${size}`);
  }
  // The system's libraries, not a build tree's.
  assert.doesNotMatch(run('readelf', ['-d', path.join(root, 'usr/bin/tarvelle')]), /RPATH|RUNPATH/);
});

test('the copyright, changelog and manual page, and the one release date', () => {
  const fields = control();
  assertDocuments(assert, root, { version: fields.Version, maintainer: fields.Maintainer });
});

test('the client is built with Debian\'s hardening flags', () => {
  const bin = path.join(root, 'usr/bin/tarvelle');
  assert.match(run('readelf', ['-d', bin]), /\(FLAGS\)\s+BIND_NOW/);
  assert.match(run('readelf', ['-lW', bin]), /GNU_RELRO/);
  const undefinedSymbols = run('nm', ['-D', '--undefined-only', bin]);
  assert.match(undefinedSymbols, /\b__\w+_chk\b/, 'fortified libc calls');
  assert.match(undefinedSymbols, /\b__stack_chk_fail\b/, 'stack protector');
});

test('lintian reports no error and no warning', () => {
  const linted = spawnSync('lintian', ['--fail-on', 'error,warning', '--no-tag-display-limit', deb], { encoding: 'utf8' });
  assert.deepEqual(linted.stdout.split('\n').filter((line) => /^[EW]: /.test(line)), []);
  // Also when lintian itself could not look at the package.
  assert.equal(linted.status, 0, linted.stdout + linted.stderr);
});

test('the desktop entry and the metainfo validate and name the same application', () => {
  const desktop = path.join(root, `usr/share/applications/${APP_ID}.desktop`);
  const metainfo = path.join(root, `usr/share/metainfo/${APP_ID}.metainfo.xml`);
  assert.equal(run('desktop-file-validate', [desktop]), '');
  run('appstreamcli', ['validate', '--no-net', '--explain', metainfo]);

  const entry = desktopEntry(desktop);
  assert.equal(entry.Name, '岚序笔记');
  assert.equal(entry.Comment, '岚序笔记多端桌面客户端');
  assert.equal(entry.Exec, 'tarvelle');
  assert.equal(entry.Icon, APP_ID);
  assert.ok(fs.existsSync(path.join(root, 'usr/bin', entry.Exec)));

  const xml = fs.readFileSync(metainfo, 'utf8');
  assert.match(xml, new RegExp(`<id>${APP_ID}</id>`));
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${APP_ID}.desktop</launchable>`));
  assert.match(xml, /<name>岚序笔记<\/name>/);
  assert.match(xml, /<release version="0\.1\.1" date="\d{4}-\d{2}-\d{2}"\/>/);
});

test('the unpacked client opens on the embedded front end', async () => {
  assert.equal(await client.evaluate('location.href'), MAIN_URL);
  assert.equal(await client.evaluate('document.title'), '岚序笔记');
  await waitUntil(() => client.evaluate(`document.getElementById('root').childElementCount > 0`),
    { what: 'the front end to render' });
  assert.deepEqual(await client.invoke('plugin:app|version'), { ok: true, value: '0.1.1' });
});

// Every page, script and stylesheet of the embedded front end, as the client serves them: from
// the page on, each file it names (scripts name their chunks relative to themselves). Through
// XMLHttpRequest: the engine's fetch() does not take the client's own scheme.
const EMBEDDED_TEXTS = `(async () => {
  const get = (path) => new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', path);
    request.onload = () => (request.status === 200 ? resolve(request.responseText) : reject(new Error(path + ': ' + request.status)));
    request.onerror = () => reject(new Error(path + ': the request failed'));
    request.send();
  });
  const texts = {};
  const queue = ['/index.html'];
  while (queue.length) {
    const path = queue.shift();
    if (path in texts) continue;
    texts[path] = await get(path);
    for (const [, name] of texts[path].matchAll(/["'\`]((?:\\.{1,2})?\\/[\\w./-]+\\.(?:js|css))["'\`]/g)) {
      const url = new URL(name, location.origin + path);
      if (url.origin === location.origin) queue.push(url.pathname);
    }
  }
  return texts;
})()`;

test('the embedded front end is the production one', async () => {
  const texts = await client.evaluate(EMBEDDED_TEXTS);
  const paths = Object.keys(texts);
  assert.ok(paths.some((p) => p.endsWith('.js')) && paths.some((p) => p.endsWith('.css')), paths.join(', '));
  const all = Object.values(texts).join('\n');
  // The service's origin is compiled into the main script; a front end built for the local
  // stand-in names hosts under .localhost instead (the routing library's own URL base,
  // "http://localhost" without a port, is no service address).
  const local = all.match(/[\w.-]*\.localhost\b(?::\d+)?|\blocalhost:\d+/g) ?? [];
  assert.deepEqual([...new Set(local)], [], 'local service addresses in the embedded front end');
  assert.ok(all.includes(productionOrigin()), `${productionOrigin()} in ${paths.join(', ')}`);
});

test('the window goes by the desktop entry\'s class and icon', { skip: !process.env.DISPLAY && 'no display' }, () => {
  const [id] = run('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(client.pid), '--name', '岚序笔记'])
    .trim().split('\n');
  const wmClass = run('xprop', ['-id', id, 'WM_CLASS']);
  const m = /= "([^"]*)", "([^"]*)"/.exec(wmClass);
  assert.ok(m, wmClass);
  const entry = desktopEntry(path.join(root, `usr/share/applications/${APP_ID}.desktop`));
  assert.equal(m[2], entry.StartupWMClass);
  // The icon found by the entry's icon name in the package's hicolor folders: the compiled-in
  // mark alone is 32 x 32.
  const sizes = run('xprop', ['-len', '100000000', '-id', id, '-notype', '_NET_WM_ICON']).match(/Icon \(\d+ x \d+\)/g) ?? [];
  assert.ok(sizes.includes('Icon (256 x 256)'), sizes.join(', '));
});

test('a release build treats the development server\'s page as a remote page', async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>dev</title><p>dev server</p>');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(DEV_SERVER.port, DEV_SERVER.host, resolve);
  });
  try {
    const url = `http://${DEV_SERVER.host}:${DEV_SERVER.port}/index.html`;
    await client.main.cdp.Page.enable();
    const loaded = client.main.cdp.Page.loadEventFired();
    await client.main.cdp.Page.navigate({ url });
    await loaded;
    await waitUntil(() => client.evaluate(`location.href === ${JSON.stringify(url)} && typeof window.__TARVELLE_IPC__ === 'object'`),
      { what: 'the development server page' });
    for (const cmd of ['get_local_user', 'plugin:app|version']) {
      assert.deepEqual(await client.invoke(cmd), { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd);
    }
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
