import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, rejecting } from '../test/fake-bridge.js';
import { presence } from '../test/fixtures.js';
import { currentRoute, renderApp } from '../test/renderApp.jsx';
import { presenceMessage } from './presence.js';
import { workspaceRect } from './rect.js';

// Presence is reported every 25 seconds while the page is open.
const PRESENCE_EVERY_MS = 25000;

function box(left, top, width, height) {
  return { left, top, width, height };
}

describe('workspace rectangle', () => {
  it.each([
    [box(0, 0, 1280, 800), { x: 0, y: 0, width: 1280, height: 800 }],
    [box(-3.4, 0, 200, 200), { x: 0, y: 0, width: 200, height: 200 }],
    [box(10.5, 2.49, 1023.5, 99.4), { x: 11, y: 2, width: 1024, height: 99 }],
    [box(0, 0, 80, 80), { x: 0, y: 0, width: 80, height: 80 }],
    [box(0, 0, 79, 600), null],
    [box(0, 0, 600, 79.9), null],
  ])('%j sends %j', (measured, rect) => {
    expect(workspaceRect(measured)).toEqual(rect);
  });
});

describe('presence message', () => {
  it.each([
    [presence({ skipped: true, concurrent_warning: true, others: ['a'], message: 'x' }), null],
    [presence({ concurrent_warning: true, others: [] }), null],
    [presence({ concurrent_warning: true, others: 'a' }), null],
    [presence({ concurrent_warning: false, others: ['pc'], message: 'x' }), null],
    [presence({ concurrent_warning: true, others: ['pc'], message: '另一台电脑正在编辑' }), '另一台电脑正在编辑'],
    [presence({ concurrent_warning: 1, others: ['pc'], message: '' }), '检测到其他设备同时在编辑'],
    [presence({ concurrent_warning: 'yes', others: [{}], message: 5 }), '检测到其他设备同时在编辑'],
    [presence({ concurrent_warning: 0, others: ['pc'] }), null],
  ])('%j shows %j', (answer, message) => {
    expect(presenceMessage(answer)).toBe(message);
  });
});

function stubHostBox(width, height) {
  return vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
    left: 0,
    top: 0,
    x: 0,
    y: 0,
    width,
    height,
    right: width,
    bottom: height,
  });
}

// Resolves once the page has mounted its listeners (its go-home subscription is made with them).
async function openNotes(options = {}) {
  const view = renderApp({ route: '/apps/notes', ...options });
  await screen.findByText('正在加载云端工作区…');
  await waitFor(() => expect(view.bridge.listening('desk:go-home')).toBe(1));
  return view;
}

describe('notes page', () => {
  afterEach(() => vi.restoreAllMocks());

  it('lays the workspace over the host at entry and on resizes', async () => {
    stubHostBox(1280, 800);
    const { bridge } = await openNotes();
    await waitFor(() => expect(bridge.callsOf('show_notes_workspace').length).toBeGreaterThanOrEqual(2));
    expect(bridge.callsOf('show_notes_workspace')[0].args).toEqual({ rect: { x: 0, y: 0, width: 1280, height: 800 } });
    const before = bridge.callsOf('show_notes_workspace').length;
    act(() => window.dispatchEvent(new Event('resize')));
    act(() => ResizeObserver.resizeAll());
    await waitFor(() => expect(bridge.callsOf('show_notes_workspace')).toHaveLength(before + 2));
  });

  it('sends nothing while the host is below 80 pixels', async () => {
    stubHostBox(79, 600);
    const { bridge } = await openNotes();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 10)));
    act(() => window.dispatchEvent(new Event('resize')));
    expect(bridge.callsOf('show_notes_workspace')).toHaveLength(0);
  });

  it('shows a refused workspace with a retry that clears it on success', async () => {
    stubHostBox(1280, 800);
    const { bridge } = await openNotes({ answers: { show_notes_workspace: rejecting('主窗口不存在') } });
    expect(await screen.findByText('主窗口不存在')).toHaveClass('notes-error');
    bridge.answers.show_notes_workspace = null;
    await userEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(await screen.findByText('正在加载云端工作区…')).toBeInTheDocument();
  });

  it('shows the fallback text for an empty refusal', async () => {
    stubHostBox(1280, 800);
    await openNotes({ answers: { show_notes_workspace: rejecting('') } });
    expect(await screen.findByText('无法打开云端工作区')).toBeInTheDocument();
  });

  it.each([
    ['the back button', () => userEvent.click(screen.getByRole('button', { name: /概览/ }))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['desk:go-home', () => act(async () => window.__TARVELLE_IPC__.emit('desk:go-home', null))],
  ])('leaves by %s: closes the workspace, then shows the overview', async (_way, leave) => {
    const { bridge } = await openNotes();
    await waitFor(() => expect(bridge.listening('desk:go-home')).toBe(1));
    expect(screen.getByRole('button', { name: /概览/ })).toHaveAttribute('title', '返回概览（Esc）');
    await leave();
    await waitFor(() => expect(currentRoute()).toBe('/overview'));
    expect(await screen.findByRole('region', { name: '工作区统计' })).toBeInTheDocument();
    // Hiding and unsubscribing run as the page unmounts; give them their turn.
    await waitFor(() => {
      const names = bridge.commandNames();
      const close = names.indexOf('close_notes_workspace');
      expect(close).toBeGreaterThanOrEqual(0);
      expect(names.indexOf('hide_notes_workspace')).toBeGreaterThan(close);
      expect(bridge.listening('desk:go-home')).toBe(0);
    });
  });

  it('suppresses the default action of Escape', async () => {
    await openNotes();
    const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    act(() => window.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
  });

  it('stays when closing the workspace fails', async () => {
    const { bridge } = await openNotes({ answers: { close_notes_workspace: rejecting('closing failed') } });
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(bridge.callsOf('close_notes_workspace')).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(currentRoute()).toBe('/apps/notes');
  });

  it('waits for the workspace to close before leaving', async () => {
    const closing = deferred();
    await openNotes({ answers: { close_notes_workspace: closing } });
    fireEvent.keyDown(window, { key: 'Escape' });
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(currentRoute()).toBe('/apps/notes');
    await act(async () => closing.resolve(null));
    await waitFor(() => expect(currentRoute()).toBe('/overview'));
  });

  it('leaves once when Escape is held and desk:go-home comes at the same time', async () => {
    const closing = deferred();
    const { bridge } = await openNotes({ answers: { close_notes_workspace: closing } });
    const entries = window.history.length;
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Escape', repeat: true });
    await act(async () => bridge.emit('desk:go-home', null));
    await act(async () => closing.resolve(null));
    await screen.findByRole('region', { name: '工作区统计' });
    expect(window.history.length).toBe(entries + 1);
    expect(bridge.callsOf('close_notes_workspace')).toHaveLength(1);
  });

  it('can leave again after closing the workspace failed', async () => {
    const { bridge } = await openNotes({ answers: { close_notes_workspace: rejecting('closing failed') } });
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(bridge.callsOf('close_notes_workspace')).toHaveLength(1));
    bridge.answers.close_notes_workspace = null;
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(currentRoute()).toBe('/overview'));
    expect(bridge.callsOf('close_notes_workspace')).toHaveLength(2);
  });

  it('reports presence at entry, shows the warning banner, reports leaving and then nothing more', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { bridge } = await openNotes({
        answers: { fetch_presence: presence({ concurrent_warning: true, others: ['笔记本'], message: '' }) },
      });
      const banner = await screen.findByRole('status');
      expect(banner).toHaveClass('notes-presence-banner');
      expect(banner).toHaveTextContent('检测到其他设备同时在编辑');
      expect(bridge.callsOf('fetch_presence')[0].args).toEqual({ editorOpen: true });
      await userEvent.click(screen.getByRole('button', { name: '返回概览' }));
      await screen.findByRole('region', { name: '工作区统计' });
      await waitFor(() => expect(bridge.callsOf('fetch_presence').at(-1).args).toEqual({ editorOpen: false }));
      // The timer went with the page: no report of an open editor follows the one of leaving.
      const reported = bridge.callsOf('fetch_presence').length;
      await act(async () => vi.advanceTimersByTime(2 * PRESENCE_EVERY_MS));
      expect(bridge.callsOf('fetch_presence')).toHaveLength(reported);
    } finally {
      vi.useRealTimers();
    }
  });

  it('reports presence every 25 seconds and clears the banner when a call fails', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { bridge } = await openNotes({
        answers: { fetch_presence: presence({ concurrent_warning: true, others: ['pc'], message: '有人在编辑' }) },
      });
      expect(await screen.findByText('有人在编辑')).toBeInTheDocument();
      bridge.answers.fetch_presence = rejecting('network down');
      // A second before the interval ends nothing has been sent again; the counts are read right
      // after each step, before the running clock could reach a later report.
      await act(async () => vi.advanceTimersByTime(PRESENCE_EVERY_MS - 1000));
      expect(bridge.callsOf('fetch_presence')).toHaveLength(1);
      expect(screen.getByText('有人在编辑')).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(1000));
      expect(bridge.callsOf('fetch_presence')).toHaveLength(2);
      await waitFor(() => expect(screen.queryByText('有人在编辑')).toBeNull());
      // And again at every interval, not once more only.
      await act(async () => vi.advanceTimersByTime(PRESENCE_EVERY_MS));
      expect(bridge.callsOf('fetch_presence')).toHaveLength(3);
      expect(bridge.callsOf('fetch_presence').map((call) => call.args.editorOpen)).toEqual([true, true, true]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('hides a failing workspace without showing anything', async () => {
    const { bridge } = await openNotes({ answers: { hide_notes_workspace: rejecting('gone') } });
    await userEvent.click(screen.getByRole('button', { name: /概览/ }));
    await screen.findByRole('region', { name: '工作区统计' });
    await waitFor(() => expect(bridge.callsOf('hide_notes_workspace')).toHaveLength(1));
    expect(screen.queryByText('gone')).toBeNull();
  });
});
