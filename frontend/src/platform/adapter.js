import { isDesktopShell } from './bridge.js';

let chosen = null;

function browserAdapter() {
  return {
    async openExternal(url) {
      window.open(url, '_blank', 'noopener,noreferrer');
    },
  };
}

async function chooseAdapter() {
  const host = window.harmonyBridge;
  if (host && typeof host.openExternal === 'function') {
    return { openExternal: async (url) => host.openExternal(url) };
  }
  if (isDesktopShell()) {
    try {
      const [opener] = await Promise.all([import('./shell-opener.js'), import('./shell-app.js')]);
      return { openExternal: async (url) => opener.openUrl(url) };
    } catch {
      // fall through to the browser's own way of opening a link
    }
  }
  return browserAdapter();
}

export function getPlatformAdapter() {
  if (!chosen) chosen = chooseAdapter();
  return chosen;
}

export async function openExternal(url) {
  const adapter = await getPlatformAdapter();
  await adapter.openExternal(url);
}

// Test seam: a page load chooses once; tests start each case as a fresh page.
export function resetPlatformAdapter() {
  chosen = null;
}
