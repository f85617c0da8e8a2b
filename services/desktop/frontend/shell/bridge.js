// window.kavra on the embedded page, injected by the window shell
// (window/gtk/shell.cc) before the page's own scripts run. Calls go out as
// messages to the "kavra" handler; replies and events come back through
// __kavraSettle and __kavraEmit, their texts as JSON string literals. Each
// message carries the process's bridge key, which the shell writes into
// `key` below; the script, and so the key, lives only in the embedded
// page's main frame.
(function () {
  if (window.kavra) return;
  const key = "@KEY@";
  const pending = new Map();
  const listeners = new Map();
  let nextId = 0;
  const post = (msg) => window.webkit.messageHandlers.kavra.postMessage(Object.assign(msg, { key }));
  Object.defineProperty(window, "__kavraSettle", { value: function (id, ok, text) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(new Error(text)); return; }
    try { p.resolve(JSON.parse(text)); } catch (e) { p.reject(e); }
  } });
  Object.defineProperty(window, "__kavraEmit", { value: function (name) {
    for (const fn of listeners.get(name) || []) {
      try { fn(); } catch (e) { console.error(e); }
    }
  } });
  Object.defineProperty(window, "kavra", { value: Object.freeze({
    call(method, ...params) {
      return new Promise((resolve, reject) => {
        const id = ++nextId;
        pending.set(id, { resolve, reject });
        try {
          post({ id: id, method: String(method), params: JSON.stringify(params) });
        } catch (e) {
          pending.delete(id);
          reject(e);
        }
      });
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      return () => {
        const list = listeners.get(name) || [];
        const i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      };
    },
  }) });
})();
