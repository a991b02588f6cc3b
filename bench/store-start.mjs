#!/usr/bin/env node
// Start-up with a large store: the client's start to the main page's first answered command
// (get_local_user, which is served only once the setup step has opened and repaired the store),
// on an empty store against the clean 1x store of repair_bench (10,000 projects, 200,000 cards,
// 10,000 canvases, already repaired: a second start). Runs alternate; prints both medians and
// their ratio (goal <= 1.10). Measure the release build.
//
//   node bench/store-start.mjs [--runs N] [--projects N]
// Env: TARVELLE_BIN (default build/release/native/tarvelle), TARVELLE_REPAIR_BENCH (default
// build/bench-release/native/bench/repair_bench), the program that makes the store.
// Without a display it runs itself again under xvfb-run. Both programs from one tree with the
// release settings and the benchmarks on:
//   cmake -S . -B build/bench-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//     -DTARVELLE_BUILD_TESTS=OFF -DTARVELLE_DIST_DIR=$PWD/build/bench-release/dist
//   cmake --build build/bench-release --target tarvelle repair_bench
//   TARVELLE_BIN=build/bench-release/native/tarvelle node bench/store-start.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { clientEnv, freePort, median, option as opt, runUnderXvfbIfNeeded, timeStart, top } from './lib.mjs';

runUnderXvfbIfNeeded('STORE_START_UNDER_XVFB');

const runs = Number(opt('--runs', 7));
const projects = opt('--projects', '10000');
const clientBin = process.env.TARVELLE_BIN ?? path.join(top, 'build/release/native/tarvelle');
const benchBin = process.env.TARVELLE_REPAIR_BENCH ?? path.join(top, 'build/bench-release/native/bench/repair_bench');
const startLimitMs = 120000;
const APP = 'com.drovik.tarvelle';

for (const bin of [clientBin, benchBin]) if (!fs.existsSync(bin)) throw new Error(`no program at ${bin}`);

// Starts the client on `store` (a file copied in as its database, or null for none) and answers
// the milliseconds from spawn to the answer of get_local_user from the main page.
async function startToFirstAnswer(store) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-store-start-'));
  const dataDir = path.join(temp, 'data', APP);
  fs.mkdirSync(dataDir, { recursive: true });
  if (store) fs.copyFileSync(store, path.join(dataDir, 'tarvelle.sqlite'));
  const port = await freePort();
  const env = clientEnv(temp, port);
  // The key file beside the store, as on a machine without a keyring: the same for both.
  delete env.DBUS_SESSION_BUS_ADDRESS;
  try {
    return await timeStart({
      cmd: clientBin, env, port, urlPrefix: 'tarvelle://localhost/', limitMs: startLimitMs,
      what: 'the client', everyMs: 5,
      probe: async (cdp) => {
        const r = await cdp.Runtime.evaluate({
          expression: `(async () => {
            const ipc = window.__TARVELLE_IPC__;
            if (typeof ipc !== 'object') return false;
            try { await ipc.invoke('get_local_user', {}); return true; } catch { return false; }
          })()`,
          awaitPromise: true,
          returnByValue: true,
        }).catch(() => ({ result: { value: false } }));
        return r.result.value === true ? Date.now() : 0;
      },
    });
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-store-start-store-'));
try {
  const store = path.join(work, 'clean.sqlite');
  process.stderr.write(`making the clean store of ${projects} projects...\n`);
  const made = spawnSync(benchBin, ['--make-clean', store, '--projects', projects], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`repair_bench failed: ${made.stderr}`);
  process.stderr.write(`  first start: ${made.stdout.trim()}\n`);

  const empty = [];
  const full = [];
  await startToFirstAnswer(null);  // warms the file cache for the web engine's files
  for (let i = 0; i < runs; i++) {
    empty.push(await startToFirstAnswer(null));
    full.push(await startToFirstAnswer(store));
    process.stderr.write(`run ${i + 1}/${runs}: empty ${empty[i]} ms, clean store ${full[i]} ms\n`);
  }
  const a = median(empty);
  const b = median(full);
  console.log(`start to the first answered command, median of ${runs} runs`);
  console.log(`  empty store               ${a.toFixed(0)} ms`);
  console.log(`  clean store, ${projects} projects ${b.toFixed(0)} ms`);
  console.log(`  ratio (clean / empty) ${(b / a).toFixed(2)} (goal <= 1.10)`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
