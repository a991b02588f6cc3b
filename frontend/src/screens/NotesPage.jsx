import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorText, isDesktopShell } from '../platform/bridge.js';
import { closeNotesWorkspace, fetchPresence, hideNotesWorkspace, showNotesWorkspace } from '../platform/commands.js';
import { onGoHome } from '../platform/events.js';
import { useAuth } from '../state/AuthProvider.jsx';
import { presenceMessage } from './presence.js';
import { workspaceRect } from './rect.js';

const PRESENCE_INTERVAL_MS = 25000;

function BackChevron() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path
        d="M10 3 5 8l5 5"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function NotesPage() {
  const { cloudLinked } = useAuth();
  const navigate = useNavigate();
  const hostRef = useRef(null);
  const [workspaceError, setWorkspaceError] = useState(null);
  const [presence, setPresence] = useState(null);
  const alive = useRef(true);
  const linkedAtEntry = useRef(cloudLinked);

  const sendRect = useCallback(async () => {
    if (!isDesktopShell()) return;
    const host = hostRef.current;
    if (!host) return;
    const rect = workspaceRect(host.getBoundingClientRect());
    if (!rect) return;
    try {
      await showNotesWorkspace(rect);
      if (alive.current) setWorkspaceError(null);
    } catch (failure) {
      if (alive.current) setWorkspaceError(errorText(failure) || '无法打开云端工作区');
    }
  }, []);

  const leaving = useRef(false);

  // A held Escape repeats its key, and the workspace's home link can fire while Escape is handled:
  // the page closes the workspace and moves on once, or again after a failed close.
  const leave = useCallback(async () => {
    if (leaving.current) return;
    leaving.current = true;
    try {
      await closeNotesWorkspace();
    } catch {
      leaving.current = false;
      return;
    }
    if (alive.current) navigate('/overview');
  }, [navigate]);

  useEffect(() => {
    alive.current = true;
    let active = true;

    let stopGoHome = null;
    onGoHome(() => {
      if (active) leave();
    }).then(
      (stop) => {
        if (active) stopGoHome = stop;
        else stop().catch(() => {});
      },
      () => {},
    );

    const presenceOn = isDesktopShell() && linkedAtEntry.current;
    let presenceTimer = null;
    if (presenceOn) {
      const poll = async () => {
        try {
          const answer = await fetchPresence(true);
          if (active) setPresence(presenceMessage(answer));
        } catch {
          if (active) setPresence(null);
        }
      };
      poll();
      presenceTimer = setInterval(poll, PRESENCE_INTERVAL_MS);
    }

    const frame = requestAnimationFrame(() => sendRect());
    const onResize = () => sendRect();
    const onKey = (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      leave();
    };
    window.addEventListener('resize', onResize);
    window.addEventListener('keydown', onKey);
    const observer = new ResizeObserver(() => sendRect());
    if (hostRef.current) observer.observe(hostRef.current);

    return () => {
      active = false;
      alive.current = false;
      if (stopGoHome) stopGoHome().catch(() => {});
      if (presenceTimer !== null) {
        clearInterval(presenceTimer);
        fetchPresence(false).catch(() => {});
      }
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', onResize);
      window.removeEventListener('keydown', onKey);
      observer.disconnect();
      hideNotesWorkspace().catch(() => {});
    };
  }, [leave, sendRect]);

  return (
    <section className="notes-page">
      {presence && (
        <div className="notes-presence-banner" role="status">
          <span>{presence}</span>
          <button type="button" className="notes-presence-back" onClick={leave}>
            返回概览
          </button>
        </div>
      )}
      <button type="button" className="notes-fab-back" title="返回概览（Esc）" onClick={leave}>
        <BackChevron />
        <span>概览</span>
      </button>
      <div className="notes-host" ref={hostRef}>
        {workspaceError ? (
          <div className="notes-fallback">
            <p className="notes-error">{workspaceError}</p>
            <button type="button" className="btn-primary" onClick={sendRect}>
              重试
            </button>
          </div>
        ) : (
          <div className="notes-host-placeholder">正在加载云端工作区…</div>
        )}
      </div>
    </section>
  );
}
