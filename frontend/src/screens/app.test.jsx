import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { deferred, rejecting } from '../test/fake-bridge.js';
import { localUser } from '../test/fixtures.js';
import { currentRoute, renderApp } from '../test/renderApp.jsx';

describe('screen selector', () => {
  it('shows the loading screen until the local user is read', async () => {
    const pending = deferred();
    renderApp({ answers: { get_local_user: pending } });
    expect(screen.getByRole('heading', { name: '正在连接云端…' })).toBeInTheDocument();
    expect(screen.getByRole('group', { name: '主题' })).toBeInTheDocument();
    pending.resolve(localUser());
    expect(await screen.findByRole('heading', { name: '林夕' })).toBeInTheDocument();
  });

  it('keeps the loading screen when the first read fails', async () => {
    const { bridge } = renderApp({ answers: { get_local_user: rejecting('Query returned no rows') } });
    await waitFor(() => expect(bridge.listening('auth:device-tokens')).toBe(1));
    expect(screen.getByRole('heading', { name: '正在连接云端…' })).toBeInTheDocument();
  });

  it.each(['/overview', '/apps/notes', '/nowhere'])('shows the welcome screen at %s while not linked', async (route) => {
    renderApp({ route, user: localUser({ cloudLinked: false }) });
    expect(await screen.findByRole('heading', { name: '卡片式无限画布' })).toBeInTheDocument();
    expect(screen.queryByRole('complementary', { name: '主导航' })).toBeNull();
    expect(currentRoute()).toBe(route);
  });

  it('shows the welcome screen in a plain browser without any native call', async () => {
    renderApp({ user: null });
    expect(await screen.findByRole('heading', { name: '卡片式无限画布' })).toBeInTheDocument();
  });
});

describe('routes of a linked user', () => {
  it.each([
    // route, entered flag before, entered flag after
    ['/', false, '1'],
    ['/', true, '1'],
    ['/welcome', false, '1'],
    ['/overview', false, null],
    ['/settings', false, null],
    ['/apps/other', true, '1'],
    ['/welcome', true, '1'],
  ])('%s (entered %s) lands on /overview', async (route, entered, flagAfter) => {
    renderApp({ route, entered });
    // Every step on the way (the redirects, the welcome screen's entry into the overview) replaces
    // the history entry the address opened: going back never returns to a step.
    const entries = window.history.length;
    await waitFor(() => expect(currentRoute()).toBe('/overview'));
    expect(await screen.findByRole('region', { name: '工作区统计' })).toBeInTheDocument();
    expect(localStorage.getItem('tarvelle.shell.entered')).toBe(flagAfter);
    expect(window.history.length).toBe(entries);
  });

  it('shows the shell layout with top bar, sidebar and switcher on the overview', async () => {
    renderApp({ route: '/overview' });
    expect(await screen.findByText('你好, 林夕')).toBeInTheDocument();
    const nav = screen.getByRole('complementary', { name: '主导航' });
    expect(within(nav).getByText('总览')).toHaveClass('nav-group-label');
    expect(within(nav).getByRole('link', { name: '概览' })).toHaveClass('nav-item active');
    expect(within(nav).getByRole('link', { name: '工作区' })).toHaveAttribute('class', 'nav-item');
    expect(screen.getByRole('group', { name: '主题' })).toBeInTheDocument();
  });

  it('shows the workspace page alone, then the frame again on the way back', async () => {
    const { container } = renderApp({ route: '/overview' });
    await userEvent.click(await screen.findByRole('link', { name: '工作区' }));
    expect(currentRoute()).toBe('/apps/notes');
    expect(screen.getByText('正在加载云端工作区…')).toBeInTheDocument();
    expect(container.querySelector('.shell')).toHaveClass('shell shell-notes');
    expect(container.querySelector('.shell-body')).toHaveClass('shell-body shell-body-notes');
    for (const gone of ['.topbar', '.sidebar', '.update-banner', '.theme-switcher']) {
      expect(container.querySelector(gone)).toBeNull();
    }
    await userEvent.click(screen.getByRole('button', { name: /概览/ }));
    await waitFor(() => expect(currentRoute()).toBe('/overview'));
    expect(await screen.findByText('你好, 林夕')).toBeInTheDocument();
  });

  it('signs out from the top bar back to the welcome tour at its first slide', async () => {
    const { bridge } = renderApp({ route: '/overview' });
    const topBar = await screen.findByRole('banner');
    await userEvent.click(within(topBar).getByRole('button', { name: '退出登录' }));
    expect(await screen.findByRole('heading', { name: '卡片式无限画布' })).toBeInTheDocument();
    expect(bridge.commandNames()).toContain('unlink_cloud');
  });
});
