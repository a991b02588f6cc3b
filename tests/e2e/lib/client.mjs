// Starts the real client and talks to its pages over the DevTools protocol.
//
//   const client = await startClient({ env, dataHome, cwd, args, wait, bin });
//   client.dataDir                      <dataHome>/com.drovik.tarvelle
//   await client.evaluate(expr)         in the main page (promises awaited), the value
//   await client.invoke(cmd, args)      through the page's bridge: {ok:true,value} | {ok:false,error}
//   await client.waitForEvent(name, {timeoutMs})   an event delivered to the main page
//   await client.targets()              DevTools page targets ({id, type, url, title})
//   await client.attach(urlOrPredicate) a CDP client of another page, with .evaluate(expr)
//   client.stderr()                     standard error so far
//   client.openedUrls()                 what the client handed to the system's default handler
//   await client.waitForExit(timeoutMs) the exit code (or the signal name)
//   await client.close()
//
// `wait: false` returns as soon as the process runs (for start-ups that are meant to fail).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import CDP from 'chrome-remote-interface';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = process.env.TARVELLE_TOP ?? path.resolve(here, '../../..');
export const MAIN_URL = 'tarvelle://localhost/index.html';
export const APP_IDENTIFIER = 'com.drovik.tarvelle';

export function clientBinary() {
  return process.env.TARVELLE_BIN ?? path.join(top, 'build/test/native/tarvelle');
}


const SANITIZER_MARKERS = [/^==\d+==ERROR: (Address|Leak)Sanitizer/m, /: runtime error: /];

// The first sanitizer report in a client's error output, or null.
export function sanitizerReport(text) {
  for (const marker of SANITIZER_MARKERS) {
    const at = text.search(marker);
    if (at >= 0) return text.slice(text.lastIndexOf('\n', at) + 1, at + 6000);
  }
  return null;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it answers something truthy; bounded by `timeoutMs`.
export async function waitUntil(fn, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(intervalMs);
  }
}

// Clicks the enabled button or link whose text is `label`, once it is drawn: a route can change a
// frame before the page it leads to is rendered.
export async function clickButton(client, label, scope = 'document') {
  const js = JSON.stringify;
  await waitUntil(() => client.evaluate(`(() => {
    const root = ${scope};
    const button = root && Array.from(root.querySelectorAll('button, a'))
      .find((el) => el.textContent.trim() === ${js(label)} && !el.disabled);
    if (!button) return false;
    button.click();
    return true;
  })()`), { what: `an enabled control ${label}` });
}

async function listTargets(port) {
  const list = await CDP.List({ host: '127.0.0.1', port });
  return list.filter((t) => t.type === 'page');
}

// Evaluates an expression through Runtime.evaluate, awaiting promises; throws the page's exception.
async function evaluateOn(cdp, expression) {
  const r = await cdp.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
  if (r.exceptionDetails) {
    const d = r.exceptionDetails;
    throw new Error(d.exception?.description ?? d.exception?.value ?? d.text ?? 'evaluation failed');
  }
  return r.result.value;
}

const invokeExpression = (cmd, args) =>
  `window.__TARVELLE_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})` +
  `.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`;

async function connect(port, target) {
  const cdp = await CDP({ host: '127.0.0.1', port, target });
  await cdp.Runtime.enable();
  return {
    cdp,
    target,
    evaluate: (expr) => evaluateOn(cdp, expr),
    invoke: (cmd, args) => evaluateOn(cdp, invokeExpression(cmd, args)),
    close: () => cdp.close().catch(() => {}),
  };
}

export async function startClient({
  env = {},
  dataHome,
  home,
  cwd,
  args = [],
  wait = true,
  startTimeoutMs = 30000,
  bin = clientBinary(),
} = {}) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvelle-e2e-'));
  const xdgData = dataHome ?? path.join(temp, 'data');
  const homeDir = home ?? path.join(temp, 'home');
  fs.mkdirSync(xdgData, { recursive: true });
  fs.mkdirSync(homeDir, { recursive: true });
  const workDir = cwd ?? path.join(temp, 'cwd');
  fs.mkdirSync(workDir, { recursive: true });
  const port = await freePort();
  // The system's default handler is a stand-in that only records what it was given.
  const binDir = path.join(temp, 'bin');
  const openedLog = path.join(temp, 'opened.log');
  fs.mkdirSync(binDir);
  fs.writeFileSync(path.join(binDir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`, { mode: 0o755 });

  const childEnv = {
    ...process.env,
    XDG_DATA_HOME: xdgData,
    HOME: homeDir,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    PATH: `${binDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    ...env,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  // Head-less unless there is a display, or the caller settles the platform (also by unsetting it).
  if (!childEnv.DISPLAY && !childEnv.WAYLAND_DISPLAY && !('QT_QPA_PLATFORM' in env)) {
    childEnv.QT_QPA_PLATFORM = 'offscreen';
  }
  for (const [k, v] of Object.entries(childEnv)) if (v === undefined) delete childEnv[k];

  const child = spawn(bin, args, { cwd: workDir, env: childEnv, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let stdout = '';
  child.stderr.setEncoding('utf8');
  child.stdout.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => { stdout += d; });

  let exitCode;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => { exitCode = code ?? signal; resolve(exitCode); });
    child.once('error', (e) => { stderr += `spawn failed: ${e.message}\n`; exitCode = -1; resolve(-1); });
  });

  const attached = new Set();
  let main = null;
  const eventSinks = [];

  const client = {
    pid: child.pid,
    port,
    dataHome: xdgData,
    home: homeDir,
    dataDir: path.join(xdgData, APP_IDENTIFIER),
    stderr: () => stderr,
    stdout: () => stdout,
    openedUrls: () => (fs.existsSync(openedLog) ? fs.readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []),
    get main() { return main; },
    get exited() { return exitCode !== undefined; },

    async targets() {
      return (await listTargets(port)).map(({ id, type, url, title }) => ({ id, type, url, title }));
    },

    // A page target whose url matches (a string prefix, a RegExp or a predicate over the target).
    async waitForTarget(match, { timeoutMs = 15000 } = {}) {
      const test = typeof match === 'function' ? match
        : match instanceof RegExp ? (t) => match.test(t.url)
        : (t) => t.url.startsWith(match);
      return waitUntil(async () => {
        if (exitCode !== undefined) throw new Error(`client exited with ${exitCode}\n${stderr}`);
        return (await listTargets(port)).find(test);
      }, { timeoutMs, what: `a page target matching ${match}` });
    },

    async attach(match, { timeoutMs = 15000 } = {}) {
      const target = await client.waitForTarget(match, { timeoutMs });
      const page = await connect(port, target.id);
      attached.add(page);
      return page;
    },

    evaluate: (expr) => main.evaluate(expr),
    invoke: (cmd, cmdArgs) => main.invoke(cmd, cmdArgs),

    // Subscribes at once (before the caller triggers anything), resolves with the event object
    // {event, id, payload} of the first delivery after that.
    waitForEvent(name, { timeoutMs = 15000 } = {}) {
      return new Promise((resolve, reject) => {
        const sink = { name, resolve, reject };
        const timer = setTimeout(() => {
          eventSinks.splice(eventSinks.indexOf(sink), 1);
          reject(new Error(`timed out waiting for event ${name}`));
        }, timeoutMs);
        sink.resolve = (ev) => { clearTimeout(timer); resolve(ev); };
        eventSinks.push(sink);
        main.evaluate(`window.__tarvelleTestListen(${JSON.stringify(name)})`).catch((e) => {
          clearTimeout(timer);
          eventSinks.splice(eventSinks.indexOf(sink), 1);
          reject(e);
        });
      });
    },

    waitForExit(timeoutMs = 15000) {
      return Promise.race([
        exited,
        sleep(timeoutMs).then(() => { throw new Error(`client did not exit within ${timeoutMs} ms\n${stderr}`); }),
      ]);
    },

    async close() {
      for (const page of attached) await page.close();
      if (main) await main.close();
      if (exitCode === undefined) {
        try { process.kill(-child.pid, 'SIGTERM'); } catch {}
        const done = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
        if (!done) { try { process.kill(-child.pid, 'SIGKILL'); } catch {} await exited; }
      }
      // The web engine's helper processes share the group; make sure none stays behind.
      try { process.kill(-child.pid, 'SIGKILL'); } catch {}
      fs.rmSync(temp, { recursive: true, force: true });
      // A client built with the sanitizers reports on its error output and may do so only at
      // exit, after every assertion passed; such a report fails the test file that ran it. Not
      // thrown: the caller's other clean-up (its service stand-in) still has to run.
      const report = sanitizerReport(stderr);
      if (report) {
        console.error(`the client reported a fault:\n${report}`);
        process.exitCode = 1;
      }
    },
  };

  if (!wait) return client;

  try {
    const target = await client.waitForTarget((t) => t.url.startsWith('tarvelle://localhost/'), { timeoutMs: startTimeoutMs });
    main = await connect(port, target.id);
    await waitUntil(
      () => main.evaluate(`document.readyState === 'complete' && typeof window.__TARVELLE_IPC__ === 'object'`),
      { timeoutMs: startTimeoutMs, what: 'the main page to load' },
    );
    await main.cdp.Runtime.addBinding({ name: '__tarvelleTestEvent' });
    main.cdp.Runtime.bindingCalled(({ name, payload }) => {
      if (name !== '__tarvelleTestEvent') return;
      const ev = JSON.parse(payload);
      for (const sink of [...eventSinks]) {
        if (sink.name === ev.event) {
          eventSinks.splice(eventSinks.indexOf(sink), 1);
          sink.resolve(ev);
        }
      }
    });
    // One page-side subscription per event name, forwarding every delivery to the harness.
    await main.evaluate(`(() => {
      const subscribed = new Map();
      window.__tarvelleTestListen = (name) => {
        if (!subscribed.has(name)) {
          const handler = window.__TARVELLE_IPC__.transformCallback((ev) => {
            window.__tarvelleTestEvent(JSON.stringify(ev));
          });
          subscribed.set(name, window.__TARVELLE_IPC__.invoke('plugin:event|listen',
            { event: name, target: { kind: 'Any' }, handler }));
        }
        return subscribed.get(name).then(() => true);
      };
      return true;
    })()`);
  } catch (e) {
    await client.close();
    throw new Error(`client did not start: ${e.message}\n--- stderr ---\n${stderr}`);
  }
  return client;
}
