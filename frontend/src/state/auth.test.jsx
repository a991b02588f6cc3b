import { act, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createFakeBridge, deferred, rejecting } from '../test/fake-bridge.js';
import { defaultAnswers, localUser } from '../test/fixtures.js';
import { AuthProvider, useAuth } from './AuthProvider.jsx';

let auth;
function Probe() {
  auth = useAuth();
  return (
    <output data-testid="state">
      {JSON.stringify({ status: auth.status, user: auth.user, linked: auth.cloudLinked, error: auth.error })}
    </output>
  );
}

function state() {
  return JSON.parse(screen.getByTestId('state').textContent);
}

async function start(answers = {}, user = localUser()) {
  const bridge = createFakeBridge({ ...defaultAnswers(user), ...answers });
  window.__TARVELLE_IPC__ = bridge;
  render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
  );
  await waitFor(() => expect(bridge.listening('auth:device-tokens')).toBe(1));
  await waitFor(() => expect(state().status).not.toBe('loading'));
  return bridge;
}

describe('AuthProvider start', () => {
  it('applies the local user and subscribes to the four events in order', async () => {
    const bridge = await start();
    expect(state()).toMatchObject({ status: 'ready', linked: true, error: null });
    expect(state().user).toEqual({
      displayName: '林夕',
      handle: 'linxi',
      greetingName: '林夕',
      email: 'linxi@example.com',
      phoneNumber: '13800000000',
      sub: 'sub-0123456789',
    });
    expect(bridge.callsOf('plugin:event|listen').map((c) => c.args.event)).toEqual([
      'auth:success',
      'auth:logged-out',
      'auth:error',
      'auth:device-tokens',
    ]);
  });

  it('shows 用户 and user for a record with empty names', async () => {
    await start({}, localUser({ displayName: '', handle: '', email: '', sub: '' }));
    expect(state().user).toMatchObject({ displayName: '用户', greetingName: '用户', handle: 'user' });
    expect(state().user.email).toBeUndefined();
  });

  it('keeps no user but an error when the first read fails', async () => {
    await start({ get_local_user: rejecting('Query returned no rows') });
    expect(state()).toMatchObject({ status: 'ready', user: null, error: 'Query returned no rows' });
  });

  it('starts with the browser user outside the shell', async () => {
    delete window.__TARVELLE_IPC__;
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await waitFor(() => expect(state().status).toBe('ready'));
    expect(state()).toMatchObject({ linked: false, user: { displayName: '用户', handle: 'user' } });
  });

  it('refuses use outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useAuth must be used within AuthProvider');
    console.error.mockRestore();
  });
});

describe('AuthProvider events', () => {
  it('shows the reported name at once, then re-reads and drops the workspace', async () => {
    const reread = deferred();
    const bridge = await start({}, localUser({ cloudLinked: false }));
    bridge.answers.get_local_user = reread;
    await act(async () => auth.linkCloud());
    expect(state().status).toBe('linking');

    act(() => bridge.emit('auth:success', { username: ' 小舟 ' }));
    expect(state().user).toMatchObject({ displayName: '小舟', handle: '小舟', greetingName: '小舟', email: 'linxi@example.com' });
    expect(state().status).toBe('linking');

    await act(async () => reread.resolve(localUser({ displayName: '小舟', handle: 'xiaozhou' })));
    await waitFor(() => expect(state().status).toBe('ready'));
    expect(state().linked).toBe(true);
    expect(bridge.commandNames().slice(-2)).toEqual(['get_local_user', 'invalidate_notes_workspace']);
  });

  // The name shown: the reported one while the record could not be re-read, else the record's.
  it.each([
    ['re-reading the local user', { get_local_user: rejecting('database is locked') }, ['get_local_user'], '小舟'],
    ['dropping the workspace', { invalidate_notes_workspace: rejecting('no window') },
      ['get_local_user', 'invalidate_notes_workspace'], '林夕'],
  ])('ends linking on auth:success even when %s fails, without an error', async (_step, failing, calls, shown) => {
    const bridge = await start({}, localUser({ cloudLinked: false }));
    await act(async () => auth.linkCloud());
    Object.assign(bridge.answers, failing);
    const before = bridge.commandNames().length;
    await act(async () => bridge.emit('auth:success', { username: '小舟' }));
    await waitFor(() => expect(state().status).toBe('ready'));
    expect(state()).toMatchObject({ error: null, user: { displayName: shown } });
    expect(bridge.commandNames().slice(before)).toEqual(calls);
  });

  it('ends linking on a device-tokens re-read', async () => {
    const bridge = await start({}, localUser({ cloudLinked: false }));
    await act(async () => auth.linkCloud());
    bridge.answers.get_local_user = localUser();
    await act(async () => bridge.emit('auth:device-tokens', { device_id: 'd', access_token: 'a' }));
    await waitFor(() => expect(state()).toMatchObject({ status: 'ready', linked: true }));
  });

  it.each([
    ['登录页面不可用', '登录页面不可用'],
    ['', '登录出错'],
  ])('auth:error %j sets the error %j and ends linking', async (payload, message) => {
    const bridge = await start({}, localUser({ cloudLinked: false }));
    await act(async () => auth.linkCloud());
    act(() => bridge.emit('auth:error', payload));
    expect(state()).toMatchObject({ status: 'ready', error: message });
  });

  it('unlinks on auth:logged-out and clears the stats cache', async () => {
    const bridge = await start();
    localStorage.setItem('tarvelle.overview.stats', '{}');
    await act(async () => bridge.emit('auth:logged-out', null));
    await waitFor(() => expect(state().linked).toBe(false));
    expect(localStorage.getItem('tarvelle.overview.stats')).toBeNull();
    expect(bridge.commandNames().slice(-2)).toEqual(['clear_idp_profile', 'unlink_cloud']);
  });

  it('re-reads the local user when unlinking on auth:logged-out fails', async () => {
    const bridge = await start({ unlink_cloud: rejecting('database is locked') });
    await act(async () => bridge.emit('auth:logged-out', null));
    await waitFor(() => expect(bridge.commandNames().at(-1)).toBe('get_local_user'));
    expect(state()).toMatchObject({ linked: true, error: null });
  });

  it('unsubscribes when it goes away and ignores later events', async () => {
    const bridge = createFakeBridge(defaultAnswers());
    window.__TARVELLE_IPC__ = bridge;
    const { unmount } = render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    await waitFor(() => expect(bridge.listening('auth:device-tokens')).toBe(1));
    unmount();
    expect(bridge.listening('auth:logged-out')).toBe(0);
    const before = bridge.commandNames().length;
    bridge.emit('auth:logged-out', null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.commandNames().length).toBe(before);
    await waitFor(() => expect(bridge.callsOf('plugin:event|unlisten')).toHaveLength(4));
  });
});

describe('linkCloud', () => {
  it.each([
    [rejecting('已有登录窗口'), '已有登录窗口'],
    [rejecting(new Error('')), '无法打开登录窗口'],
  ])('a failing login window ends linking with the error', async (answer, error) => {
    await start({ open_login_window: answer }, localUser({ cloudLinked: false }));
    await act(async () => auth.linkCloud());
    expect(state()).toMatchObject({ status: 'ready', error });
  });

  it('stays linking after the login window opened', async () => {
    const bridge = await start({}, localUser({ cloudLinked: false }));
    await act(async () => auth.linkCloud());
    expect(state()).toMatchObject({ status: 'linking', error: null });
    expect(bridge.commandNames().at(-1)).toBe('open_login_window');
  });
});

describe('unlink', () => {
  it('closes, clears, logs out and unlinks in this order', async () => {
    const bridge = await start();
    localStorage.setItem('tarvelle.overview.stats', '{}');
    const before = bridge.commandNames().length;
    await act(async () => auth.unlink());
    expect(bridge.commandNames().slice(before)).toEqual([
      'close_notes_workspace',
      'clear_idp_profile',
      'open_logout_window',
      'unlink_cloud',
    ]);
    expect(localStorage.getItem('tarvelle.overview.stats')).toBeNull();
    expect(state()).toMatchObject({ linked: false, status: 'ready', error: null });
  });

  it('goes on when the logout window fails', async () => {
    const bridge = await start({ open_logout_window: rejecting('logout view failed') });
    await act(async () => auth.unlink());
    expect(bridge.commandNames().at(-1)).toBe('unlink_cloud');
    expect(state()).toMatchObject({ linked: false, error: null });
  });

  it.each([
    ['close_notes_workspace', ['close_notes_workspace', 'get_local_user']],
    ['clear_idp_profile', ['close_notes_workspace', 'clear_idp_profile', 'get_local_user']],
    ['unlink_cloud', ['close_notes_workspace', 'clear_idp_profile', 'open_logout_window', 'unlink_cloud', 'get_local_user']],
  ])('stops when %s fails, shows its text and re-reads', async (failing, expected) => {
    const bridge = await start({ [failing]: rejecting(`${failing} failed`) });
    localStorage.setItem('tarvelle.overview.stats', '{}');
    const before = bridge.commandNames().length;
    await act(async () => auth.unlink());
    expect(bridge.commandNames().slice(before)).toEqual(expected);
    expect(state()).toMatchObject({ linked: true, error: `${failing} failed` });
    expect(localStorage.getItem('tarvelle.overview.stats') === null).toBe(failing === 'unlink_cloud');
  });
});
