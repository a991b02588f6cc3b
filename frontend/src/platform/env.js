const configured = typeof __WEB_ORIGIN__ === 'string' ? __WEB_ORIGIN__ : 'https://www.ostrel.cn';

export const WEB_ORIGIN = configured.replace(/\/+$/, '');

export function webHostName() {
  try {
    return new URL(WEB_ORIGIN).hostname;
  } catch {
    return WEB_ORIGIN;
  }
}
