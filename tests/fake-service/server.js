#!/usr/bin/env node
// A local stand-in for the hosted service and its identity provider, for tests and for trying
// the client by hand. Answers on every *.localhost host of the test build, one loopback port.
//
// Routes live in routes/*.js; each exports `register(app)` and adds handlers with
//   app.route(method, path, (req, res, ctx) => ...)
// where ctx = { url (URL), body (Buffer), json() , cookies, state, send(...) helpers }.
// Tests switch behaviour per test through the control endpoint:
//   POST /__control__/modes   {"name": value, ...}   merged into app.state.modes
//   POST /__control__/reset                          modes and recorded requests cleared
//   GET  /__control__/requests                       the requests seen so far (method, host, path, headers, body)
// The mode `down` (true) makes every other request end with its connection closed unanswered, as
// if the service could not be reached; what it holds (sessions, devices) stays for when it is up.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export async function startFakeService({ port = Number(process.env.FAKE_SERVICE_PORT ?? 18765), host = '127.0.0.1' } = {}) {
  const app = {
    routes: [],
    state: { modes: {}, requests: [], sessions: new Map(), held: [] },
    route(method, pathname, handler) {
      this.routes.push({ method, pathname, handler });
    },
  };

  const files = fs.readdirSync(path.join(here, 'routes')).filter((f) => f.endsWith('.js')).sort();
  for (const f of files) {
    const mod = await import(pathToFileURL(path.join(here, 'routes', f)).href);
    mod.register(app);
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => handle(app, req, res, Buffer.concat(chunks)));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  return {
    app,
    port: server.address().port,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

function parseCookies(header) {
  const out = {};
  for (const part of (header ?? '').split(';')) {
    const i = part.indexOf('=');
    if (i > 0) out[part.slice(0, i).trim()] = decodeURIComponent(part.slice(i + 1).trim());
  }
  return out;
}

function handle(app, req, res, body) {
  const url = new URL(req.url, `http://${req.headers.host ?? 'localhost'}`);
  const ctx = {
    url,
    body,
    cookies: parseCookies(req.headers.cookie),
    state: app.state,
    modes: app.state.modes,
    json() {
      try { return JSON.parse(body.toString('utf8')); } catch { return undefined; }
    },
    send(status, payload, headers = {}) {
      const isText = typeof payload === 'string' || Buffer.isBuffer(payload);
      const data = isText ? payload : JSON.stringify(payload);
      res.writeHead(status, {
        'content-type': isText ? 'text/html; charset=utf-8' : 'application/json',
        ...headers,
      });
      res.end(data);
    },
    redirect(location, headers = {}) {
      res.writeHead(302, { location, ...headers });
      res.end();
    },
  };

  if (url.pathname.startsWith('/__control__/')) return control(app, url, ctx, res);
  if (app.state.modes.down) return req.socket.destroy();
  app.state.requests.push({
    method: req.method,
    host: url.host,
    path: url.pathname,
    search: url.search,
    headers: req.headers,
    body: body.toString('utf8'),
  });
  const route = app.routes.find((r) => (r.method === '*' || r.method === req.method) && r.pathname === url.pathname);
  if (!route) return ctx.send(404, '<!doctype html><title>Not Found</title><h1>Not Found</h1>');
  try {
    route.handler(req, res, ctx);
  } catch (err) {
    ctx.send(500, `<!doctype html><title>Server Error</title><pre>${String(err)}</pre>`);
  }
}

function control(app, url, ctx) {
  const name = url.pathname.slice('/__control__/'.length);
  if (name === 'modes') {
    Object.assign(app.state.modes, ctx.json() ?? {});
    return ctx.send(200, { ok: true, modes: app.state.modes });
  }
  if (name === 'reset') {
    app.state.modes = {};
    app.state.requests = [];
    app.state.sessions.clear();
    return ctx.send(200, { ok: true });
  }
  if (name === 'requests') return ctx.send(200, app.state.requests);
  return ctx.send(404, { ok: false });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const svc = await startFakeService();
  console.log(`fake service listening on 127.0.0.1:${svc.port} (user demo / demo-pass)`);
}
