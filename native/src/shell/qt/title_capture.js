// Keeps the page's long document titles whole. The engine hands the shell a title cut at its
// length limit, and a page may set the next title before the shell can read the long one back,
// so every title longer than the limit is kept here as it is set, until the shell takes it.
// Runs in a world of its own at document creation, in the main frame only: the page can neither
// see nor change what is kept.
(function () {
  'use strict';
  const LIMIT = __TARVELLE_TITLE_LIMIT__;
  const KEEP = 16;
  const kept = [];

  function keep(text) {
    if (typeof text !== 'string' || text.length <= LIMIT) return;
    kept.push(text);
    if (kept.length > KEEP) kept.shift();
  }

  const isTitle = (node) => !!node && node.nodeName === 'TITLE';

  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'childList') {
        for (const node of record.addedNodes) {
          if (isTitle(node)) keep(node.textContent);
          else if (node.nodeType === Node.TEXT_NODE && isTitle(record.target)) keep(node.data);
        }
      } else if (record.type === 'characterData' && isTitle(record.target.parentNode)) {
        keep(record.target.data);
      }
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });

  // The oldest kept title that begins with `prefix` (what the engine reported), else the current
  // one when it does; taken titles are forgotten.
  window.__tarvelleTakeTitle = (prefix) => {
    const at = kept.findIndex((text) => text.startsWith(prefix));
    if (at >= 0) return kept.splice(at, 1)[0];
    const now = document.title;
    return typeof now === 'string' && now.startsWith(prefix) ? now : null;
  };
})();
