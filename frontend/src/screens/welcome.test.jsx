import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { webHostName } from '../platform/env.js';
import { rejecting } from '../test/fake-bridge.js';
import { localUser } from '../test/fixtures.js';
import { currentRoute, renderApp } from '../test/renderApp.jsx';

const unlinked = localUser({ cloudLinked: false, syncEnabled: false });

async function renderWelcome(options = {}) {
  const view = renderApp({ user: unlinked, ...options });
  await screen.findByRole('heading', { name: '卡片式无限画布' });
  return view;
}

function selectedDot() {
  return screen.getAllByRole('tab').findIndex((tab) => tab.getAttribute('aria-selected') === 'true');
}

describe('welcome tour', () => {
  it('steps through the three slides', async () => {
    await renderWelcome();
    expect(screen.getByRole('tablist', { name: '引导进度' })).toBeInTheDocument();
    expect(screen.getByText('01 · 白板笔记')).toHaveClass('welcome-eyebrow');
    expect(screen.queryByRole('button', { name: '上一步' })).toBeNull();
    expect(selectedDot()).toBe(0);

    await userEvent.click(screen.getByRole('button', { name: '继续' }));
    expect(screen.getByRole('heading', { name: '智能体协助创作' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '上一步' })).toHaveClass('btn-secondary');
    expect(selectedDot()).toBe(1);

    await userEvent.click(screen.getByRole('button', { name: '继续' }));
    expect(screen.getByRole('heading', { name: '登录即用，多端一致' })).toBeInTheDocument();
    expect(
      screen.getByText(`账号数据保存在 ${webHostName()}。云端更新后，桌面打开工作区即可看到最新界面。`),
    ).toHaveClass('welcome-lead');
    expect(screen.queryByRole('button', { name: '跳过' })).toBeNull();
    expect(screen.getByRole('button', { name: '登录岚序笔记' })).toHaveClass('btn-primary');

    await userEvent.click(screen.getAllByRole('tab')[1]);
    expect(screen.getByRole('heading', { name: '智能体协助创作' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '上一步' }));
    expect(screen.getByRole('heading', { name: '卡片式无限画布' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '跳过' }));
    expect(selectedDot()).toBe(2);
  });

  it('sets the entered flag and opens the login window; busy while linking', async () => {
    const { bridge } = await renderWelcome();
    await userEvent.click(screen.getByRole('button', { name: '跳过' }));
    await userEvent.click(screen.getByRole('button', { name: '登录岚序笔记' }));
    expect(localStorage.getItem('tarvelle.shell.entered')).toBe('1');
    expect(bridge.commandNames()).toContain('open_login_window');
    expect(screen.getByRole('button', { name: '请在登录窗口完成…' })).toBeDisabled();
    expect(screen.getAllByRole('tab').every((tab) => !tab.disabled)).toBe(true);
    // Back on the first slide by its dot: the tour goes on, but the skip button waits.
    await userEvent.click(screen.getAllByRole('tab')[0]);
    expect(screen.getByRole('heading', { name: '卡片式无限画布' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '跳过' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '继续' })).toBeEnabled();
  });

  it('stores the entered flag even when the sign-in fails, and shows the error', async () => {
    await renderWelcome({ answers: { open_login_window: rejecting('登录窗口创建失败') } });
    await userEvent.click(screen.getByRole('button', { name: '跳过' }));
    await userEvent.click(screen.getByRole('button', { name: '登录岚序笔记' }));
    expect(await screen.findByText('登录窗口创建失败')).toHaveClass('welcome-error');
    expect(localStorage.getItem('tarvelle.shell.entered')).toBe('1');
    expect(screen.getByRole('button', { name: '登录岚序笔记' })).toBeEnabled();
  });

  it('shows BROWSER_LOGIN in a plain browser after opening the login page', async () => {
    const opened = [];
    window.open = (url) => opened.push(url);
    await renderWelcome({ user: null });
    await userEvent.click(screen.getByRole('button', { name: '跳过' }));
    await userEvent.click(screen.getByRole('button', { name: '登录岚序笔记' }));
    expect(await screen.findByText('BROWSER_LOGIN')).toBeInTheDocument();
    expect(opened).toEqual([expect.stringMatching(/\/account\/login\/\?next=%2Fapp%2F$/)]);
  });

  it('goes to the overview on workspace-ready while linking, before the record is linked', async () => {
    const { bridge } = await renderWelcome();
    await userEvent.click(screen.getByRole('button', { name: '跳过' }));
    expect(bridge.listening('auth:workspace-ready')).toBe(0);
    await userEvent.click(screen.getByRole('button', { name: '登录岚序笔记' }));
    await waitFor(() => expect(bridge.listening('auth:workspace-ready')).toBe(1));
    localStorage.removeItem('tarvelle.shell.entered');
    const entries = window.history.length;
    act(() => bridge.emit('auth:workspace-ready', null));
    expect(currentRoute()).toBe('/overview');
    expect(window.history.length).toBe(entries);
    expect(localStorage.getItem('tarvelle.shell.entered')).toBe('1');
  });

  it('stops listening for workspace-ready when linking ends', async () => {
    const { bridge } = await renderWelcome();
    await userEvent.click(screen.getByRole('button', { name: '跳过' }));
    await userEvent.click(screen.getByRole('button', { name: '登录岚序笔记' }));
    await waitFor(() => expect(bridge.listening('auth:workspace-ready')).toBe(1));
    act(() => bridge.emit('auth:error', '登录被取消'));
    await waitFor(() => expect(bridge.listening('auth:workspace-ready')).toBe(0));
    act(() => bridge.emit('auth:workspace-ready', null));
    expect(currentRoute()).toBe('/');
  });

  it('leaves for the overview once the user becomes linked', async () => {
    const { bridge } = await renderWelcome();
    bridge.answers.get_local_user = localUser();
    await act(async () => bridge.emit('auth:device-tokens', {}));
    expect(await screen.findByRole('region', { name: '工作区统计' })).toBeInTheDocument();
    expect(currentRoute()).toBe('/overview');
    expect(localStorage.getItem('tarvelle.shell.entered')).toBe('1');
  });
});
