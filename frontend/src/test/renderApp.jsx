import { render } from '@testing-library/react';
import { App } from '../App.jsx';
import { createFakeBridge } from './fake-bridge.js';
import { defaultAnswers, localUser } from './fixtures.js';

// Renders the whole front end over the real providers and router. `user: null` starts without the
// shell's bridge (a plain browser); `answers` overrides single commands of the fake bridge.
export function renderApp({ route = '/', user = localUser(), answers = {}, entered = false } = {}) {
  if (entered) window.localStorage.setItem('tarvelle.shell.entered', '1');
  let bridge = null;
  if (user === null) {
    delete window.__TARVELLE_IPC__;
  } else {
    bridge = createFakeBridge({ ...defaultAnswers(user), ...answers });
    window.__TARVELLE_IPC__ = bridge;
  }
  window.location.hash = `#${route}`;
  const view = render(<App />);
  return { ...view, bridge };
}

export function currentRoute() {
  return window.location.hash.replace(/^#/, '') || '/';
}
