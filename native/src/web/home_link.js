(function () {
  try {
    window.__TARVELLE__ = true;
    if (window.__TARVELLE_HOME_BOUND__) return;
    window.__TARVELLE_HOME_BOUND__ = true;
    document.addEventListener('click', function (event) {
      var target = event.target;
      if (!target || typeof target.closest !== 'function') return;
      var link = target.closest('a.ws-user');
      if (!link) return;
      event.preventDefault();
      event.stopPropagation();
      try {
        window.location.assign('/__desk__/overview');
      } catch (e) {}
    }, true);
  } catch (e) {}
})();
