import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { rejecting } from '../test/fake-bridge.js';
import { updateInfo } from '../test/fixtures.js';
import { currentRoute, renderApp } from '../test/renderApp.jsx';
import { shouldShowUpdate } from './update.js';

// The banner checks again every 6 hours while it stays shown.
const SIX_HOURS_MS = 6 * 60 * 60 * 1000;

describe('update decision', () => {
  it.each([
    ['nothing new', updateInfo({ updateAvailable: false, forceUpdate: false }), '', false],
    ['an update', updateInfo(), '', true],
    ['a postponed update', updateInfo(), '0.2.0', false],
    ['a newer one than postponed', updateInfo({ latestVersion: '0.3.0' }), '0.2.0', true],
    ['a forced update that was postponed', updateInfo({ forceUpdate: true }), '0.2.0', true],
    ['a forced update without updateAvailable', updateInfo({ updateAvailable: false, forceUpdate: true }), null, true],
  ])('%s: %s', (_name, info, postponed, shown) => {
    expect(shouldShowUpdate(info, postponed)).toBe(shown);
  });
});

async function renderWithUpdate(info, answers = {}) {
  const view = renderApp({ route: '/overview', answers: { check_desktop_update: info, ...answers } });
  await screen.findByRole('region', { name: '工作区统计' });
  return view;
}

describe('update banner', () => {
  afterEach(() => vi.useRealTimers());

  it('offers a newer version with its notes', async () => {
    const { bridge } = await renderWithUpdate(updateInfo());
    const banner = await screen.findByRole('status');
    expect(banner).toHaveClass('update-banner');
    expect(within(banner).getByText('发现新版本')).toBeInTheDocument();
    expect(within(banner).getByText('当前 0.1.1，最新 0.2.0 — 画布性能改进')).toBeInTheDocument();
    await userEvent.click(within(banner).getByRole('button', { name: '前往下载' }));
    await waitFor(() =>
      expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([
        { url: 'https://www.ostrel.cn/download/desktop' },
      ]),
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('ends the line with the latest version when there are no notes', async () => {
    await renderWithUpdate(updateInfo({ releaseNotes: '' }));
    expect(await screen.findByText('当前 0.1.1，最新 0.2.0')).toBeInTheDocument();
  });

  it('postpones the version and keeps it hidden at the next mount', async () => {
    const { unmount } = await renderWithUpdate(updateInfo());
    await userEvent.click(await screen.findByRole('button', { name: '稍后提醒' }));
    expect(screen.queryByRole('status')).toBeNull();
    expect(localStorage.getItem('tarvelle.skipUpdateVersion')).toBe('0.2.0');
    unmount();
    const { bridge } = await renderWithUpdate(updateInfo());
    await waitFor(() => expect(bridge.callsOf('check_desktop_update')).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(screen.queryByText('发现新版本')).toBeNull();
  });

  it('does not show a newer version found after postponing until mounted again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { bridge } = await renderWithUpdate(updateInfo());
    await userEvent.click(await screen.findByRole('button', { name: '稍后提醒' }));
    bridge.answers.check_desktop_update = updateInfo({ latestVersion: '0.3.0' });
    await act(async () => vi.advanceTimersByTime(SIX_HOURS_MS));
    await waitFor(() => expect(bridge.callsOf('check_desktop_update')).toHaveLength(2));
    expect(screen.queryByText('发现新版本')).toBeNull();
  });

  it('checks again every six hours and shows what it finds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { bridge } = await renderWithUpdate(updateInfo({ updateAvailable: false }));
    await waitFor(() => expect(bridge.callsOf('check_desktop_update')).toHaveLength(1));
    bridge.answers.check_desktop_update = updateInfo();
    // A second before the six hours are up there has been no second check.
    await act(async () => vi.advanceTimersByTime(SIX_HOURS_MS - 1000));
    expect(bridge.callsOf('check_desktop_update')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(bridge.callsOf('check_desktop_update')).toHaveLength(2);
    expect(await screen.findByText('发现新版本')).toBeInTheDocument();
    // And again six hours later, not once more only.
    await act(async () => vi.advanceTimersByTime(SIX_HOURS_MS));
    expect(bridge.callsOf('check_desktop_update')).toHaveLength(3);
  });

  it.each([
    ['finds nothing new', updateInfo({ updateAvailable: false, forceUpdate: false, latestVersion: '0.1.1' })],
    ['fails', rejecting('timeout')],
  ])('keeps a shown banner when a later check %s', async (_what, later) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { bridge } = await renderWithUpdate(updateInfo());
    await screen.findByText('发现新版本');
    bridge.answers.check_desktop_update = later;
    await act(async () => vi.advanceTimersByTime(SIX_HOURS_MS));
    await waitFor(() => expect(bridge.callsOf('check_desktop_update')).toHaveLength(2));
    // Give the answer its turn to reach the banner.
    await act(async () => {});
    expect(screen.getByText('发现新版本')).toBeInTheDocument();
    expect(screen.getByText('当前 0.1.1，最新 0.2.0 — 画布性能改进')).toBeInTheDocument();
  });

  it('blocks the front end behind the mask when forced, even if postponed', async () => {
    localStorage.setItem('tarvelle.skipUpdateVersion', '0.2.0');
    const { bridge } = await renderWithUpdate(updateInfo({ forceUpdate: true, minVersion: '0.2.0', releaseNotes: '' }));
    const mask = await screen.findByRole('dialog', { name: '版本过旧，请更新后继续使用' });
    expect(mask).toHaveClass('update-force-mask');
    expect(within(mask).getByText('当前版本 0.1.1 低于最低要求 0.2.0。')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveClass('update-banner update-banner-force');
    expect(screen.getByText('需要更新岚序笔记桌面端')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '稍后提醒' })).toBeNull();
    await userEvent.click(within(mask).getByRole('button', { name: '下载最新版 0.2.0' }));
    await waitFor(() =>
      expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual([
        { url: 'https://www.ostrel.cn/download/desktop' },
      ]),
    );
  });

  it('keeps every control but its own button out of reach while forced', async () => {
    await renderWithUpdate(updateInfo({ forceUpdate: true, minVersion: '0.2.0' }));
    const mask = await screen.findByRole('dialog', { name: '版本过旧，请更新后继续使用' });
    const own = within(mask).getByRole('button', { name: '下载最新版 0.2.0' });
    await waitFor(() => expect(own).toHaveFocus());
    expect(mask.closest('[inert]')).toBeNull();
    const behind = [
      within(screen.getByRole('banner')).getByRole('button', { name: '退出登录' }),
      screen.getByRole('link', { name: '工作区' }),
      screen.getByRole('button', { name: '前往下载' }),
      within(screen.getByRole('region', { name: '工作区统计' })).getByRole('button', { name: '刷新' }),
      screen.getByRole('button', { name: '夜航' }),
    ];
    for (const control of behind) expect(control.closest('[inert]')).not.toBeNull();
    await userEvent.tab();
    expect(own).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(own).toHaveFocus();
  });

  it('turns the notes route back to the overview while forced', async () => {
    const { bridge } = await renderWithUpdate(updateInfo({ forceUpdate: true, minVersion: '0.2.0' }));
    await screen.findByRole('dialog');
    act(() => {
      window.location.hash = '#/apps/notes';
    });
    await waitFor(() => expect(currentRoute()).toBe('/overview'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.queryByText('正在加载云端工作区…')).toBeNull();
    expect(bridge.commandNames()).not.toContain('fetch_presence');
  });

  it('frees the page when a later check no longer forces the update', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { bridge } = await renderWithUpdate(updateInfo({ forceUpdate: true, minVersion: '0.2.0' }));
    await screen.findByRole('dialog');
    bridge.answers.check_desktop_update = updateInfo();
    await act(async () => vi.advanceTimersByTime(SIX_HOURS_MS));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('link', { name: '工作区' }).closest('[inert]')).toBeNull();
  });

  it('adds the notes to the mask line', async () => {
    await renderWithUpdate(updateInfo({ forceUpdate: true, minVersion: '0.2.0', releaseNotes: '修复同步' }));
    const mask = await screen.findByRole('dialog');
    expect(within(mask).getByText('当前版本 0.1.1 低于最低要求 0.2.0。 修复同步')).toBeInTheDocument();
  });

  it('stays silent when the download link is refused', async () => {
    await renderWithUpdate(updateInfo(), { 'plugin:opener|open_url': rejecting('not allowed') });
    await userEvent.click(await screen.findByRole('button', { name: '前往下载' }));
    expect(screen.getByText('发现新版本')).toBeInTheDocument();
  });
});
