import { useTheme } from '../state/ThemeProvider.jsx';

export function ThemeSwitcher() {
  const { theme, setTheme, themes } = useTheme();
  return (
    <div className="theme-switcher" role="group" aria-label="主题">
      {themes.map((item) => {
        const current = item.id === theme;
        return (
          <button
            key={item.id}
            type="button"
            className={current ? 'theme-dot active' : 'theme-dot'}
            title={item.label}
            aria-label={item.label}
            aria-pressed={current}
            style={{ background: item.swatch }}
            onClick={() => setTheme(item.id)}
          />
        );
      })}
    </div>
  );
}
