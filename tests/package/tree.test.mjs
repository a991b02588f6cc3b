// The release tree that the packages are made from: it builds its front end into a folder of its
// own (the test tree compiles in the local stand-in's origin), embeds again whenever a file in
// that folder changes, and takes the same flags from whatever folder scripts/build was started.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { releaseTree, run, top } from './lib.mjs';

// A value of the release tree's CMake cache.
function cached(name) {
  const text = fs.readFileSync(path.join(releaseTree, 'CMakeCache.txt'), 'utf8');
  const m = new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(text);
  assert.ok(m, `${name} in the release tree's cache`);
  return m[1];
}

const inside = (dir, parent) => !path.relative(parent, dir).startsWith('..') && !path.isAbsolute(path.relative(parent, dir));

test('the release tree builds its front end into a folder of its own', () => {
  const dist = path.resolve(cached('TARVELLE_DIST_DIR'));
  assert.ok(inside(dist, path.resolve(releaseTree)), `${dist} is not inside ${releaseTree}`);
  assert.ok(fs.existsSync(path.join(dist, 'index.html')), `no front-end build in ${dist}`);
});

test('the release tree embeds its front-end folder again when a file there changes', () => {
  const dist = path.resolve(cached('TARVELLE_DIST_DIR'));
  const assets = path.join(dist, 'assets');
  const script = fs.readdirSync(assets).find((name) => name.endsWith('.js'));
  assert.ok(script, `no script in ${assets}`);
  // Only the time changes: the table comes out as it was, and nothing else is rebuilt.
  const now = new Date();
  fs.utimesSync(path.join(assets, script), now, now);
  const built = run('ninja', ['-C', releaseTree, 'native/generated/assets_generated.cpp']);
  assert.match(built, /Embedding the front end/, built);
});

test('the release flags map the top of the tree, not the folder a build was started from', () => {
  for (const name of ['CMAKE_CXX_FLAGS', 'CMAKE_C_FLAGS']) {
    const maps = cached(name).split(/\s+/).filter((flag) => flag.startsWith('-ffile-prefix-map='));
    assert.deepEqual(maps, [`-ffile-prefix-map=${path.resolve(top)}=.`], name);
  }
});
