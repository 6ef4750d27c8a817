// Desktop bridge of the Pelix-vum shell. Two independent parts, each in its own scope:
// the speech bridge, which answers the platform's speech messages with the shell's native
// speech commands, and the scope guard, which sends a window that strayed onto the
// platform's launcher entry page back to its own panel.

// ---------------------------------------------------------------- speech bridge
(function () {
  'use strict';
  var w = window;
  if (w.__PELIX_DESKTOP_BRIDGE_INSTALLED__) return;
  w.__PELIX_DESKTOP_BRIDGE_INSTALLED__ = true;
  w.__PELIX_DESKTOP__ = true;

  var MAX_TEXT = 400;
  var PLATFORM_DOMAIN = '@PELIX_PLATFORM_DOMAIN@';
  var PREFIX = 'pelix.tts.';
  var PromiseCtor = Promise;
  var URLCtor = URL;

  // Set once the probe has started, and the last known answer of tts_available.
  var probed = false;
  var available = false;

  function noop() {}

  // Calls a native command through the page API object; null when there is none or the
  // call throws.
  function invoke(cmd, args) {
    try {
      var api = w.__PELIX__;
      var core = api && api.core;
      if (core && typeof core.invoke === 'function') return core.invoke(cmd, args);
    } catch (e) {
      // fall through
    }
    return null;
  }

  function isThenable(value) {
    return !!value && typeof value.then === 'function';
  }

  function ignoreOutcome(result) {
    if (isThenable(result)) {
      try {
        result.then(noop, noop);
      } catch (e) {
        // not observed
      }
    }
  }

  function endsWith(text, suffix) {
    return text.length >= suffix.length && text.slice(text.length - suffix.length) === suffix;
  }

  function isTrustedOrigin(origin) {
    try {
      if (origin === w.location.origin) return true;
      var host = new URLCtor(origin).hostname;
      return host === PLATFORM_DOMAIN || endsWith(host, '.' + PLATFORM_DOMAIN) ||
          host === 'localhost' || host === '127.0.0.1';
    } catch (e) {
      return false;
    }
  }

  function probeNativeTts() {
    if (probed) return PromiseCtor.resolve(available);
    probed = true;
    var result = invoke('tts_available', {});
    if (!isThenable(result)) {
      available = false;
      return PromiseCtor.resolve(false);
    }
    return new PromiseCtor(function (resolve) {
      try {
        result.then(function (answer) {
          available = !!answer;
          resolve(available);
        }, function () {
          available = false;
          resolve(false);
        });
      } catch (e) {
        available = false;
        resolve(false);
      }
    });
  }

  // The first MAX_TEXT UTF-16 code units, without a high surrogate cut off from its pair
  // (a lone surrogate is no valid text for the native side), then trimmed.
  function speakText(value) {
    if (typeof value !== 'string') return '';
    var text = value.slice(0, MAX_TEXT);
    var last = text.charCodeAt(text.length - 1);
    if (text.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) {
      text = text.slice(0, MAX_TEXT - 1);
    }
    return text.trim();
  }

  function speakRate(value) {
    return typeof value === 'number' && value > 0 && value <= 2 ? value : 1.0;
  }

  function speak(data) {
    var text = speakText(data.text);
    if (!text) return;
    var lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
    var rate = speakRate(data.rate);
    probeNativeTts().then(function (ok) {
      if (ok) ignoreOutcome(invoke('tts_speak', {text: text, lang: lang, rate: rate}));
    });
  }

  function stop() {
    if (available) ignoreOutcome(invoke('tts_stop', {}));
  }

  function ping(event) {
    var source = event.source || w;
    var origin = event.origin;
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        source.postMessage({type: 'pelix.tts.pong'}, origin === 'null' ? '*' : origin);
      } catch (e) {
        // the page keeps its own speech fallback
      }
    });
  }

  function onMessage(event) {
    try {
      var data = event.data;
      if (!data || typeof data.type !== 'string') return;
      var type = data.type;
      if (type.slice(0, PREFIX.length) !== PREFIX) return;
      if (!isTrustedOrigin(event.origin)) return;
      if (type === 'pelix.tts.speak') speak(data);
      else if (type === 'pelix.tts.stop') stop();
      else if (type === 'pelix.tts.ping') ping(event);
    } catch (e) {
      // malformed messages are ignored
    }
  }

  w.addEventListener('message', onMessage);
})();

// ---------------------------------------------------------------- scope guard
(function () {
  'use strict';
  try {
    var w = window;
    if (w.__PX_SCOPE_GUARD__) return;
    w.__PX_SCOPE_GUARD__ = true;

    var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'pelix_sso', 'signin', 'login', 'ticket'];
    var LAUNCHER_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
    var BOUNCE_KEY = 'pelix.scope.bounce';
    var BOUNCE_WINDOW_MS = 15000;
    var BOUNCE_LIMIT = 3;
    var FALLBACK_LIMIT = 2;

    function isLauncherEntry(path) {
      return LAUNCHER_PATHS.indexOf(path) >= 0;
    }

    // Where a page at here (reached from referrer) belongs, or '' to leave it alone.
    function scopeTarget(start, here, referrer) {
      var startUrl;
      var hereUrl;
      try {
        startUrl = new URL(start);
        hereUrl = new URL(here);
      } catch (e) {
        return '';
      }
      // Opaque origins all read "null"; they name no site to keep a page in.
      if (startUrl.origin === 'null' || startUrl.origin !== hereUrl.origin) return '';
      var panel = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
      if (!panel) return '';
      var own = '/app/' + panel[1];
      if (own === '/app/browser') return '';
      var path = hereUrl.pathname;
      if (path === own || path.slice(0, own.length + 1) === own + '/') return '';
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return '';
      }
      if (isLauncherEntry(path)) return startUrl.href;
      if (referrer) {
        try {
          var from = new URL(referrer);
          if (from.origin === startUrl.origin && isLauncherEntry(from.pathname)) return startUrl.href;
        } catch (e) {
          // a referrer that does not parse says nothing
        }
      }
      return '';
    }

    w.__pxScopeTarget = scopeTarget;
    if (w.top !== w) return;

    var start = w.__PX_PANEL_URL;
    if (typeof start !== 'string' || start.length === 0) return;
    var here = String(w.location.href);
    var referrer = '';
    try {
      referrer = document.referrer ? String(document.referrer) : '';
    } catch (e) {
      referrer = '';
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    var replacing = false;
    try {
      var n = 0;
      var store = w.sessionStorage;
      var stored = store.getItem(BOUNCE_KEY);
      if (stored !== null && stored !== undefined) {
        var last = JSON.parse(stored);
        if (last && typeof last === 'object' && typeof last.t === 'number' &&
            Date.now() - last.t < BOUNCE_WINDOW_MS && typeof last.n === 'number') {
          n = last.n | 0;
        }
      }
      if (n >= BOUNCE_LIMIT) return;
      store.setItem(BOUNCE_KEY, JSON.stringify({n: n + 1, t: Date.now()}));
      replacing = true;
      w.location.replace(target);
    } catch (e) {
      if (replacing) return;
      // No session storage: count the bounces in the address instead.
      try {
        var seen = 0;
        var found = /[?&]pxb=(\d*)/.exec(here);
        if (found && found[1]) seen = parseInt(found[1], 10);
        if (seen >= FALLBACK_LIMIT) return;
        var next = new URL(target);
        next.searchParams.set('pxb', String(seen + 1));
        w.location.replace(next.href);
      } catch (e2) {
        // the guard never breaks the page
      }
    }
  } catch (e) {
    // the guard never breaks the page
  }
})();
