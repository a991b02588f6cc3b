// scripts/node-path: which node the scripts run the front end's tools on. Stand-in `node`
// programs print a version; nothing here runs a real one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function fakeNode(dir, version) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'node'), `#!/bin/sh\necho '${version}'\n`, { mode: 0o755 });
}

// Runs SCRIPT in bash with node-path sourced from a tree whose top is TREE.
function sourced(tree, script, env = {}) {
  return spawnSync('bash', ['-c', `top="$1"; . "${top}/scripts/node-path"; ${script}`, 'bash', tree], {
    encoding: 'utf8', env: { ...process.env, ...env },
  });
}

test('the versions the front end accepts: ^20.19, ^22.13, >=24', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-node-'));
  try {
    const cases = [
      ['v18.20.4', false], // Debian 12's
      ['v20.18.3', false], ['v20.19.0', true], ['v20.20.2', true],
      ['v21.7.3', false],
      ['v22.12.0', false], ['v22.13.0', true],
      ['v23.11.0', false],
      ['v24.0.0', true], ['v26.1.0', true],
      ['', false], ['not a version', false], ['v24', false],
    ];
    for (const [version, accepted] of cases) {
      fakeNode(dir, version);
      const r = sourced(top, `tarvelle_node_accepted "${dir}/node"`);
      assert.equal(r.status === 0, accepted, `${JSON.stringify(version)}: ${r.stderr}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the installed node goes first on PATH only when the system node is too old', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-node-'));
  try {
    const tree = path.join(dir, 'tree');
    fs.mkdirSync(path.join(tree, 'scripts'), { recursive: true });
    fs.copyFileSync(path.join(top, 'scripts/node-path'), path.join(tree, 'scripts/node-path'));
    const installed = path.join(tree, 'scripts/node/node_modules/.bin');
    fakeNode(installed, 'v24.24.0');
    const system = path.join(dir, 'system');
    const basePath = `${system}:/usr/bin:/bin`;
    const which = 'tarvelle_node_path && command -v node';

    fakeNode(system, 'v18.20.4');
    let r = sourced(tree, which, { PATH: basePath });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), path.join(installed, 'node'));

    fakeNode(system, 'v20.19.1');
    r = sourced(tree, which, { PATH: basePath });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), path.join(system, 'node'));

    // Too old, and nothing installed yet: a clear error, not a build that fails later.
    fakeNode(system, 'v18.20.4');
    fs.rmSync(installed, { recursive: true });
    r = sourced(tree, which, { PATH: basePath });
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, /the front end needs Node\.js \^20\.19, \^22\.13 or >=24 \(found: v18\.20\.4\); scripts\/bootstrap installs one/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
