// The service's own pages on its web hosts: the login form, the workspace page, device
// registration and logout. One demo account: user "demo", password "demo-pass".
//
// Modes (POST /__control__/modes):
//   webNoUserName        true: the workspace page shows neither [data-username] nor .ws-user strong
//   webSlowMs            a delay in ms before the workspace page is answered
//   webRegistration      'fail' (success false with a message) | 'no-data' (success true, data null)
//                        | 'http-500' (an error page, not JSON)
//   webLogout            'workspace': logout keeps the session and lands on the workspace
//   webWorkspace         'http-500': the workspace answers an error page | 'drop': the connection is
//                        closed without an answer | an absolute address: the workspace redirects there
//   webLoginRedirect     an absolute address: the login page redirects there (a sign-in handed to
//                        another provider)
//   webLongTokens        a length: the device's access and refresh tokens are that many characters
//                        (signed tokens of real services run to kilobytes)
//
// What the service handed out is in app.state.web: { sessions: Map(sid -> {user, csrf}),
// devices: Map(access_token -> {device_id, refresh_token, user, client_device_id}), registrations }.
// app.state.deviceTokens is the same Map as devices: the API routes accept its keys as bearer tokens.
import crypto from 'node:crypto';

export const DEMO_USER = { username: 'demo', password: 'demo-pass', displayName: '演示用户' };
export const WEB_HOSTS = [
  'ostrel-a.localhost',
  'ostrel-b.localhost',
  'www.ostrel-a.localhost',
  'www.ostrel-b.localhost',
];
export const SESSION_COOKIE = 'sessionid';
export const CSRF_COOKIE = 'csrftoken';
export const DEVICE_NAME = '岚序笔记桌面端';

const random = (prefix) => `${prefix}-${crypto.randomBytes(12).toString('base64url')}`;
const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function webState(app) {
  // The control endpoint's reset replaces modes and requests; sessions and devices go with them.
  if (!app.state.web || app.state.web.requests !== app.state.requests) {
    app.state.web = {
      requests: app.state.requests,
      sessions: new Map(),
      devices: new Map(),
      registrations: [],
    };
    app.state.deviceTokens = app.state.web.devices;
  }
  return app.state.web;
}

const onWebHost = (ctx) => WEB_HOSTS.includes(ctx.url.hostname);
const notFound = (ctx) => ctx.send(404, '<!doctype html><title>Not Found</title><h1>Not Found</h1>');

function currentSession(app, ctx) {
  const sid = ctx.cookies[SESSION_COOKIE];
  return sid ? webState(app).sessions.get(sid) : undefined;
}

function loginUrl(next = '/app/') {
  return `/account/login/?next=${encodeURIComponent(next)}`;
}

// Only a path on this origin: never an absolute or protocol-relative address.
function safeNext(next) {
  return typeof next === 'string' && next.startsWith('/') && !next.startsWith('//') && !next.includes('\\')
    ? next
    : '/app/';
}

function page(title, body) {
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font-family:sans-serif;margin:0;padding:24px;background:#f4f1ea;color:#222}
header{display:flex;gap:16px;align-items:center;padding:12px 16px;background:#fff;border-radius:8px}
main{margin-top:16px;padding:16px;background:#fff;border-radius:8px;min-height:200px}
form{display:grid;gap:12px;max-width:320px;margin:40px auto;padding:24px;background:#fff;border-radius:8px}
.error{color:#b00}</style></head><body>${body}</body></html>`;
}

function loginPage(next, error) {
  return page('登录 - 岚序', `
<form id="login-form" method="post" action="/account/login/">
  <h1>登录岚序</h1>
  ${error ? `<p class="error" id="login-error">${escapeHtml(error)}</p>` : ''}
  <input type="hidden" name="next" value="${escapeHtml(next)}">
  <label>用户名 <input id="username" name="username" autocomplete="username"></label>
  <label>密码 <input id="password" name="password" type="password" autocomplete="current-password"></label>
  <button id="login-submit" type="submit">登录</button>
</form>`);
}

function workspacePage(session, modes) {
  const user = modes.webNoUserName
    ? '<a class="ws-user" href="/account/profile/">我的账户</a>'
    : `<a class="ws-user" href="/account/profile/"><strong>${escapeHtml(session.displayName)}</strong></a>
  <span data-username="${escapeHtml(session.user)}" hidden></span>`;
  return page('岚序工作台', `
<header>
  <span>岚序工作台</span>
  ${user}
  <a id="outside-link" href="https://outside.example.com/">外部链接</a>
  <a id="logout-link" href="/account/logout/">退出</a>
</header>
<main id="canvas"><p>卡片画布</p></main>
<script>
  // The service's own script, run while the page is parsed: what the desktop bridge lets it call.
  window.__bridgeProbe = window.__TARVELLE_IPC__ && typeof window.__TARVELLE_IPC__.invoke === 'function'
    ? window.__TARVELLE_IPC__.invoke('get_local_user').then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))
    : Promise.resolve({ ok: false, error: 'no bridge' });
</script>`);
}

export function register(app) {
  app.route('GET', '/', (req, res, ctx) => {
    if (!onWebHost(ctx)) return notFound(ctx);
    ctx.send(200, page('岚序', '<main><p>岚序笔记</p><a href="/app/">进入工作台</a></main>'));
  });

  app.route('GET', '/account/login/', (req, res, ctx) => {
    if (!onWebHost(ctx)) return notFound(ctx);
    if (ctx.modes.webLoginRedirect) return ctx.redirect(ctx.modes.webLoginRedirect);
    ctx.send(200, loginPage(safeNext(ctx.url.searchParams.get('next') ?? '/app/')));
  });

  app.route('POST', '/account/login/', (req, res, ctx) => {
    if (!onWebHost(ctx)) return notFound(ctx);
    const form = new URLSearchParams(ctx.body.toString('utf8'));
    const next = safeNext(form.get('next'));
    if (form.get('username') !== DEMO_USER.username || form.get('password') !== DEMO_USER.password) {
      return ctx.send(200, loginPage(next, '用户名或密码错误'));
    }
    const sid = random('sid');
    const csrf = random('csrf');
    webState(app).sessions.set(sid, { user: DEMO_USER.username, displayName: DEMO_USER.displayName, csrf });
    ctx.redirect(next, {
      'set-cookie': [
        `${SESSION_COOKIE}=${sid}; Path=/; HttpOnly; SameSite=Lax`,
        `${CSRF_COOKIE}=${encodeURIComponent(csrf)}; Path=/; SameSite=Lax`,
      ],
    });
  });

  const workspace = async (req, res, ctx) => {
    if (!onWebHost(ctx)) return notFound(ctx);
    if (ctx.modes.webWorkspace === 'drop') return req.socket.destroy();
    if (ctx.modes.webWorkspace === 'http-500') {
      return ctx.send(500, '<!doctype html><title>Server Error</title><h1>500</h1>');
    }
    if (/^https?:/.test(ctx.modes.webWorkspace ?? '')) return ctx.redirect(ctx.modes.webWorkspace);
    const session = currentSession(app, ctx);
    if (!session) return ctx.redirect(loginUrl(ctx.url.pathname));
    if (ctx.modes.webSlowMs) await sleep(Number(ctx.modes.webSlowMs));
    ctx.send(200, workspacePage(session, ctx.modes));
  };
  app.route('GET', '/app/', workspace);
  app.route('GET', '/app', workspace);

  app.route('POST', '/api/sync/devices/', (req, res, ctx) => {
    if (!onWebHost(ctx)) return notFound(ctx);
    const web = webState(app);
    const session = currentSession(app, ctx);
    if (!session) return ctx.send(401, { success: false, message: '未登录', data: null });
    const csrfHeader = req.headers['x-csrftoken'];
    if (!csrfHeader || csrfHeader !== session.csrf || ctx.cookies[CSRF_COOKIE] !== session.csrf) {
      return ctx.send(403, { success: false, message: 'CSRF 校验失败', data: null });
    }
    const body = ctx.json() ?? {};
    web.registrations.push({ body, user: session.user });
    const mode = ctx.modes.webRegistration;
    if (mode === 'fail') return ctx.send(400, { success: false, message: '设备注册失败', data: null });
    if (mode === 'no-data') return ctx.send(200, { success: true, message: '', data: null });
    if (mode === 'http-500') return ctx.send(500, '<!doctype html><title>Server Error</title><h1>500</h1>');

    const clientDeviceId = String(body.device_id ?? '');
    const deviceId = `dev-${crypto.createHash('sha256').update(`${session.user}:${clientDeviceId}`).digest('hex').slice(0, 16)}`;
    const long = (token) => (ctx.modes.webLongTokens ? token.padEnd(Number(ctx.modes.webLongTokens), 'x') : token);
    const data = {
      device_id: deviceId,
      access_token: long(random('dat')),
      refresh_token: long(random('drt')),
      expires_in: 7200,
      device_name: typeof body.device_name === 'string' ? body.device_name : DEVICE_NAME,
    };
    web.devices.set(data.access_token, {
      device_id: deviceId,
      refresh_token: data.refresh_token,
      user: session.user,
      client_device_id: clientDeviceId,
    });
    ctx.send(200, { success: true, message: 'ok', data });
  });

  // A link that answers nothing to show (the page stays where it is), as a service's
  // "mark as read" links do.
  app.route('GET', '/notifications/seen/', (req, res, ctx) => {
    if (!onWebHost(ctx)) return notFound(ctx);
    ctx.send(204, '');
  });

  app.route('GET', '/account/logout/', (req, res, ctx) => {
    if (!onWebHost(ctx)) return notFound(ctx);
    if (ctx.modes.webLogout === 'workspace') return ctx.redirect('/app/');
    const sid = ctx.cookies[SESSION_COOKIE];
    if (sid) webState(app).sessions.delete(sid);
    ctx.redirect(loginUrl('/app/'), {
      'set-cookie': [
        `${SESSION_COOKIE}=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax`,
        `${CSRF_COOKIE}=; Path=/; Max-Age=0; SameSite=Lax`,
      ],
    });
  });
}
