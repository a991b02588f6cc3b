// A stand-in for the shell's page bridge. Self-contained (no imports, no outer names) so that the
// browser tests can inject the function's own text into a page.
export function createFakeBridge(initialAnswers = {}) {
  const answers = { ...initialAnswers };
  const calls = [];
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextCallback = 1;
  let nextEvent = 1;

  const bridge = {
    answers,
    calls,
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') {
        const eventId = nextEvent++;
        subscriptions.set(eventId, { event: args.event, handler: args.handler });
        return Promise.resolve(eventId);
      }
      if (cmd === 'plugin:event|unlisten') {
        subscriptions.delete(args.eventId);
        return Promise.resolve(null);
      }
      if (!(cmd in answers)) return Promise.reject(`Command ${cmd} not found`);
      const answer = answers[cmd];
      try {
        const value = typeof answer === 'function' ? answer(args, bridge) : answer;
        return Promise.resolve(value);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    emit(event, payload = null) {
      for (const [eventId, sub] of subscriptions) {
        if (sub.event !== event) continue;
        const entry = callbacks.get(sub.handler);
        if (!entry) continue;
        if (entry.once) callbacks.delete(sub.handler);
        entry.fn({ event, id: eventId, payload });
      }
    },
    listening(event) {
      let count = 0;
      for (const sub of subscriptions.values()) if (sub.event === event && callbacks.has(sub.handler)) count++;
      return count;
    },
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd);
    },
    commandNames() {
      return calls.map((call) => call.cmd).filter((name) => !name.startsWith('plugin:event|'));
    },
  };
  return bridge;
}

// Answer table entries that reject with the given error text, as the shell does.
export function rejecting(text) {
  return () => {
    throw text;
  };
}

// An answer that stays pending until the test settles it.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  const answer = () => promise;
  answer.resolve = resolve;
  answer.reject = reject;
  return answer;
}
