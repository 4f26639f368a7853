// A stand-in for the app shell's injected API, installed before a page's scripts. It answers
// commands from fixtures and records every call, event subscription and window operation.
//
// fixtures[command] is one of:
//   {value: v}                 resolve with v (also after sending `messages` on the call's channel)
//   {error: e}                 reject with e
//   {messages: [...], value}   streaming: each message goes to args.channel first
//   {defer: true}              stay pending until __bridge.release(command, value) or .fail(command, e)
// A command without a fixture resolves with null.
export function installBridge({ fixtures, label, monitors, position, size }) {
  const calls = [];
  const listeners = new Map();
  // As the shell does: an event for a name the page has not listened to yet is held until it does
  // (a page mounts its listeners one by one, after its first paint).
  const listened = new Set();
  const held = [];
  const pending = new Map();
  const win = {
    pos: position || { x: 100, y: 100 },
    size: size || { width: 360, height: 240 },
    monitors: monitors || [{ position: { x: 0, y: 0 }, size: { width: 1280, height: 800 }, scaleFactor: 1 }],
  };
  const sounds = [];

  class Channel {
    constructor() {
      this.onmessage = null;
    }
  }

  function record(cmd, args) {
    const copy = {};
    for (const [k, v] of Object.entries(args || {})) copy[k] = v instanceof Channel ? '<channel>' : v;
    calls.push({ cmd, args: copy, t: Date.now() });
  }

  async function invoke(cmd, args) {
    record(cmd, args);
    const f = fixtures[cmd];
    if (!f) return null;
    if (f.defer)
      return new Promise((resolve, reject) => {
        const list = pending.get(cmd) || [];
        list.push({ resolve, reject, args });
        pending.set(cmd, list);
      });
    await Promise.resolve();
    if (f.messages && args && args.channel) for (const m of f.messages) args.channel.onmessage && args.channel.onmessage(m);
    if ('error' in f) throw f.error;
    return f.value === undefined ? null : JSON.parse(JSON.stringify(f.value));
  }

  async function listen(event, handler) {
    const set = listeners.get(event) || new Set();
    set.add(handler);
    listeners.set(event, set);
    listened.add(event);
    const mine = held.filter((h) => h.event === event);
    if (mine.length) {
      held.splice(0, held.length, ...held.filter((h) => h.event !== event));
      setTimeout(() => mine.forEach((h) => deliver(h.event, h.payload)));
    }
    return () => set.delete(handler);
  }
  function deliver(event, payload) {
    for (const h of listeners.get(event) || []) h(JSON.parse(JSON.stringify(payload === undefined ? null : payload)));
  }

  const op =
    (name, fn) =>
    async (...a) => {
      calls.push({ cmd: `window.${name}`, args: a[0] === undefined ? {} : a[0], t: Date.now() });
      return fn ? fn(...a) : null;
    };

  window.__ORVO__ = {
    invoke,
    listen,
    emit: async (event, payload) => {
      calls.push({ cmd: 'emit', args: { event, payload: payload === undefined ? null : payload }, t: Date.now() });
    },
    Channel,
    windowLabel: label,
    shell: {
      window: {
        startDragging: op('startDragging'),
        startResizeDragging: op('startResizeDragging'),
        outerPosition: op('outerPosition', () => ({ ...win.pos })),
        outerSize: op('outerSize', () => ({ ...win.size })),
        scaleFactor: op('scaleFactor', () => 1),
        currentMonitor: op('currentMonitor', () => win.monitors[0]),
        availableMonitors: op('availableMonitors', () => win.monitors),
        setPosition: op('setPosition', (p) => {
          win.pos = { ...p };
        }),
        setSize: op('setSize', (s) => {
          win.size = { ...s };
        }),
        setIgnoreCursorEvents: op('setIgnoreCursorEvents'),
      },
    },
  };

  HTMLMediaElement.prototype.play = function () {
    sounds.push(this.src.replace(location.origin + '/', ''));
    return Promise.resolve();
  };

  window.__bridge = {
    calls,
    sounds,
    win,
    named: (cmd) => calls.filter((c) => c.cmd === cmd),
    fire(event, payload) {
      if (listened.has(event)) deliver(event, payload);
      else held.push({ event, payload });
    },
    listenerCount: (event) => (listeners.get(event) || new Set()).size,
    pendingCount: (cmd) => (pending.get(cmd) || []).length,
    release(cmd, value, messages) {
      const p = (pending.get(cmd) || []).shift();
      if (!p) throw new Error(`nothing pending for ${cmd}`);
      if (messages && p.args && p.args.channel) for (const m of messages) p.args.channel.onmessage && p.args.channel.onmessage(m);
      p.resolve(value === undefined ? null : value);
    },
    fail(cmd, e) {
      const p = (pending.get(cmd) || []).shift();
      if (!p) throw new Error(`nothing pending for ${cmd}`);
      p.reject(e);
    },
  };
}
