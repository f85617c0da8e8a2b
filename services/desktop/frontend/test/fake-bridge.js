// A scripted stand-in for the window shell's bridge, installed into the page before its script runs.
//
// `script` maps a method name to one outcome or a list of outcomes, used in turn (the last one
// repeats): {value: result}, {error: "text"}, or {hold: true} to keep the call open until the
// test settles it with fakeBridge.release(method, outcome). Unscripted methods resolve with null.
// Every call is recorded in fakeBridge.calls as {method, params}.
function installFakeBridge(script) {
  const calls = [];
  const listeners = {};
  const held = [];
  const queues = {};

  const copy = (value) => JSON.parse(JSON.stringify(value === undefined ? null : value));
  const setScript = (method, outcomes) => {
    queues[method] = Array.isArray(outcomes) ? outcomes.slice() : [outcomes];
  };
  const next = (method) => {
    const queue = queues[method];
    if (!queue || queue.length === 0) return { value: null };
    return queue.length > 1 ? queue.shift() : queue[0];
  };
  const settle = (outcome, resolve, reject) => {
    if ("error" in outcome) reject(new Error(outcome.error));
    else resolve(copy(outcome.value));
  };

  for (const [method, outcomes] of Object.entries(script || {})) setScript(method, outcomes);

  window.kavra = {
    call(method, ...params) {
      calls.push({ method, params: copy(params) });
      const outcome = next(method);
      return new Promise((resolve, reject) => {
        if (outcome.hold) held.push({ method, resolve, reject });
        else settle(outcome, resolve, reject);
      });
    },
    on(name, fn) {
      (listeners[name] = listeners[name] || []).push(fn);
    },
  };

  window.fakeBridge = {
    calls,
    script: setScript,
    emit(name) {
      for (const fn of listeners[name] || []) fn();
    },
    held(method) {
      return held.filter((h) => h.method === method).length;
    },
    release(method, outcome) {
      const index = held.findIndex((h) => h.method === method);
      if (index < 0) throw new Error("no held call of " + method);
      const [h] = held.splice(index, 1);
      settle(outcome, h.resolve, h.reject);
    },
  };
}

module.exports = { installFakeBridge };
