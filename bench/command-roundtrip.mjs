#!/usr/bin/env node
// Command round trip from the front-end page: get_local_user (store read and JSON) against a
// bare echo through the same bridge (an unknown command's "not found" answer, no store work).
// Prints both medians and the ratio; the goal is get_local_user within 1.5x of the echo.
// Measure an optimised client (CMAKE_BUILD_TYPE=Release): unoptimised store code alone adds
// about half the echo's time.
//
//   TARVELLE_BIN=build-rel/native/tarvelle xvfb-run -a node bench/command-roundtrip.mjs [rounds]
import { startClient } from '../tests/e2e/lib/client.mjs';

const rounds = Number(process.argv[2] ?? 2000);
const client = await startClient({ env: { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined } });

// Timed inside the page, one call at a time, so the DevTools hop is not measured. The page's
// clock is coarse, so each sample is the mean of a batch of calls; the median is over batches.
const batch = 50;
const measure = (cmd) => client.evaluate(`(async () => {
  const samples = [];
  for (let b = 0; b < ${Math.max(1, Math.floor(rounds / batch))}; b++) {
    const t0 = performance.now();
    for (let i = 0; i < ${batch}; i++) {
      try { await window.__TARVELLE_IPC__.invoke(${JSON.stringify(cmd)}, {}); } catch {}
    }
    samples.push((performance.now() - t0) / ${batch});
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)];
})()`);

try {
  const check = await client.invoke('get_local_user');
  if (!check.ok) throw new Error(`get_local_user failed: ${check.error}`);
  // Warm both paths, then alternate so that drift hits both alike.
  await measure('__bench_echo__');
  await measure('get_local_user');
  const echo = [];
  const user = [];
  for (let i = 0; i < 3; i++) {
    echo.push(await measure('__bench_echo__'));
    user.push(await measure('get_local_user'));
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const e = median(echo);
  const u = median(user);
  console.log(`rounds per run: ${rounds}`);
  console.log(`bare echo median:      ${(e * 1000).toFixed(1)} us`);
  console.log(`get_local_user median: ${(u * 1000).toFixed(1)} us`);
  console.log(`ratio: ${(u / e).toFixed(2)} (goal <= 1.50)`);
} finally {
  await client.close();
}
