import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { openExternal } from '../platform/adapter.js';
import { checkDesktopUpdate } from '../platform/commands.js';
import { readKey, writeKey, SKIP_UPDATE_KEY } from '../state/storage.js';
import { shouldShowUpdate } from './update.js';

const UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

function download(url) {
  openExternal(url).catch(() => {});
}

// The shell layout makes everything else inert while the mask is up, which leaves the mask's
// button as the page's only control. The mask stands outside the shell (a portal) so that it is
// not inert itself; Tab and clicks beside the button must not take the focus off it either.
function ForceMask({ info, notes }) {
  const keepFocus = (event) => {
    if (event.key === 'Tab') event.preventDefault();
  };
  const holdFocus = (event) => {
    if (!event.target.closest('button')) event.preventDefault();
  };
  return createPortal(
    <div
      className="update-force-mask"
      role="dialog"
      aria-modal="true"
      aria-labelledby="update-force-title"
      onKeyDown={keepFocus}
      onMouseDown={holdFocus}
    >
      <div className="update-force-card">
        <h2 id="update-force-title">版本过旧，请更新后继续使用</h2>
        <p>
          {`当前版本 ${info.localVersion} 低于最低要求 ${info.minVersion}。`}
          {notes && ` ${notes}`}
        </p>
        <button type="button" className="btn-update-primary" autoFocus onClick={() => download(info.downloadUrl)}>
          {`下载最新版 ${info.latestVersion}`}
        </button>
      </div>
    </div>,
    document.body,
  );
}

export function UpdateBanner({ onForcedChange }) {
  const [info, setInfo] = useState(null);
  const [dismissed, setDismissed] = useState(false);
  const forced = Boolean(info && !dismissed && info.forceUpdate);

  useEffect(() => {
    onForcedChange(forced);
    return () => onForcedChange(false);
  }, [forced, onForcedChange]);

  useEffect(() => {
    let active = true;
    const check = async () => {
      let result;
      try {
        result = await checkDesktopUpdate();
      } catch {
        return;
      }
      if (!active) return;
      if (shouldShowUpdate(result, readKey(SKIP_UPDATE_KEY))) setInfo(result);
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, []);

  if (!info || dismissed) return null;

  const notes = info.releaseNotes ? String(info.releaseNotes) : '';
  const postpone = () => {
    writeKey(SKIP_UPDATE_KEY, String(info.latestVersion ?? ''));
    setDismissed(true);
  };

  return (
    <>
      <div className={forced ? 'update-banner update-banner-force' : 'update-banner'} role="status">
        <div className="update-banner-copy">
          <strong className="update-banner-title">{forced ? '需要更新岚序笔记桌面端' : '发现新版本'}</strong>
          <p className="update-banner-text">
            {`当前 ${info.localVersion}，最新 ${info.latestVersion}`}
            {notes && ` — ${notes}`}
          </p>
        </div>
        <div className="update-banner-actions">
          <button type="button" className="btn-update-primary" onClick={() => download(info.downloadUrl)}>
            前往下载
          </button>
          {!forced && (
            <button type="button" className="btn-update-ghost" onClick={postpone}>
              稍后提醒
            </button>
          )}
        </div>
      </div>
      {forced && <ForceMask info={info} notes={notes} />}
    </>
  );
}
