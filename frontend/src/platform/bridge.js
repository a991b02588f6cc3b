// The shell injects its page bridge as window.__TARVELLE_IPC__; it may appear after this module loads,
// so it is looked up at every call.
export function isDesktopShell() {
  return typeof window !== 'undefined' && typeof window.__TARVELLE_IPC__ !== 'undefined';
}

function shellBridge() {
  if (!isDesktopShell()) throw new Error('desktop shell bridge is not available');
  return window.__TARVELLE_IPC__;
}

export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(shellBridge().invoke(cmd, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

export function transformCallback(fn, once = false) {
  return shellBridge().transformCallback(fn, once);
}

export function unregisterCallback(id) {
  shellBridge().unregisterCallback(id);
}

export function errorText(error) {
  if (error instanceof Error) return error.message;
  return String(error);
}
