import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { ThemeSwitcher } from '../screens/ThemeSwitcher.jsx';
import { ThemeProvider, useTheme } from './ThemeProvider.jsx';

function renderSwitcher() {
  return render(
    <ThemeProvider>
      <ThemeSwitcher />
    </ThemeProvider>,
  );
}

describe('ThemeProvider', () => {
  it.each([
    [null, 'light'],
    ['ink', 'ink'],
    ['sand', 'sand'],
    ['night', 'night'],
    ['dark', 'light'],
    ['', 'light'],
  ])('stored %j starts %s and is stored back', (stored, theme) => {
    if (stored !== null) localStorage.setItem('tarvelle.theme', stored);
    renderSwitcher();
    expect(document.documentElement).toHaveAttribute('data-theme', theme);
    expect(localStorage.getItem('tarvelle.theme')).toBe(theme);
  });

  it('starts light when storage cannot be read', () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    renderSwitcher();
    expect(document.documentElement).toHaveAttribute('data-theme', 'light');
    getItem.mockRestore();
    setItem.mockRestore();
  });

  it('switches theme from the switcher and marks the pressed one', async () => {
    renderSwitcher();
    const group = screen.getByRole('group', { name: '主题' });
    const buttons = Array.from(group.querySelectorAll('button'));
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual(['日光', '墨玉', '暖沙', '夜航']);
    // Each button is filled with its theme's swatch colour.
    const swatches = { 日光: '#f4f4f2', 墨玉: '#1c2430', 暖沙: '#e8dcc8', 夜航: '#0b1020' };
    for (const [label, colour] of Object.entries(swatches)) {
      expect(screen.getByRole('button', { name: label })).toHaveStyle({ backgroundColor: colour });
    }
    expect(screen.getByRole('button', { name: '日光' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: '日光' })).toHaveClass('theme-dot active');

    await userEvent.click(screen.getByRole('button', { name: '夜航' }));
    expect(document.documentElement).toHaveAttribute('data-theme', 'night');
    expect(localStorage.getItem('tarvelle.theme')).toBe('night');
    expect(screen.getByRole('button', { name: '夜航' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: '夜航' })).toHaveAttribute('title', '夜航');
    expect(screen.getByRole('button', { name: '日光' })).toHaveAttribute('class', 'theme-dot');
  });

  it('refuses use outside its provider', () => {
    const Probe = () => useTheme();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useTheme must be used within ThemeProvider');
    console.error.mockRestore();
  });
});
