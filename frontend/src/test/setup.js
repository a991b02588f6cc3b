import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { resetPlatformAdapter } from '../platform/adapter.js';
import { createFakeBridge } from './fake-bridge.js';
import { defaultAnswers } from './fixtures.js';

// The machine running the tests may be busy; waits stay bounded but not tight.
configure({ asyncUtilTimeout: 5000 });

class FakeResizeObserver {
  static instances = [];
  constructor(callback) {
    this.callback = callback;
    this.targets = new Set();
    FakeResizeObserver.instances.push(this);
  }
  observe(target) {
    this.targets.add(target);
    // Browsers report the observed size once when observation starts.
    queueMicrotask(() => this.callback([{ target }], this));
  }
  unobserve(target) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
  }
  // Test helper: a size change of every observed element.
  static resizeAll() {
    for (const observer of FakeResizeObserver.instances) {
      for (const target of observer.targets) observer.callback([{ target }], observer);
    }
  }
}

globalThis.ResizeObserver = FakeResizeObserver;
window.ResizeObserver = FakeResizeObserver;

window.matchMedia =
  window.matchMedia ||
  ((query) => ({
    matches: false,
    media: query,
    onchange: null,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
    dispatchEvent: () => false,
  }));

beforeEach(() => {
  window.__TARVELLE_IPC__ = createFakeBridge(defaultAnswers());
  window.localStorage.clear();
  window.location.hash = '';
  document.documentElement.removeAttribute('data-theme');
  FakeResizeObserver.instances = [];
  resetPlatformAdapter();
});

afterEach(() => {
  cleanup();
  delete window.__TARVELLE_IPC__;
  delete window.harmonyBridge;
});
