export const THEME_KEY = 'tarvelle.theme';
export const ENTERED_KEY = 'tarvelle.shell.entered';
export const STATS_KEY = 'tarvelle.overview.stats';
export const SKIP_UPDATE_KEY = 'tarvelle.skipUpdateVersion';

// Storage can be unavailable or full; a failed read counts as absent and a failed write is dropped.
export function readKey(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored
  }
}

export function removeKey(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // ignored
  }
}

export function hasEntered() {
  return readKey(ENTERED_KEY) === '1';
}

export function markEntered() {
  writeKey(ENTERED_KEY, '1');
}

// Signing out removes the cached statistics; a load that was already running when that happened
// must not write the previous account's numbers back.
let statsGeneration = 0;

export function statsCacheGeneration() {
  return statsGeneration;
}

export function removeStatsCache() {
  statsGeneration += 1;
  removeKey(STATS_KEY);
}
