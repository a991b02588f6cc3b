// Configuring the packaging: refused in a tree whose main window loads the development server
// (such a client treats whatever answers on 127.0.0.1:1420 as its own page), which scripts/build
// dev therefore configures without packaging, and refused with a maintainer who cannot be written to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { top } from './lib.mjs';

const cases = [
  { name: 'a development-server tree with packaging', args: ['-DTARVELLE_DEV_SERVER=ON'],
    refused: /TARVELLE_DEV_SERVER=ON .*development server.* -DTARVELLE_PACKAGING=OFF/ },
  { name: 'a development-server tree without packaging', args: ['-DTARVELLE_DEV_SERVER=ON', '-DTARVELLE_PACKAGING=OFF'] },
  { name: 'a maintainer without an e-mail address', args: ['-DTARVELLE_MAINTAINER=drovik'],
    refused: /TARVELLE_MAINTAINER is "drovik": give a name and an e-mail address/ },
];

for (const { name, args, refused } of cases) {
  test(`configuring ${name}`, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-configure-'));
    try {
      const configured = spawnSync('cmake', ['-S', top, '-B', dir, '-G', 'Ninja', '-DTARVELLE_BUILD_TESTS=OFF',
        '-DTARVELLE_BUILD_BENCH=OFF', `-DTARVELLE_DIST_DIR=${dir}/dist`, ...args], { encoding: 'utf8' });
      if (refused) {
        assert.notEqual(configured.status, 0, 'the configuration goes through');
        assert.match(configured.stderr.replace(/\s+/g, ' '), refused);
      } else {
        assert.equal(configured.status, 0, configured.stderr);
        assert.doesNotMatch(fs.readFileSync(path.join(dir, 'native/cmake_install.cmake'), 'utf8'), /file\(INSTALL/,
          'no install rules');
      }
      assert.equal(fs.existsSync(path.join(dir, 'CPackConfig.cmake')), false, 'no CPack configuration');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
