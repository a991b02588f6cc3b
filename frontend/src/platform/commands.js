import { invoke, isDesktopShell } from './bridge.js';
import { openExternal } from './adapter.js';
import { WEB_ORIGIN } from './env.js';

export const BROWSER_USER = Object.freeze({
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

export function loginPageUrl() {
  return `${WEB_ORIGIN}/account/login/?next=${encodeURIComponent('/app/')}`;
}

export async function getLocalUser() {
  if (!isDesktopShell()) return { ...BROWSER_USER };
  return invoke('get_local_user');
}

export function getLocalStats() {
  return invoke('get_local_stats');
}

export function unlinkCloud() {
  return invoke('unlink_cloud');
}

export function fetchPresence(editorOpen) {
  return invoke('fetch_presence', { editorOpen });
}

export async function openLoginWindow() {
  if (!isDesktopShell()) {
    await openExternal(loginPageUrl());
    throw new Error('BROWSER_LOGIN');
  }
  await invoke('open_login_window');
}

export function openLogoutWindow() {
  return invoke('open_logout_window');
}

export function clearIdpProfile() {
  return invoke('clear_idp_profile');
}

export function showNotesWorkspace(rect) {
  return invoke('show_notes_workspace', { rect });
}

export function hideNotesWorkspace() {
  return invoke('hide_notes_workspace');
}

export function closeNotesWorkspace() {
  return invoke('close_notes_workspace');
}

export function invalidateNotesWorkspace() {
  return invoke('invalidate_notes_workspace');
}

export function checkDesktopUpdate() {
  return invoke('check_desktop_update');
}
