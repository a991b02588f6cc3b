import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { webHostName } from '../platform/env.js';
import { deferred, rejecting } from '../test/fake-bridge.js';
import { cloudStats, localUser } from '../test/fixtures.js';
import { renderApp } from '../test/renderApp.jsx';
import { parseStatsCache, syncedText } from './stats.js';

const NOW = Date.UTC(2026, 11, 15, 8, 0, 0);

function cacheText(overrides = {}) {
  return JSON.stringify({ username: 'linxi', stats: cloudStats({ projectCount: 9 }), syncedAt: NOW - 120000, ...overrides });
}

function tileCount(label) {
  const tile = screen.getByText(label, { selector: '.stat-label' }).closest('.stat-tile');
  return within(tile).getByText(/^\d+$/).textContent;
}

describe('synced-time text', () => {
  it.each([
    [null, '尚未同步'],
    [0, '刚刚同步'],
    [59999, '刚刚同步'],
    [-5000, '刚刚同步'],
    [60000, '1 分钟前同步'],
    [3599999, '59 分钟前同步'],
    [3600000, '1 小时前同步'],
    [86399999, '23 小时前同步'],
  ])('an age of %j ms reads %j', (age, text) => {
    expect(syncedText(age === null ? null : NOW - age, NOW)).toBe(text);
  });

  it('shows the local date and time from a day on', () => {
    const t = NOW - 86400000;
    expect(syncedText(t, NOW)).toBe(new Date(t).toLocaleString());
  });
});

describe('stats cache', () => {
  it.each([
    ['a record with all seven counts', cacheText(), true],
    ['not JSON', '{oops', false],
    ['a missing count', JSON.stringify({ stats: { ...cloudStats(), cardCount: undefined }, syncedAt: 1 }), false],
    ['a count as text', cacheText({ stats: cloudStats({ docCount: '4' }) }), false],
    ['syncedAt as text', cacheText({ syncedAt: '1765785600000' }), false],
    ['stats as a list', cacheText({ stats: [] }), false],
    ['null', 'null', false],
  ])('%s is valid: %s', (_name, text, valid) => {
    expect(parseStatsCache(text) !== null).toBe(valid);
  });

  it('reads a username that is not text as empty', () => {
    expect(parseStatsCache(cacheText({ username: 7 })).username).toBe('');
  });
});

describe('overview page', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the profile card and the account bar', async () => {
    renderApp({ route: '/overview', user: localUser({ email: '', sub: 'abc' }) });
    expect(await screen.findByRole('heading', { level: 1, name: '林夕' })).toHaveClass('display-name');
    expect(screen.getByText('@linxi')).toHaveClass('handle');
    expect(screen.getByText('邮箱').nextSibling).toHaveTextContent('—');
    expect(screen.getByText('13800000000')).toBeInTheDocument();
    expect(screen.getByText('abc…')).toHaveClass('mono');
    const bar = screen.getByRole('region', { name: '账号状态' });
    expect(within(bar).getByRole('heading', { name: '已登录云端' })).toBeInTheDocument();
    expect(within(bar).getByText(`工作区与网页一致，数据保存在 ${webHostName()}。`)).toBeInTheDocument();
    expect(await screen.findByRole('button', { name: '从云端刷新资料' })).toHaveClass('btn-sync');
  });

  it.each([
    // case, user, answer of the statistics read, identity, sync button, enabled once shown
    ['a sub', localUser({ sub: 'sub-0123456789' }), cloudStats(), 'sub-0123…', '从云端刷新资料', true],
    ['no sub', localUser({ sub: '' }), cloudStats(), '未同步', '同步账号资料', true],
    ['a sub, while the statistics load', localUser({ sub: 'sub-0123456789' }), deferred(), 'sub-0123…', '同步中…', false],
  ])('shows the identity and the sync button for %s', async (_name, user, stats, identity, button, enabled) => {
    renderApp({ route: '/overview', user, answers: { get_local_stats: stats } });
    expect(await screen.findByText(identity)).toBeInTheDocument();
    // The button is busy until the statistics read on entry has answered.
    const sync = await screen.findByRole('button', { name: button });
    if (enabled) await waitFor(() => expect(sync).toBeEnabled());
    else expect(sync).toBeDisabled();
  });

  it.each([
    ['anna', 'A'],
    ['林夕', '林'],
    ['𠮷野', '𠮷'],
    ['👍🏽 kim', '👍🏽'],
    ['e\u0301clair', 'E\u0301'],
  ])('shows the first character of %j in the avatar', async (displayName, letter) => {
    const { container } = renderApp({ route: '/overview', user: localUser({ displayName }) });
    await screen.findByRole('heading', { level: 1, name: displayName });
    expect(container.querySelector('.avatar').textContent).toBe(letter);
  });

  it('shows the avatar image when there is one', async () => {
    const { container } = renderApp({ route: '/overview', user: localUser({ avatarUrl: 'https://cdn.example.com/a.png' }) });
    await screen.findByRole('heading', { name: '林夕' });
    expect(container.querySelector('.avatar img')).toHaveAttribute('src', 'https://cdn.example.com/a.png');
  });

  it('starts at zero without a cache, reads the cloud, then shows the answer and writes the cache', async () => {
    const stats = deferred();
    const { bridge } = renderApp({ route: '/overview', answers: { get_local_stats: stats } });
    expect(await screen.findByText('读取云端…')).toHaveClass('stats-synced');
    expect(tileCount('项目')).toBe('0');
    expect(screen.getByRole('button', { name: '刷新中…' })).toBeDisabled();
    await act(async () => stats.resolve(cloudStats()));
    expect(await screen.findByText('刚刚同步')).toBeInTheDocument();
    expect(tileCount('卡片')).toBe('312');
    expect(screen.queryByText('待处理邀请')).toBeNull();
    const cache = JSON.parse(localStorage.getItem('tarvelle.overview.stats'));
    expect(cache).toMatchObject({ username: 'linxi', stats: cloudStats() });
    expect(typeof cache.syncedAt).toBe('number');
    await waitFor(() => expect(bridge.commandNames().at(-1)).toBe('get_local_user'));
  });

  it('opens with the cached counts and time', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    localStorage.setItem('tarvelle.overview.stats', cacheText());
    renderApp({ route: '/overview', answers: { get_local_stats: deferred() } });
    await screen.findByText('读取云端…');
    expect(tileCount('项目')).toBe('9');
  });

  it('keeps the last counts on a failed load and shows its text', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    localStorage.setItem('tarvelle.overview.stats', cacheText());
    renderApp({ route: '/overview', answers: { get_local_stats: rejecting('云端统计读取失败：HTTP 502') } });
    expect(await screen.findByText('云端统计读取失败：HTTP 502')).toHaveClass('stats-error');
    expect(screen.getByText('2 分钟前同步')).toBeInTheDocument();
    expect(tileCount('项目')).toBe('9');
    expect(localStorage.getItem('tarvelle.overview.stats')).toBe(cacheText());
  });

  it('clears the load error when a later load succeeds', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    localStorage.setItem('tarvelle.overview.stats', cacheText());
    const { bridge } = renderApp({ route: '/overview', answers: { get_local_stats: rejecting('offline') } });
    await screen.findByText('offline');
    bridge.answers.get_local_stats = cloudStats();
    const panel = screen.getByRole('region', { name: '工作区统计' });
    await userEvent.click(within(panel).getByRole('button', { name: '刷新' }));
    expect(await screen.findByText('刚刚同步')).toBeInTheDocument();
    expect(tileCount('项目')).toBe('12');
    expect(screen.queryByText('offline')).toBeNull();
    expect(panel.querySelector('.stats-error')).toBeNull();
  });

  it('notes 已刷新 after a refresh, also after a failed load', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    localStorage.setItem('tarvelle.overview.stats', cacheText());
    renderApp({ route: '/overview', answers: { get_local_stats: rejecting('offline') } });
    await screen.findByText('offline');
    await userEvent.click(screen.getByRole('button', { name: '从云端刷新资料' }));
    expect(await screen.findByText('2 分钟前同步 · 已刷新')).toBeInTheDocument();
  });

  it('loads again when the re-read changes the handle', async () => {
    let reads = 0;
    const { bridge } = renderApp({
      route: '/overview',
      answers: { get_local_user: () => localUser({ handle: reads++ === 0 ? 'linxi' : 'lin-cloud' }) },
    });
    await waitFor(() => expect(bridge.callsOf('get_local_stats')).toHaveLength(2));
    expect(await screen.findByText('@lin-cloud')).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(bridge.callsOf('get_local_stats')).toHaveLength(2);
  });

  it('signs out from the account bar', async () => {
    const { bridge } = renderApp({ route: '/overview' });
    const bar = await screen.findByRole('region', { name: '账号状态' });
    await userEvent.click(within(bar).getByRole('button', { name: '退出登录' }));
    expect(await screen.findByRole('heading', { name: '卡片式无限画布' })).toBeInTheDocument();
    expect(bridge.commandNames()).toContain('open_logout_window');
    expect(localStorage.getItem('tarvelle.overview.stats')).toBeNull();
  });
});

describe('stats cache and leaving the page', () => {
  it('an answer that comes after the overview was left still writes the cache and re-reads the user', async () => {
    const stats = deferred();
    const { bridge } = renderApp({ route: '/overview', answers: { get_local_stats: stats } });
    await screen.findByText('读取云端…');
    await userEvent.click(screen.getByRole('link', { name: '工作区' }));
    await screen.findByText('正在加载云端工作区…');
    const reads = bridge.callsOf('get_local_user').length;
    await act(async () => stats.resolve(cloudStats()));
    await waitFor(() => expect(bridge.callsOf('get_local_user')).toHaveLength(reads + 1));
    expect(JSON.parse(localStorage.getItem('tarvelle.overview.stats'))).toMatchObject({ username: 'linxi', stats: cloudStats() });
  });
});

describe('stats cache and signing out', () => {
  it('a load still running when the user signs out writes no cache', async () => {
    const stats = deferred();
    const logout = deferred();
    const { bridge } = renderApp({
      route: '/overview',
      answers: { get_local_stats: stats, open_logout_window: logout },
    });
    await screen.findByText('读取云端…');
    const topBar = screen.getByRole('banner');
    await userEvent.click(within(topBar).getByRole('button', { name: '退出登录' }));
    await waitFor(() => expect(bridge.commandNames()).toContain('open_logout_window'));
    await act(async () => stats.resolve(cloudStats()));
    await screen.findByText('刚刚同步');
    await act(async () => logout.resolve(null));
    expect(await screen.findByRole('heading', { name: '卡片式无限画布' })).toBeInTheDocument();
    expect(localStorage.getItem('tarvelle.overview.stats')).toBeNull();
  });
});
