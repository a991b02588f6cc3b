// What the package tests share: where the tree and the release tree are, running a tool, making
// one package with CPack, and the project's own version and release date.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = process.env.TARVELLE_TOP ?? path.resolve(here, '../..');
export const releaseTree = process.env.TARVELLE_RELEASE_TREE ?? path.join(top, 'build/release');
export const APP_ID = 'com.drovik.tarvelle';

export const run = (cmd, args, options = {}) =>
  execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20, ...options });

// Makes the release tree's package of one CPack generator ("DEB", "RPM") in dir; its path.
export function pack(generator, dir) {
  run('cpack', ['-G', generator, '--config', path.join(releaseTree, 'CPackConfig.cmake'), '-B', dir]);
  const suffix = `.${generator.toLowerCase()}`;
  const made = fs.readdirSync(dir).filter((name) => name.endsWith(suffix));
  if (made.length !== 1) throw new Error(`cpack ${generator} made ${made.join(', ') || 'nothing'}`);
  return path.join(dir, made[0]);
}

// The version and the release date as the top CMakeLists.txt gives them.
export function projectRelease() {
  const text = fs.readFileSync(path.join(top, 'CMakeLists.txt'), 'utf8');
  const version = /project\(tarvelle VERSION (\S+)/.exec(text)?.[1];
  const date = /set\(TARVELLE_RELEASE_DATE "?(\d{4}-\d{2}-\d{2})"?\)/.exec(text)?.[1];
  return { version, date };
}

// The production service origin: the default of the built-in setting in the top CMakeLists.txt.
export function productionOrigin() {
  const text = fs.readFileSync(path.join(top, 'CMakeLists.txt'), 'utf8');
  const origin = /set\(TARVELLE_WEB_ORIGIN "([^"]+)" CACHE/.exec(text)?.[1];
  if (!origin) throw new Error('no TARVELLE_WEB_ORIGIN default in CMakeLists.txt');
  return origin;
}

// The fields of a machine-readable copyright file, read by python3-debian's strict parser.
export function readCopyright(file) {
  const script = `
import json, sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding='utf-8') as f:
    c = Copyright(f, strict=True)
print(json.dumps({
    'upstream': c.header.upstream_name,
    'files': [{'files': list(p.files), 'copyright': p.copyright, 'license': p.license.synopsis,
               'text': p.license.text} for p in c.all_files_paragraphs()],
    'licenses': {p.license.synopsis: p.license.text for p in c.all_license_paragraphs()},
}))`;
  return JSON.parse(run('/usr/bin/python3', ['-c', script, file]));
}

// The release version and date the metainfo file gives.
export function metainfoRelease(file) {
  const xml = fs.readFileSync(file, 'utf8');
  const m = /<release version="([^"]*)" date="([^"]*)"\/>/.exec(xml);
  return { version: m?.[1], date: m?.[2], license: /<project_license>([^<]*)</.exec(xml)?.[1] };
}

// Checks the documents a package puts under usr/share (unpacked at root): the machine-readable
// copyright with the metainfo's licence, the changelog whose latest entry is this release by
// this maintainer, and a manual page that renders without a warning and says what matters.
export function assertDocuments(assert, root, { version, maintainer }) {
  const doc = path.join(root, 'usr/share/doc/tarvelle');
  const release = projectRelease();
  const metainfo = metainfoRelease(path.join(root, `usr/share/metainfo/${APP_ID}.metainfo.xml`));
  assert.deepEqual({ version: metainfo.version, date: metainfo.date }, release, 'metainfo release against the project');
  assert.equal(version, release.version, 'package version');

  const copyright = readCopyright(path.join(doc, 'copyright'));
  assert.equal(copyright.upstream, 'tarvelle');
  const all = copyright.files.find((p) => p.files.length === 1 && p.files[0] === '*');
  assert.ok(all, 'a Files: * paragraph');
  assert.equal(all.license, metainfo.license);
  assert.match(all.copyright, /drovik/);
  for (const p of copyright.files) {
    assert.ok(p.text || copyright.licenses[p.license], `the text of ${p.license}`);
  }

  const changelog = path.join(doc, 'changelog.gz');
  const plain = path.join(fs.mkdtempSync(path.join(path.dirname(root), 'changelog-')), 'changelog');
  fs.writeFileSync(plain, zlib.gunzipSync(fs.readFileSync(changelog)));
  const field = (name) => run('dpkg-parsechangelog', ['-l', plain, '-S', name]).trim();
  assert.deepEqual(
    { version: field('Version'), maintainer: field('Maintainer'), date: new Date(field('Date')).toISOString().slice(0, 10) },
    { version, maintainer, date: release.date }, 'latest changelog entry');

  const page = path.join(root, 'usr/share/man/man1/tarvelle.1.gz');
  const shown = spawnSync('man', ['--warnings', '-l', page], {
    encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8', MANWIDTH: '100', MAN_KEEP_FORMATTING: '' },
  });
  assert.equal(shown.status, 0, shown.stderr);
  assert.equal(shown.stderr, '', 'man --warnings');
  const text = shown.stdout.replace(/.\x08/g, '').replace(/\u2010\s*\n\s*/g, '');
  assert.match(text, /^NAME\s+tarvelle - /m);
  assert.match(text, new RegExp(`${version}\\s+${release.date}`), 'version and date in the footer');
  for (const name of ['TARVELLE_OIDC_CLIENT_ID', 'TARVELLE_OIDC_REDIRECT_URI', 'TARVELLE_OIDC_CLIENT_SECRET',
    'OSTREL_URL', 'XDG_DATA_HOME', `${APP_ID}`, 'tarvelle.sqlite', '.env']) {
    assert.ok(text.includes(name), `the manual page names ${name}`);
  }
}
