import { createContext, useContext, useLayoutEffect, useMemo, useState } from 'react';
import { readKey, writeKey, THEME_KEY } from './storage.js';
import { THEMES, isThemeId } from './themes.js';

const ThemeContext = createContext(null);

function initialTheme() {
  const stored = readKey(THEME_KEY);
  return isThemeId(stored) ? stored : 'light';
}

export function ThemeProvider({ children }) {
  const [theme, setTheme] = useState(initialTheme);

  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    writeKey(THEME_KEY, theme);
  }, [theme]);

  const value = useMemo(() => ({ theme, setTheme, themes: THEMES }), [theme]);
  return <ThemeContext value={value}>{children}</ThemeContext>;
}

export function useTheme() {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}
