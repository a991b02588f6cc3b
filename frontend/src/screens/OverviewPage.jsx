import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../platform/bridge.js';
import { getLocalStats } from '../platform/commands.js';
import { webHostName } from '../platform/env.js';
import { useAuth } from '../state/AuthProvider.jsx';
import { statsCacheGeneration } from '../state/storage.js';
import { readStatsCache, STAT_TILES, syncedText, writeStatsCache, zeroStats } from './stats.js';

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// A whole character as the user reads it: an emoji, a character outside the Basic Multilingual
// Plane or a letter with a combining mark is never split.
function firstCharacter(text) {
  for (const { segment } of graphemes.segment(text)) return segment;
  return '';
}

function Avatar({ user }) {
  return (
    <div className="avatar" aria-hidden="true">
      {user.avatarUrl ? <img src={user.avatarUrl} alt="" /> : firstCharacter(user.displayName).toUpperCase()}
    </div>
  );
}

function ProfileCard({ user, cloudLinked, busy, onRefresh }) {
  let syncLabel = user.sub ? '从云端刷新资料' : '同步账号资料';
  if (busy) syncLabel = '同步中…';
  return (
    <section className="profile-card">
      <Avatar user={user} />
      <div className="profile-main">
        <h1 className="display-name">{user.displayName}</h1>
        <p className="handle">@{user.handle}</p>
        <dl className="profile-meta">
          <div>
            <dt>邮箱</dt>
            <dd>{user.email ?? '—'}</dd>
          </div>
          <div>
            <dt>手机</dt>
            <dd>{user.phoneNumber ?? '—'}</dd>
          </div>
          <div>
            <dt>统一身份</dt>
            <dd className={user.sub ? 'mono' : undefined}>{user.sub ? `${user.sub.slice(0, 8)}…` : '未同步'}</dd>
          </div>
        </dl>
      </div>
      {cloudLinked && (
        <button type="button" className="btn-sync" disabled={busy} onClick={onRefresh}>
          {syncLabel}
        </button>
      )}
    </section>
  );
}

function AccountBar({ busy, onRefresh, onSignOut }) {
  return (
    <section className="sync-bar sync-bar-on" aria-label="账号状态">
      <span className="sync-bar-dot" aria-hidden="true" />
      <div className="sync-bar-copy">
        <h2>已登录云端</h2>
        <p>{`工作区与网页一致，数据保存在 ${webHostName()}。`}</p>
      </div>
      <div className="sync-bar-actions">
        <button type="button" className="btn-sync-bar" disabled={busy} onClick={onRefresh}>
          {busy ? '刷新中…' : '刷新'}
        </button>
        <button type="button" className="btn-sync-bar ghost" onClick={onSignOut}>
          退出登录
        </button>
      </div>
    </section>
  );
}

export function OverviewPage() {
  const { user, cloudLinked, refreshLocal, unlink } = useAuth();
  const [initial] = useState(readStatsCache);
  const [stats, setStats] = useState(initial ? initial.stats : zeroStats);
  const [syncedAt, setSyncedAt] = useState(initial ? initial.syncedAt : null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState(null);
  const [note, setNote] = useState(null);
  const [refreshing, setRefreshing] = useState(false);
  const alive = useRef(true);
  const handleRef = useRef(user?.handle);
  handleRef.current = user?.handle;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError(null);
    const generation = statsCacheGeneration();
    try {
      const answer = await getLocalStats();
      const now = Date.now();
      // The cache and the local user are updated even when the page has been left meanwhile;
      // only an answer from before a sign-out is kept out of the cache (by its generation).
      if (alive.current) {
        setStats({ ...zeroStats(), ...answer });
        setSyncedAt(now);
      }
      writeStatsCache(handleRef.current, answer, now, generation);
      await refreshLocal();
    } catch (failure) {
      if (alive.current) setLoadError(errorText(failure));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [refreshLocal]);

  const refresh = async () => {
    setNote(null);
    setRefreshing(true);
    await load();
    if (!alive.current) return;
    setNote('已刷新');
    setRefreshing(false);
  };

  const handle = user?.handle;
  useEffect(() => {
    if (handle === undefined) return;
    load();
  }, [handle, load]);

  if (!user) return null;
  const busy = loading || refreshing;
  let synced = '读取云端…';
  if (!loading) synced = syncedText(syncedAt) + (note === '已刷新' ? ` · ${note}` : '');

  return (
    <div className="overview">
      <ProfileCard user={user} cloudLinked={cloudLinked} busy={busy} onRefresh={refresh} />
      <AccountBar busy={busy} onRefresh={refresh} onSignOut={() => unlink()} />
      <section className="stats-panel" aria-label="工作区统计">
        <div className="stats-head">
          <div>
            <h2>工作区概览</h2>
            <p className="stats-synced">{synced}</p>
          </div>
          <button type="button" className="btn-refresh" disabled={loading} onClick={() => load()}>
            刷新
          </button>
        </div>
        {loadError && <p className="stats-error">{loadError}</p>}
        <div className="stats-grid">
          {STAT_TILES.map((tile) => (
            <article className="stat-tile" key={tile.key} title={tile.tooltip}>
              <div className="stat-value">{stats[tile.key]}</div>
              <div className="stat-label">{tile.label}</div>
            </article>
          ))}
        </div>
      </section>
    </div>
  );
}
