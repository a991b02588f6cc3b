import { describe, expect, it, vi } from 'vitest';
import { rejecting } from '../test/fake-bridge.js';
import { getPlatformAdapter, openExternal } from './adapter.js';
import { errorText, isDesktopShell } from './bridge.js';
import { BROWSER_USER, getLocalUser, loginPageUrl, openLoginWindow } from './commands.js';
import { WEB_ORIGIN } from './env.js';
import { onAuthError, onAuthSuccess, onGoHome } from './events.js';

describe('desktop-shell test', () => {
  it('follows the bridge object at every call', () => {
    expect(isDesktopShell()).toBe(true);
    const bridge = window.__TARVELLE_IPC__;
    delete window.__TARVELLE_IPC__;
    expect(isDesktopShell()).toBe(false);
    window.__TARVELLE_IPC__ = bridge;
    expect(isDesktopShell()).toBe(true);
  });
});

describe('error text of a failed call', () => {
  it.each([
    [new Error('无法连接'), '无法连接'],
    ['Command get_local_user not allowed by ACL', 'Command get_local_user not allowed by ACL'],
    [42, '42'],
    [new Error(''), ''],
  ])('%o reads %j', (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('platform adapter', () => {
  it('prefers a host bridge over the desktop shell', async () => {
    const hostOpen = vi.fn().mockResolvedValue(undefined);
    window.harmonyBridge = { openExternal: hostOpen };
    await openExternal('https://example.com/a');
    expect(hostOpen).toHaveBeenCalledWith('https://example.com/a');
    expect(window.__TARVELLE_IPC__.callsOf('plugin:opener|open_url')).toHaveLength(0);
  });

  it('ignores a host bridge without openExternal and uses the shell link opener', async () => {
    window.harmonyBridge = {};
    await openExternal('https://example.com/b');
    expect(window.__TARVELLE_IPC__.callsOf('plugin:opener|open_url')).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/b' } },
    ]);
  });

  it('keeps its first choice for the life of the page', async () => {
    await getPlatformAdapter();
    const hostOpen = vi.fn();
    window.harmonyBridge = { openExternal: hostOpen };
    await openExternal('https://example.com/c');
    expect(hostOpen).not.toHaveBeenCalled();
    expect(window.__TARVELLE_IPC__.callsOf('plugin:opener|open_url')).toHaveLength(1);
  });

  it('opens a new browsing context outside the shell', async () => {
    delete window.__TARVELLE_IPC__;
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternal('https://example.com/d');
    expect(open).toHaveBeenCalledWith('https://example.com/d', '_blank', 'noopener,noreferrer');
    open.mockRestore();
  });

  it('passes a refusal of the shell link opener to the caller', async () => {
    window.__TARVELLE_IPC__.answers['plugin:opener|open_url'] = rejecting('url not allowed');
    await expect(openExternal('file:///etc/passwd')).rejects.toBe('url not allowed');
  });
});

describe('commands outside the shell', () => {
  it('answers the browser user record without any call', async () => {
    delete window.__TARVELLE_IPC__;
    await expect(getLocalUser()).resolves.toEqual({
      id: 'browser',
      displayName: '用户',
      handle: 'user',
      email: '',
      phoneNumber: '',
      avatarUrl: '',
      sub: '',
      cloudLinked: false,
      syncEnabled: false,
    });
    expect(BROWSER_USER.cloudLinked).toBe(false);
  });

  it('opens the login page through the adapter and then fails with BROWSER_LOGIN', async () => {
    delete window.__TARVELLE_IPC__;
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await expect(openLoginWindow()).rejects.toThrow('BROWSER_LOGIN');
    expect(loginPageUrl()).toBe(`${WEB_ORIGIN}/account/login/?next=%2Fapp%2F`);
    expect(open).toHaveBeenCalledWith(loginPageUrl(), '_blank', 'noopener,noreferrer');
    open.mockRestore();
  });

  it('fails with the host error text when the host cannot open the login page', async () => {
    delete window.__TARVELLE_IPC__;
    window.harmonyBridge = { openExternal: () => Promise.reject(new Error('host refused')) };
    await expect(openLoginWindow()).rejects.toThrow('host refused');
  });

  it('calls the shell inside it', async () => {
    await openLoginWindow();
    expect(window.__TARVELLE_IPC__.commandNames()).toEqual(['open_login_window']);
  });

  it('carries no trailing slash on the service origin', async () => {
    vi.stubGlobal('__WEB_ORIGIN__', 'https://notes.example.com//');
    vi.resetModules();
    try {
      const env = await import('./env.js');
      expect(env.WEB_ORIGIN).toBe('https://notes.example.com');
    } finally {
      vi.unstubAllGlobals();
      vi.resetModules();
    }
  });
});

describe('event wrappers', () => {
  it('subscribes for any source and unsubscribes in the page first', async () => {
    const bridge = window.__TARVELLE_IPC__;
    const handler = vi.fn();
    const stop = await onGoHome(handler);
    const [listen] = bridge.callsOf('plugin:event|listen');
    expect(listen.args).toMatchObject({ event: 'desk:go-home', target: { kind: 'Any' } });
    expect(typeof listen.args.handler).toBe('number');
    bridge.emit('desk:go-home', null);
    expect(handler).toHaveBeenCalledTimes(1);
    await stop();
    expect(bridge.callsOf('plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'desk:go-home', eventId: 1 } },
    ]);
    bridge.emit('desk:go-home', null);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ username: '  林夕 ' }, '林夕'],
    [{ username: '   ' }, '用户'],
    [{ username: '' }, '用户'],
    [{}, '用户'],
    [null, '用户'],
  ])('auth:success with %j names %j', async (payload, name) => {
    const handler = vi.fn();
    await onAuthSuccess(handler);
    window.__TARVELLE_IPC__.emit('auth:success', payload);
    expect(handler).toHaveBeenCalledWith({ displayName: name, handle: name, greetingName: name });
  });

  it.each([
    ['登录被取消', '登录被取消'],
    ['', '登录出错'],
    [null, '登录出错'],
    [undefined, '登录出错'],
  ])('auth:error with %j reads %j', async (payload, message) => {
    const handler = vi.fn();
    await onAuthError(handler);
    window.__TARVELLE_IPC__.emit('auth:error', payload);
    expect(handler).toHaveBeenCalledWith(message);
  });

  it('cannot subscribe outside the shell', async () => {
    delete window.__TARVELLE_IPC__;
    await expect(onGoHome(() => {})).rejects.toThrow();
  });
});
