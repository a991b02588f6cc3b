// The identity provider's stand-in on its own host: the sign-in page, the token endpoint (both
// grants, with the PKCE check) and userinfo.
//
// Modes (POST /__control__/modes):
//   idpAuthorize     'redirect' (default: sends the browser on at once) | 'click' (a page with a
//                    button that does) | 'deny' (redirects with error=access_denied, no code)
//   idpTokenError    { status, body } answered by /oauth2/token instead of tokens
//   idpTokenStall    true: /oauth2/token takes the request and answers nothing until the
//                    client goes away
//   idpExpiresIn     the expires_in of token answers (default 3600; null leaves it out)
//   idpOmitRefresh   true: refresh-grant answers carry no refresh_token
//   idpUserinfoError { status, body } answered by /oauth2/userinfo instead of the profile
//   idpProfile       claims merged into the userinfo answer
// What the provider saw is in app.state.idp: { authorizations, tokenRequests }.
import crypto from 'node:crypto';

export const IDP_HOST = 'id.ostrel-a.localhost';

export const DEFAULT_PROFILE = {
  sub: 'idp-user-1',
  email: 'demo@ostrel-a.localhost',
  preferred_username: 'demo',
  name: '演示用户',
  picture: 'http://id.ostrel-a.localhost:18765/avatar/demo.png',
  phone_number: '+86 138 0000 0000',
};

const token = (prefix) => `${prefix}-${crypto.randomBytes(12).toString('base64url')}`;
const s256 = (verifier) => crypto.createHash('sha256').update(verifier, 'ascii').digest('base64url');

function idpState(app) {
  // The control endpoint's reset replaces modes and requests; grants are reset with them.
  if (!app.state.idp || app.state.idp.requests !== app.state.requests) {
    app.state.idp = {
      requests: app.state.requests,
      codes: new Map(),
      refreshTokens: new Set(),
      accessTokens: new Set(),
      authorizations: [],
      tokenRequests: [],
    };
  }
  return app.state.idp;
}

const onIdpHost = (ctx) => ctx.url.hostname === IDP_HOST;
const notFound = (ctx) => ctx.send(404, '<!doctype html><title>Not Found</title><h1>Not Found</h1>');
const escapeHtml = (s) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function issueTokens(idp, modes, { withRefresh }) {
  const answer = { access_token: token('at'), token_type: 'Bearer', scope: 'openid profile email' };
  idp.accessTokens.add(answer.access_token);
  if (withRefresh) {
    answer.refresh_token = token('rt');
    idp.refreshTokens.add(answer.refresh_token);
  }
  const expiresIn = 'idpExpiresIn' in modes ? modes.idpExpiresIn : 3600;
  if (expiresIn !== null) answer.expires_in = expiresIn;
  return answer;
}

export function register(app) {
  app.route('GET', '/oauth2/authorize', (req, res, ctx) => {
    if (!onIdpHost(ctx)) return notFound(ctx);
    const idp = idpState(app);
    const q = ctx.url.searchParams;
    const redirectUri = q.get('redirect_uri');
    const state = q.get('state');
    idp.authorizations.push(Object.fromEntries(q));
    if (q.get('response_type') !== 'code' || !q.get('client_id') || !redirectUri) {
      return ctx.send(400, '<!doctype html><title>Bad request</title><p>invalid_request</p>');
    }
    const target = new URL(redirectUri);
    if (ctx.modes.idpAuthorize === 'deny') {
      target.searchParams.set('error', 'access_denied');
    } else {
      const code = token('code');
      idp.codes.set(code, {
        clientId: q.get('client_id'),
        redirectUri,
        challenge: q.get('code_challenge'),
        method: q.get('code_challenge_method'),
      });
      target.searchParams.set('code', code);
    }
    if (state !== null) target.searchParams.set('state', state);

    if (ctx.modes.idpAuthorize === 'click') {
      const href = escapeHtml(target.href);
      return ctx.send(200, `<!doctype html><html><head><meta charset="utf-8"><title>统一身份登录</title></head>` +
        `<body><h1>统一身份登录</h1><a id="approve" href="${href}">同意并继续</a></body></html>`);
    }
    return ctx.redirect(target.href);
  });

  app.route('POST', '/oauth2/token', (req, res, ctx) => {
    if (!onIdpHost(ctx)) return notFound(ctx);
    const idp = idpState(app);
    const form = Object.fromEntries(new URLSearchParams(ctx.body.toString('utf8')));
    idp.tokenRequests.push({ contentType: req.headers['content-type'], raw: ctx.body.toString('utf8'), form });
    if (ctx.modes.idpTokenStall) return;
    if (ctx.modes.idpTokenError) {
      const { status = 400, body = { error: 'invalid_request' } } = ctx.modes.idpTokenError;
      return ctx.send(status, body);
    }
    const invalidGrant = (description) => ctx.send(400, { error: 'invalid_grant', error_description: description });

    if (form.grant_type === 'authorization_code') {
      const grant = idp.codes.get(form.code);
      if (!grant) return invalidGrant('unknown code');
      idp.codes.delete(form.code);
      if (grant.clientId !== form.client_id) return invalidGrant('client_id mismatch');
      if (grant.redirectUri !== form.redirect_uri) return invalidGrant('redirect_uri mismatch');
      if (grant.method !== 'S256' || !form.code_verifier || s256(form.code_verifier) !== grant.challenge) {
        return invalidGrant('PKCE verification failed');
      }
      return ctx.send(200, issueTokens(idp, ctx.modes, { withRefresh: true }));
    }
    if (form.grant_type === 'refresh_token') {
      if (!idp.refreshTokens.has(form.refresh_token)) return invalidGrant('unknown refresh_token');
      idp.refreshTokens.delete(form.refresh_token);
      return ctx.send(200, issueTokens(idp, ctx.modes, { withRefresh: !ctx.modes.idpOmitRefresh }));
    }
    return ctx.send(400, { error: 'unsupported_grant_type' });
  });

  app.route('GET', '/oauth2/userinfo', (req, res, ctx) => {
    if (!onIdpHost(ctx)) return notFound(ctx);
    const idp = idpState(app);
    if (ctx.modes.idpUserinfoError) {
      const { status = 401, body = { error: 'invalid_token' } } = ctx.modes.idpUserinfoError;
      return ctx.send(status, body);
    }
    const auth = req.headers.authorization ?? '';
    const bearer = auth.startsWith('Bearer ') ? auth.slice('Bearer '.length) : '';
    if (!idp.accessTokens.has(bearer)) return ctx.send(401, { error: 'invalid_token' });
    return ctx.send(200, { ...DEFAULT_PROFILE, ...(ctx.modes.idpProfile ?? {}) });
  });
}
