export const THEMES = [
  { id: 'light', label: '日光', swatch: '#f4f4f2' },
  { id: 'ink', label: '墨玉', swatch: '#1c2430' },
  { id: 'sand', label: '暖沙', swatch: '#e8dcc8' },
  { id: 'night', label: '夜航', swatch: '#0b1020' },
];

export function isThemeId(value) {
  return THEMES.some((theme) => theme.id === value);
}
