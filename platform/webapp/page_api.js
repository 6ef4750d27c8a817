// The page API: the global object the application names, with core.invoke and the event API,
// over the message channel the application names. Injected at document start into the top
// frame, before any page script, so every primitive it needs is taken now, while nothing of
// the page can have replaced it.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '@PAGE_API_GLOBAL@')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@PAGE_API_CHANNEL@'];
  if (!channel) return;

  // The per-process call key lives only in this closure.
  var KEY = '@CALL_KEY@';
  var VALUE_FROM = 16384;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var indexOf = String.prototype.indexOf;
  var wellFormed = String.prototype.isWellFormed;
  var ownKeys = Object.keys;
  var describe = Object.getOwnPropertyDescriptor;
  var protoOf = Object.getPrototypeOf;
  var hasOwn = Object.prototype.hasOwnProperty;
  var objectProto = Object.prototype;
  var isArray = Array.isArray;
  var toText = String;
  var loc = window.location;
  var PromiseCtor = Promise;
  var then = Promise.prototype.then;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var MapCtor = Map;
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var mapDelete = Map.prototype.delete;
  var mapForEach = Map.prototype.forEach;
  var apply = Function.prototype.call.bind(Function.prototype.apply);
  var call = Function.prototype.call.bind(Function.prototype.call);
  var schedule = window.setTimeout;

  // Large arguments that are a plain object of data properties holding well-formed strings,
  // numbers, booleans and nulls, as an update chunk's are: a copy that holds what their JSON
  // text would, or null for any other arguments (and for a member "__proto__", see below).
  // The copy has no prototype, so no setter of the page's runs while it is filled; undefined
  // members are left out, as JSON leaves them.
  function plainCopy(args) {
    if (wellFormed === undefined || typeof args !== 'object' || args === null || isArray(args)) return null;
    var proto = protoOf(args);
    if (proto !== null && (proto !== objectProto || call(hasOwn, objectProto, 'toJSON'))) return null;
    var names = ownKeys(args);
    var copy = {__proto__: null};
    var size = 0;
    for (var i = 0; i < names.length; i++) {
      var name = names[i];
      var property = describe(args, name);
      if (property === undefined || !call(hasOwn, property, 'value')) return null;
      var value = property.value;
      var type = typeof value;
      if (type === 'undefined') continue;
      if (type === 'string') {
        if (!call(wellFormed, value)) return null;
        size += value.length;
      } else if (type !== 'number' && type !== 'boolean' && value !== null) {
        return null;
      }
      if (name === '__proto__' || !call(wellFormed, name)) return null;
      size += name.length;
      copy[name] = value;
    }
    return size < VALUE_FROM ? null : copy;
  }

  // The envelope is built by concatenation: no page object ever holds the key, so no
  // page-defined toJSON or getter can see it.
  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var copy = plainCopy(args);
      var body = null;
      if (copy === null) {
        body = stringify(args === undefined ? {} : args);
        if (body === undefined) body = 'null';
      }
      var envelope = '{"k":"' + KEY + '","c":' + stringify(toText(cmd)) +
          ',"h":' + stringify(toText(loc.href)) + '}';
      // Small arguments follow the envelope as text; large ones travel as a value beside it,
      // so the native side has no megabytes to lex. Two kinds go as text at any size, as a
      // value would not carry them unchanged: a lone surrogate, which JSON.stringify writes as
      // an escape "\udxxx" and the native side refuses in text, and a member named
      // "__proto__", which the channel drops or turns into the prototype of what the native
      // side reads (an escaped backslash before "ud" sends text too, which only costs time).
      var message = copy !== null ? [envelope, copy]
          : body.length < VALUE_FROM || call(indexOf, body, '\\ud') !== -1 ||
            call(indexOf, body, '"__proto__":') !== -1
          ? envelope + '\n' + body : [envelope, parse(body)];
      call(then, post(message), function (answer) {
        if (typeof answer !== 'string' || answer.length === 0) {
          reject('malformed answer');
          return;
        }
        var value = parse(answer.slice(1));
        if (answer.charAt(0) === '1') resolve(value); else reject(value);
      }, function (error) {
        reject(toText(error && error.message !== undefined ? error.message : error));
      });
    });
  }

  // Event listeners of this page: event name -> Map(id -> handler).
  var listeners = new MapCtor();
  var nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return PromiseCtor.reject('listen: the handler is not a function');
    }
    var id = nextId++;
    return call(then, invoke('plugin:event|watch_event', {event: event, handler: id}), function () {
      var byId = call(mapGet, listeners, event);
      if (!byId) {
        byId = new MapCtor();
        call(mapSet, listeners, event, byId);
      }
      call(mapSet, byId, id, handler);
      return function () { return unlisten(event, id); };
    });
  }

  function unlisten(event, id) {
    var byId = call(mapGet, listeners, event);
    if (byId) call(mapDelete, byId, id);
    return invoke('plugin:event|stop_watching_event', {event: event, eventId: id});
  }

  function once(event, handler) {
    var off = null;
    var fired = false;
    return call(then, listen(event, function (e) {
      if (fired) return;
      fired = true;
      if (off) off();
      handler(e);
    }), function (unlistenFn) {
      off = unlistenFn;
      if (fired) off();
      return unlistenFn;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|broadcast_event', {event: event, payload: payload === undefined ? null : payload});
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|deliver_event_to',
                  {target: target, event: event, payload: payload === undefined ? null : payload});
  }

  // Called by the native side with an event name and its payload as JSON text. Each handler
  // gets a value of its own, parsed from that text, so none sees what another changed in it.
  // Handlers run one by one; one that throws does not stop the others.
  function dispatch(event, payloadText) {
    var byId = call(mapGet, listeners, event);
    if (!byId) return;
    call(mapForEach, byId, function (handler, id) {
      var e = freeze({event: event, id: id, payload: parse(payloadText)});
      schedule(function () { apply(handler, undefined, [e]); }, 0);
    });
  }

  var api = {
    core: freeze({invoke: invoke}),
    event: freeze({listen: listen, unlisten: unlisten, once: once, emit: emit, emit_to: emitTo}),
  };
  define(api, '__dispatch', {value: dispatch});
  freeze(api);
  define(window, '@PAGE_API_GLOBAL@', {value: api, writable: false, enumerable: false, configurable: false});
})();
