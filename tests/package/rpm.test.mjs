// The .rpm made from the release tree: its tags and requirements, the documents it carries (the
// .deb's), and what rpmlint says of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { assertDocuments, pack, run } from './lib.mjs';

let work;
let rpm;
let root;

const query = (format) => run('rpm', ['-qp', '--qf', format, rpm]);

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-rpm-'));
  rpm = pack('RPM', work);
  root = path.join(work, 'root');
  fs.mkdirSync(root);
  run('sh', ['-c', 'rpm2cpio "$1" | cpio -idm --quiet', 'sh', rpm], { cwd: root });
});

after(() => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('the package tags and requirements', () => {
  assert.equal(query('%{NAME} %{VERSION} %{ARCH}'), 'tarvelle 0.1.1 x86_64');
  assert.match(query('%{PACKAGER}'), /^drovik <[^\s<>@]+@[^\s<>@]+\.[a-z]+>$/);
  assert.equal(query('%{LICENSE}'), 'LicenseRef-proprietary');
  const requires = run('rpm', ['-qp', '--requires', rpm]).split('\n');
  assert.ok(requires.includes('xdg-utils'), requires.join(', '));
});

test('the package carries the copyright, changelog and manual page', () => {
  assertDocuments(assert, root, { version: query('%{VERSION}'), maintainer: query('%{PACKAGER}') });
});

test('rpmlint reports no error but the missing signature of a local build', () => {
  const linted = spawnSync('rpmlint', [rpm], { encoding: 'utf8' });
  const errors = linted.stdout.split('\n').filter((line) => /: E: /.test(line) && !/: E: no-signature$/.test(line));
  assert.deepEqual(errors, [], linted.stdout);
  assert.match(linted.stdout, /packages? and 0 specfiles checked/, linted.stdout + linted.stderr);
});
