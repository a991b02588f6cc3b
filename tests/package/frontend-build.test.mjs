// The front end a build tree embeds is the one built for that tree, from the front-end files as
// they are now: built again when a file is added, changed or removed, and never another tree's
// build left in a shared folder. Two plain trees on the default folder (`dist/` at the top), one
// with the test settings and one with the production defaults, over a scratch copy of this
// source tree whose front-end files the cases change. Only the embedding step is built: the
// native code plays no part in it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { productionOrigin, run, top } from './lib.mjs';

const TEST_ORIGIN = /set\(TARVELLE_WEB_ORIGIN "([^"]+)"/.exec(
  fs.readFileSync(path.join(top, 'scripts/test-settings.cmake'), 'utf8'))[1];
const jobs = process.env.TARVELLE_JOBS ?? String(os.availableParallelism());

let work;
let src;
const trees = {};

// The bytes of a run of C++ string literals as the embedding tool writes them: readable text, or
// every byte as \xHH.
function literalBytes(text) {
  const parts = [];
  for (const [, body] of text.matchAll(/"([^"]*)"/g)) {
    parts.push(Buffer.from(body.replace(/\\x([0-9a-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))), 'latin1'));
  }
  return Buffer.concat(parts);
}

// The embedded file table a tree would compile in: key -> plain text.
function embeddedTable(tree) {
  const cpp = fs.readFileSync(path.join(tree, 'native/generated/assets_generated.cpp'), 'utf8');
  const blobs = new Map();
  for (const [, name, body] of cpp.matchAll(/constexpr char (kBlob\d+)\[\] =\s*((?:"[^"]*"\s*)+);/g)) {
    blobs.set(name, zlib.brotliDecompressSync(literalBytes(body)).toString('utf8'));
  }
  const table = new Map();
  for (const [, key, blob] of cpp.matchAll(/\{((?:"[^"]*"\s*)+), std::string_view\((kBlob\d+), kBlob\d+Size\)\}/g)) {
    table.set(literalBytes(key).toString('utf8'), blobs.get(blob));
  }
  assert.ok(table.has('/index.html'), `no index.html in the table of ${tree}`);
  return table;
}

const embed = (tree) => run('ninja', ['-C', tree, '-j', jobs, 'native/generated/assets_generated.cpp']);

// The service origins the table's scripts name, of the two this test knows.
function origins(table) {
  const scripts = [...table].filter(([key]) => key.endsWith('.js')).map(([, text]) => text).join('\n');
  const quoted = (origin) => new RegExp(`[\`'"]${origin.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}[\`'"]`);
  return [productionOrigin(), TEST_ORIGIN].filter((origin) => quoted(origin).test(scripts));
}

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-frontend-build-'));
  src = path.join(work, 'src');
  const files = run('git', ['-C', top, 'ls-files', '-z', '--cached', '--others', '--exclude-standard']).split('\0');
  for (const file of files.filter(Boolean)) {
    const from = path.join(top, file);
    if (!fs.existsSync(from)) continue;
    fs.mkdirSync(path.dirname(path.join(src, file)), { recursive: true });
    // Times kept: the copy's lock file is no newer than the installed packages it links to.
    fs.cpSync(from, path.join(src, file), { preserveTimestamps: true });
  }
  // The copy uses this tree's installed packages; a stale install would have the copy's build run
  // `npm ci` through the link.
  const installed = path.join(top, 'frontend/node_modules/.package-lock.json');
  if (!fs.existsSync(installed) || fs.statSync(installed).mtimeMs < fs.statSync(path.join(top, 'frontend/package-lock.json')).mtimeMs) {
    throw new Error('frontend/node_modules is missing or older than package-lock.json: build a tree first (it runs npm ci)');
  }
  fs.symlinkSync(path.join(top, 'frontend/node_modules'), path.join(src, 'frontend/node_modules'));
  const options = ['-G', 'Ninja', '-DTARVELLE_BUILD_TESTS=OFF', '-DTARVELLE_BUILD_BENCH=OFF', '-DTARVELLE_BUILD_QT_SHELL=OFF'];
  trees.test = path.join(work, 'test');
  trees.release = path.join(work, 'release');
  run('cmake', ['-S', src, '-B', trees.test, ...options, '-C', path.join(src, 'scripts/test-settings.cmake')]);
  run('cmake', ['-S', src, '-B', trees.release, ...options]);
});

after(() => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('two trees on one front-end folder, built one after the other, each embed their own front end', async (t) => {
  const steps = [['release', productionOrigin()], ['test', TEST_ORIGIN], ['release', productionOrigin()], ['test', TEST_ORIGIN]];
  for (const [i, [tree, origin]] of steps.entries()) {
    await t.test(`step ${i + 1}: the ${tree} tree`, () => {
      embed(trees[tree]);
      assert.deepEqual(origins(embeddedTable(trees[tree])), [origin]);
    });
  }
});

test('a tree builds its front end again when a front-end file is added, changed or removed', async (t) => {
  const publicDir = path.join(src, 'frontend/public');
  const longAgo = new Date('2020-01-01T00:00:00Z');
  const cases = [
    // A file that comes with its own earlier time, as an unpacked archive or a moved file has it.
    ['added with an earlier time', () => {
      fs.writeFileSync(path.join(publicDir, 'notice.txt'), 'first');
      fs.utimesSync(path.join(publicDir, 'notice.txt'), longAgo, longAgo);
    }, '/notice.txt', 'first'],
    ['changed', () => fs.writeFileSync(path.join(publicDir, 'notice.txt'), 'second'), '/notice.txt', 'second'],
    ['removed', () => fs.rmSync(path.join(publicDir, 'favicon.svg')), '/favicon.svg', undefined],
  ];
  embed(trees.release);
  assert.ok(embeddedTable(trees.release).has('/favicon.svg'));
  for (const [name, change, key, text] of cases) {
    await t.test(name, () => {
      change();
      embed(trees.release);
      const table = embeddedTable(trees.release);
      assert.equal(table.get(key), text, `${key} in the table`);
      assert.deepEqual(origins(table), [productionOrigin()]);
    });
  }
});
