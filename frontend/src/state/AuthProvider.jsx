import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../platform/bridge.js';
import {
  clearIdpProfile,
  closeNotesWorkspace,
  getLocalUser,
  invalidateNotesWorkspace,
  openLoginWindow,
  openLogoutWindow,
  unlinkCloud,
} from '../platform/commands.js';
import { onAuthError, onAuthLoggedOut, onAuthSuccess, onDeviceTokens } from '../platform/events.js';
import { removeStatsCache } from './storage.js';
import { isRecord, toDisplayProfile } from './profile.js';

const AuthContext = createContext(null);

export function AuthProvider({ children }) {
  const [status, setStatus] = useState('loading');
  const [user, setUser] = useState(null);
  const [localMeta, setLocalMeta] = useState(null);
  const [error, setError] = useState(null);
  const alive = useRef(true);

  const apply = useCallback((record) => {
    if (!alive.current) return;
    setLocalMeta(record);
    setUser(toDisplayProfile(record));
    setStatus('ready');
  }, []);

  const refreshLocal = useCallback(async () => {
    const record = await getLocalUser();
    if (isRecord(record)) apply(record);
  }, [apply]);

  const clearError = useCallback(() => setError(null), []);

  const linkCloud = useCallback(async () => {
    setError(null);
    setStatus('linking');
    try {
      await openLoginWindow();
    } catch (failure) {
      if (!alive.current) return;
      setError(errorText(failure) || '无法打开登录窗口');
      setStatus('ready');
    }
  }, []);

  const unlink = useCallback(async () => {
    setError(null);
    try {
      await closeNotesWorkspace();
      await clearIdpProfile();
      removeStatsCache();
      try {
        await openLogoutWindow();
      } catch {
        // the logout page reports back by event; a failure to open it changes nothing here
      }
      const record = await unlinkCloud();
      if (isRecord(record)) apply(record);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
      try {
        await refreshLocal();
      } catch {
        // the error above is what the user needs to see
      }
    }
  }, [apply, refreshLocal]);

  useEffect(() => {
    alive.current = true;
    let active = true;
    const unsubscribers = [];

    (async () => {
      try {
        const record = await getLocalUser();
        if (!active) return;
        if (isRecord(record)) apply(record);
        else setStatus('ready');
      } catch (failure) {
        if (!active) return;
        setError(errorText(failure));
        setStatus('ready');
      }
    })();

    const subscriptions = [
      () =>
        onAuthSuccess(async (named) => {
          if (!active) return;
          setError(null);
          setUser((previous) => ({
            email: previous?.email,
            phoneNumber: previous?.phoneNumber,
            avatarUrl: previous?.avatarUrl,
            sub: previous?.sub,
            ...named,
          }));
          try {
            await refreshLocal();
            await invalidateNotesWorkspace();
          } catch {
            // the name already shows; the re-read comes again with the device tokens
          }
          if (active) setStatus('ready');
        }),
      () =>
        onAuthLoggedOut(async () => {
          if (!active) return;
          clearIdpProfile().catch(() => {});
          removeStatsCache();
          try {
            const record = await unlinkCloud();
            if (active && isRecord(record)) apply(record);
          } catch {
            try {
              await refreshLocal();
            } catch {
              // nothing more to do
            }
          }
        }),
      () =>
        onAuthError((message) => {
          if (!active) return;
          setError(message);
          setStatus('ready');
        }),
      () =>
        onDeviceTokens(() => {
          if (!active) return;
          refreshLocal().catch(() => {});
        }),
    ];

    (async () => {
      try {
        for (const subscribe of subscriptions) {
          const unsubscribe = await subscribe();
          if (!active) {
            unsubscribe().catch(() => {});
            return;
          }
          unsubscribers.push(unsubscribe);
        }
      } catch {
        // outside the shell there is nothing to subscribe to
      }
    })();

    return () => {
      active = false;
      alive.current = false;
      for (const unsubscribe of unsubscribers) unsubscribe().catch(() => {});
    };
  }, [apply, refreshLocal]);

  const cloudLinked = Boolean(localMeta && localMeta.cloudLinked === true);
  const value = useMemo(
    () => ({ status, user, cloudLinked, error, linkCloud, unlink, refreshLocal, clearError }),
    [status, user, cloudLinked, error, linkCloud, unlink, refreshLocal, clearError],
  );
  return <AuthContext value={value}>{children}</AuthContext>;
}

export function useAuth() {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}
