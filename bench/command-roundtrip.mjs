#!/usr/bin/env node
// Command round trip from the front-end page: get_local_user (store read and JSON) against a
// bare echo through the same bridge (an unknown command's "not found" answer, no store work),
// and that echo against the transport's floor: a bare web-channel method call and its response
// (the bridge's hello with a key that does not match), with no admission or dispatch.
// Prints the three medians, the bridge's overhead over the floor, and get_local_user over the
// echo (the goal is get_local_user within 1.5x of the echo).
// Measure an optimised client (scripts/build release): unoptimised store code alone adds
// about half the echo's time.
//
//   TARVELLE_BIN=build/release/native/tarvelle xvfb-run -a node bench/command-roundtrip.mjs [rounds]
import { startClient } from '../tests/e2e/lib/client.mjs';

const rounds = Number(process.argv[2] ?? 2000);
const client = await startClient({ env: { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined } });

// Timed inside the page, one call at a time, so the DevTools hop is not measured. The page's
// clock is coarse, so each sample is the mean of a batch of calls; the median is over batches.
const batch = 50;
const sampled = (call) => `
  const samples = [];
  for (let b = 0; b < ${Math.max(1, Math.floor(rounds / batch))}; b++) {
    const t0 = performance.now();
    for (let i = 0; i < ${batch}; i++) await ${call};
    samples.push((performance.now() - t0) / ${batch});
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)];`;

const measureCommand = (cmd) => client.evaluate(`(async () => {
  const call = () => window.__TARVELLE_IPC__.invoke(${JSON.stringify(cmd)}, {}).catch(() => {});
  ${sampled('call()')}
})()`);

// Speaks the channel's own protocol on the page's transport: messages answering our ids are
// taken off before the page's channel client sees them; everything else passes on.
const measureFloor = () => client.evaluate(`(async () => {
  const transport = qt.webChannelTransport;
  const previous = transport.onmessage;
  const waiting = new Map();
  let next = 1e9;
  transport.onmessage = (m) => {
    const data = typeof m.data === 'string' ? JSON.parse(m.data) : m.data;
    const resolve = data.type === 10 ? waiting.get(data.id) : undefined;
    if (!resolve) return previous(m);
    waiting.delete(data.id);
    resolve(data.data);
  };
  const exchange = (message) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    transport.send(JSON.stringify({ ...message, id }));
  });
  try {
    const objects = await exchange({ type: 3 });
    const method = objects.bridge.methods.find(([name]) => name === 'hello')[1];
    const call = () => exchange({ type: 6, object: 'bridge', method, args: ['bench'] });
    ${sampled('call()')}
  } finally {
    transport.onmessage = previous;
  }
})()`);

try {
  const check = await client.invoke('get_local_user');
  if (!check.ok) throw new Error(`get_local_user failed: ${check.error}`);
  // Warm every path, then alternate so that drift hits all alike.
  await measureFloor();
  await measureCommand('__bench_echo__');
  await measureCommand('get_local_user');
  const floor = [];
  const echo = [];
  const user = [];
  for (let i = 0; i < 3; i++) {
    floor.push(await measureFloor());
    echo.push(await measureCommand('__bench_echo__'));
    user.push(await measureCommand('get_local_user'));
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const f = median(floor);
  const e = median(echo);
  const u = median(user);
  const us = (ms) => `${(ms * 1000).toFixed(1)} us`;
  console.log(`rounds per run: ${rounds}`);
  console.log(`web-channel floor median: ${us(f)}`);
  console.log(`bare echo median:         ${us(e)}`);
  console.log(`get_local_user median:    ${us(u)}`);
  console.log(`bridge over the floor: ${(e / f).toFixed(2)}x (+${us(e - f)} per call)`);
  console.log(`get_local_user over the echo: ${(u / e).toFixed(2)}x (goal <= 1.50)`);
} finally {
  await client.close();
}
