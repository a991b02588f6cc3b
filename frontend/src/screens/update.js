export function shouldShowUpdate(info, postponed) {
  if (!info || (!info.updateAvailable && !info.forceUpdate)) return false;
  if (info.forceUpdate) return true;
  return !(postponed && postponed === info.latestVersion);
}
