#pragma once
// The script injected at document start into every page of the application: the global
// `window.__ORVO__` object (invoke, listen, emit, Channel, windowLabel, shell) and the internal
// `window.__ORVO_IPC__` through which the core answers. `@LABEL@` is replaced by the window's
// label as a JavaScript string literal.
namespace app_lib::platform::linux_bridge {

inline constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  const mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvo;
  if (window.__ORVO__ || !mh) return;
  const LABEL = @LABEL@;
  let nextId = 1;
  const calls = new Map();
  const channels = new Map();
  const listeners = new Map();

  class Channel {
    constructor() {
      this.id = nextId++;
      this.onmessage = null;
      this._next = 0;
      this._early = new Map();
      this._waits = [];
      channels.set(this.id, this);
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
    _deliver(index, value) {
      if (index < this._next) return;
      this._early.set(index, value);
      while (this._early.has(this._next)) {
        const v = this._early.get(this._next);
        this._early.delete(this._next);
        this._next++;
        if (typeof this.onmessage === 'function') {
          try { this.onmessage(v); } catch (e) { console.error(e); }
        }
      }
      this._settle();
    }
    _settle() {
      this._waits = this._waits.filter((w) => {
        if (this._next < w.count) return true;
        w.done();
        return false;
      });
    }
    _delivered(count) {
      return new Promise((done) => { this._waits.push({ count, done }); this._settle(); });
    }
  }

  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function post(kind, fields) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject });
      try {
        mh.postMessage(Object.assign({ kind, id }, fields));
      } catch (e) {
        calls.delete(id);
        reject(String(e));
      }
    });
  }

  function invoke(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                               : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return post('invoke', { cmd: String(cmd), bytes: base64(view) });
    }
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
    return post('invoke', { cmd: String(cmd), args: text });
  }

  function shellCall(op, args) {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
    return post('shell', { op: String(op), args: text });
  }

  function listen(event, handler) {
    return shellCall('event|listen', { event }).then(() => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = (p) => handler(p);
      set.add(h);
      return () => { set.delete(h); };
    });
  }

  const win = (op) => (args) => shellCall('window|' + op, args);
  const shell = Object.freeze({
    invoke: shellCall,
    window: Object.freeze({
      hide: win('hide'), show: win('show'), close: win('close'), center: win('center'), setFocus: win('set_focus'),
      setAlwaysOnTop: (on) => shellCall('window|set_always_on_top', { value: on }),
      // Logical pixels in; positions, sizes and monitors come back in physical pixels.
      setPosition: (p, y) => shellCall('window|set_position', typeof p === 'object' ? p : { x: p, y }),
      setSize: (s, h) => shellCall('window|set_size', typeof s === 'object' ? s : { width: s, height: h }),
      availableMonitors: win('available_monitors'),
      outerPosition: win('outer_position'), innerPosition: win('inner_position'),
      outerSize: win('outer_size'), innerSize: win('inner_size'),
      currentMonitor: win('current_monitor'), primaryMonitor: win('primary_monitor'),
      scaleFactor: win('scale_factor'), isVisible: win('is_visible'), isFocused: win('is_focused'),
      title: win('title'),
      startDragging: win('start_dragging'),
      startResizeDragging: (direction) => shellCall('window|start_resize_dragging', { direction }),
      setIgnoreCursorEvents: (ignore) => shellCall('window|set_ignore_cursor_events', { ignore }),
    }),
    dialog: Object.freeze({ open: (options) => shellCall('dialog|open', options || {}) }),
    process: Object.freeze({ restart: () => shellCall('process|restart'), exit: () => shellCall('process|exit') }),
    app: Object.freeze({
      name: () => shellCall('app|name'), version: () => shellCall('app|version'),
      identifier: () => shellCall('app|identifier'),
    }),
  });

  const ipc = Object.freeze({
    reply(id, ok, value, counts) {
      const c = calls.get(id);
      if (!c) return;
      calls.delete(id);
      const waits = [];
      const used = [];
      for (const key of Object.keys(counts || {})) {
        const ch = channels.get(Number(key));
        if (ch) { waits.push(ch._delivered(counts[key])); used.push(ch.id); }
      }
      Promise.all(waits).then(() => {
        for (const id2 of used) channels.delete(id2);
        if (ok) c.resolve(value); else c.reject(value);
      });
    },
    message(channel, index, value) {
      const ch = channels.get(channel);
      if (ch) ch._deliver(index, value);
    },
    event(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const h of [...set]) {
        try { h(payload); } catch (e) { console.error(e); }
      }
    },
  });

  Object.defineProperty(window, '__ORVO_IPC__', { value: ipc });
  Object.defineProperty(window, '__ORVO__', {
    value: Object.freeze({
      invoke, listen, Channel, windowLabel: LABEL, shell,
      emit: (event, payload) => shellCall('event|emit', { event, payload: payload === undefined ? null : payload }),
    }),
  });
})();
)JS";

}  // namespace app_lib::platform::linux_bridge
