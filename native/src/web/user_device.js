(function () {
  try {
    window.__TARVELLE__ = true;

    var name = '';
    var tagged = document.querySelector('[data-username]');
    if (tagged) name = tagged.getAttribute('data-username') || '';
    if (!name) {
      var strong = document.querySelector('.ws-user strong');
      name = strong && strong.textContent ? strong.textContent.trim() : '';
    }
    var reportUser = function () {
      if (name) document.title = 'OSTREL_USER:' + name;
    };
    reportUser();

    var deviceId = window.localStorage.getItem('tarvelle.device_id');
    if (!deviceId) {
      var fresh = '';
      if (window.crypto && typeof window.crypto.randomUUID === 'function') fresh = window.crypto.randomUUID();
      deviceId = fresh || String(Date.now());
      window.localStorage.setItem('tarvelle.device_id', deviceId);
    }

    var match = document.cookie.match(/(?:^|; )csrftoken=([^;]+)/);
    var csrf = match ? decodeURIComponent(match[1]) : '';

    fetch('/api/sync/devices/', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': csrf },
      body: JSON.stringify({ device_id: deviceId, device_name: '岚序笔记桌面端' })
    })
      .then(function (response) { return response.json(); })
      .then(function (body) {
        if (body && body.success && body.data) {
          document.title = 'OSTREL_DEVICE:' + btoa(unescape(encodeURIComponent(JSON.stringify(body.data))));
        }
        reportUser();
      })
      .catch(function () {
        reportUser();
      });
  } catch (e) {}
})();
