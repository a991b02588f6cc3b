// The service's API for the client's native requests: device token refresh, profile and
// statistics, editing presence and the desktop version record. Bearer tokens are the device
// access tokens that device registration (10-web.js) handed out, or that a test put into
// webState(app).devices itself.
//
// Modes (POST /__control__/modes); every route also honours `apiSlowMs` for its 'slow' mode
// (default: just over the client's limit of that request), and 'hold': the answer waits until a
// test in the same process calls releaseHeld(app):
//   apiRefresh   'fail' (success false, message) | 'text-success' (success "true") | 'no-data'
//                | 'envelope-500' | 'html-500' | 'slow' | 'drop'
//   apiMe        'unauthorized' (401 envelope) | 'fail' | 'no-success' (data without success)
//                | 'array' | 'html-500' | 'not-json' | 'slow' | 'hold' | 'drop'
//   apiStats     an object replacing the demo account's statistics
//   apiHeartbeat 'http-500' | 'slow' | 'drop'
//   apiPresence  'unauthorized-with-data' | 'unauthorized' | 'list' | 'not-json' | 'slow' | 'drop'
//   apiVersion   'bare' (the record without envelope) | 'fail' | 'not-found' | 'html' | 'slow' | 'drop'
//   apiVersionRecord  an object merged over the default version record
import crypto from 'node:crypto';
import { DEMO_USER, webState } from './10-web.js';

const random = (prefix) => `${prefix}-${crypto.randomBytes(12).toString('base64url')}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const htmlError = (ctx, status) =>
  ctx.send(status, `<!doctype html><title>${status}</title><h1>Server Error (${status})</h1>`);

export const DEMO_PROFILE = {
  display_name: DEMO_USER.displayName,
  username: DEMO_USER.username,
  email: 'demo@ostrel-b.localhost',
  phone_number: '',
  avatar_url: '',
  sub: 'sub-demo-0001',
};
export const DEMO_STATS = {
  project_count: 4,
  owned_count: 3,
  collab_count: 1,
  doc_count: 12,
  card_count: 57,
  display_link_count: 2,
  pending_invite_count: 1,
};
export const VERSION_RECORD = {
  latest_version: '0.2.0',
  min_version: '0.1.0',
  release_notes: '新版本：更快的同步。',
  released_at: '2026-01-15T08:00:00+00:00',
  downloads: {
    windows_nsis: 'http://www.ostrel-b.localhost:18765/download/tarvelle-0.2.0-setup.exe',
    page: 'http://www.ostrel-b.localhost:18765/download/0.2.0/',
  },
};

// The device behind the request's bearer token, or undefined.
function device(app, req) {
  const auth = req.headers.authorization ?? '';
  if (!auth.startsWith('Bearer ')) return undefined;
  return webState(app).devices.get(auth.slice('Bearer '.length));
}

// Lets every held answer go; resolves once they have all been sent.
export async function releaseHeld(app) {
  const held = app.state.held.splice(0);
  await Promise.all(held.map(({ release, sent }) => (release(), sent)));
  return held.length;
}

// Runs `answer` unless the mode asks for a slow or held answer (then later) or a dropped
// connection.
async function shaped(req, ctx, mode, limitMs, answer) {
  if (mode === 'drop') return req.socket.destroy();
  if (mode === 'slow') await sleep(Number(ctx.modes.apiSlowMs ?? limitMs + 1000));
  if (mode === 'hold') {
    let release;
    let done;
    const sent = new Promise((r) => { done = r; });
    const go = new Promise((r) => { release = r; });
    ctx.state.held.push({ release, sent });
    await go;
    answer();
    done();
    return;
  }
  answer();
}

export function register(app) {
  app.route('POST', '/api/sync/devices/refresh/', (req, res, ctx) => {
    const mode = ctx.modes.apiRefresh;
    return shaped(req, ctx, mode, 30000, () => {
      if (mode === 'fail') return ctx.send(400, { success: false, message: '刷新令牌已失效', data: null });
      if (mode === 'envelope-500') return ctx.send(500, { success: false, message: '服务暂时不可用', data: null });
      if (mode === 'html-500') return htmlError(ctx, 500);
      const devices = webState(app).devices;
      const refreshToken = (ctx.json() ?? {}).refresh_token;
      const found = [...devices.entries()].find(([, d]) => d.refresh_token === refreshToken);
      if (!found) return ctx.send(401, { success: false, message: '刷新令牌无效', data: null });
      if (mode === 'no-data') return ctx.send(200, { success: true, message: '' });
      const [oldAccess, entry] = found;
      devices.delete(oldAccess);
      const data = { access_token: random('dat'), refresh_token: random('drt'), expires_in: 7200 };
      devices.set(data.access_token, { ...entry, refresh_token: data.refresh_token });
      ctx.send(200, { success: mode === 'text-success' ? 'true' : true, message: 'ok', data });
    });
  });

  app.route('GET', '/api/me/', (req, res, ctx) => {
    const mode = ctx.modes.apiMe;
    return shaped(req, ctx, mode, 30000, () => {
      if (mode === 'html-500') return htmlError(ctx, 500);
      if (mode === 'not-json') return ctx.send(200, 'ok');
      if (mode === 'unauthorized' || !device(app, req)) {
        return ctx.send(401, { success: false, message: '身份验证失败', data: null });
      }
      if (mode === 'fail') return ctx.send(200, { success: false, message: '账号已停用', data: null });
      if (mode === 'array') return ctx.send(200, [DEMO_PROFILE]);
      const data = { ...DEMO_PROFILE, stats: ctx.modes.apiStats ?? DEMO_STATS };
      ctx.send(200, mode === 'no-success' ? { data } : { success: true, message: 'ok', data });
    });
  });

  app.route('POST', '/api/presence/heartbeat/', (req, res, ctx) => {
    const mode = ctx.modes.apiHeartbeat;
    return shaped(req, ctx, mode, 30000, () => {
      if (mode === 'http-500') return htmlError(ctx, 500);
      const d = device(app, req);
      if (!d) return ctx.send(401, { success: false, message: '身份验证失败', data: null });
      const body = ctx.json() ?? {};
      const presence = (app.state.presence ??= new Map());
      presence.set(String(body.device_id), { user: d.user, editor_open: body.editor_open === true, at: Date.now() });
      ctx.send(200, { success: true, message: 'ok', data: null });
    });
  });

  app.route('GET', '/api/presence/me/', (req, res, ctx) => {
    const mode = ctx.modes.apiPresence;
    return shaped(req, ctx, mode, 30000, () => {
      if (mode === 'not-json') return htmlError(ctx, 502);
      if (mode === 'unauthorized-with-data') {
        return ctx.send(401, { success: false, message: '身份验证失败', data: { others: [], stale: true } });
      }
      const d = device(app, req);
      if (mode === 'unauthorized' || !d) return ctx.send(401, { success: false, message: '身份验证失败' });
      if (mode === 'list') return ctx.send(200, { success: true, data: ['a', 'b'] });
      const self = ctx.url.searchParams.get('device_id');
      const others = [...(app.state.presence ?? new Map()).entries()]
        .filter(([id, p]) => id !== self && p.user === d.user && p.editor_open)
        .map(([id]) => ({ device_id: id, device_kind: 'desktop' }));
      ctx.send(200, {
        success: true,
        data: {
          others,
          concurrent_warning: others.length > 0,
          message: others.length > 0 ? '另一台设备正在编辑' : '',
        },
      });
    });
  });

  app.route('GET', '/api/desktop/version/', (req, res, ctx) => {
    const mode = ctx.modes.apiVersion;
    return shaped(req, ctx, mode, 12000, () => {
      if (mode === 'not-found') return ctx.send(404, '<!doctype html><title>Not Found</title><h1>Not Found</h1>');
      if (mode === 'html') return ctx.send(200, '<!doctype html><p>maintenance</p>');
      if (mode === 'fail') return ctx.send(200, { success: false, message: '版本服务维护中', data: null });
      const record = { ...VERSION_RECORD, ...(ctx.modes.apiVersionRecord ?? {}) };
      ctx.send(200, mode === 'bare' ? record : { success: true, message: 'ok', data: record });
    });
  });
}
