import { invoke, transformCallback, unregisterCallback } from './bridge.js';

export async function listen(event, handler) {
  const id = transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
  } catch (error) {
    unregisterCallback(id);
    throw error;
  }
  return async () => {
    unregisterCallback(id);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

export function onAuthSuccess(handler) {
  return listen('auth:success', (event) => {
    const raw = event?.payload?.username;
    const name = (typeof raw === 'string' ? raw.trim() : '') || '用户';
    handler({ displayName: name, handle: name, greetingName: name });
  });
}

export function onAuthLoggedOut(handler) {
  return listen('auth:logged-out', () => handler());
}

export function onAuthError(handler) {
  return listen('auth:error', (event) => {
    const payload = event?.payload;
    const message =
      payload === undefined || payload === null ? '' : typeof payload === 'string' ? payload : JSON.stringify(payload);
    handler(message || '登录出错');
  });
}

export function onDeviceTokens(handler) {
  return listen('auth:device-tokens', () => handler());
}

export function onWorkspaceReady(handler) {
  return listen('auth:workspace-ready', () => handler());
}

export function onGoHome(handler) {
  return listen('desk:go-home', () => handler());
}
