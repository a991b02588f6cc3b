// The page side of the command bridge, injected into every page at document creation. The
// shell fills in the call key and the web channel's client library below.
(function () {
  'use strict';
  if (window.top !== window) return;

  const KEY = '__TARVELLE_CALL_KEY__';
  /*__QWEBCHANNEL__*/

  const calls = new Map();      // call id -> { resolve, reject }
  const callbacks = new Map();  // callback id -> { fn, once }
  const queued = [];
  let bridge = null;
  // Call ids of one page never repeat across its documents, so that no document takes another's
  // answer for its own: each document starts at a random point below 2^48.
  let nextCall = 1;
  try {
    const seed = new Uint32Array(2);
    crypto.getRandomValues(seed);
    nextCall = (seed[0] & 0xffff) * 0x100000000 + seed[1] + 1;
  } catch (e) {
    nextCall = Math.floor(Math.random() * 0x1000000000000) + 1;
  }
  let nextCallback = 1;

  function send(command, argsText, id) {
    bridge.call(KEY, command, argsText, id);
  }

  function onAnswer(id, ok, text) {
    const pending = calls.get(id);
    if (!pending) return;
    calls.delete(id);
    if (!ok) {
      pending.reject(text);
      return;
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      pending.reject(String(e));
      return;
    }
    pending.resolve(value);
  }

  function onDelivered(handler, text) {
    const entry = callbacks.get(handler);
    if (!entry) return;
    if (entry.once) callbacks.delete(handler);
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    entry.fn(message);
  }

  // The channel's transport appears once the engine has set the page up; wait for it briefly.
  let attempts = 0;
  function connect() {
    const transport = typeof qt !== 'undefined' && qt && qt.webChannelTransport;
    if (!transport) {
      if (++attempts < 1000) setTimeout(connect, attempts < 50 ? 1 : 20);
      return;
    }
    new QWebChannel(transport, (channel) => {
      bridge = channel.objects.bridge;
      bridge.answered.connect(onAnswer);
      bridge.delivered.connect(onDelivered);
      bridge.hello(KEY);
      for (const [command, argsText, id] of queued.splice(0)) send(command, argsText, id);
    });
  }
  connect();

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      let argsText;
      try {
        argsText = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      if (bridge) send(String(cmd), argsText, id);
      else queued.push([String(cmd), argsText, id]);
    });
  }

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn: typeof fn === 'function' ? fn : () => {}, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  window.__TARVELLE_IPC__ = Object.freeze({ invoke, transformCallback, unregisterCallback });

  // Links meant for a new window, in the application's own page, open in the system's handler.
  if (location.protocol === 'tarvelle:' && location.host === 'localhost') {
    const OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];
    window.addEventListener('click', (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
      const start = event.target;
      const link = start && typeof start.closest === 'function' ? start.closest('a') : null;
      if (!link) return;
      const raw = typeof link.href === 'string' ? link.href : link.getAttribute('href');
      if (!raw) return;
      if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
      let url;
      try {
        url = new URL(raw, location.href);
      } catch (e) {
        return;
      }
      if (!OPENABLE.includes(url.protocol)) return;
      event.preventDefault();
      invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
    });
  }
})();
