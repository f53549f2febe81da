#include "core/bridge_protocol.hpp"

namespace quelmar::shell {

// Installed at document start in the main frame of the app's own pages only. A callback that
// throws must not stop the other callbacks of the same emission batch, hence the catch.
const std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.__QUELMAR_IPC__) return;
  const channel = window.webkit.messageHandlers.quelmar;
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallbackId = 1;

  const invoke = (cmd, args) =>
    channel.postMessage(JSON.stringify({ cmd, args })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) {
        if (cmd === "event:listen" && args && typeof args.event === "string") {
          listeners.set(args.event + "\u0000" + answer.value, args.handler);
        }
        return answer.value;
      }
      throw answer.error;
    });

  const transformCallback = (fn) => {
    const id = nextCallbackId++;
    callbacks.set(id, fn);
    return id;
  };

  const runCallback = (id, payload) => {
    const fn = callbacks.get(id);
    if (!fn) return;
    try {
      fn(payload);
    } catch (error) {
      console.error(error);
    }
  };

  const unregisterListener = (event, listenerId) => {
    const key = event + "\u0000" + listenerId;
    if (!listeners.has(key)) return;
    callbacks.delete(listeners.get(key));
    listeners.delete(key);
  };

  const freeze = (object) => Object.freeze(object);
  Object.defineProperty(window, "__QUELMAR_IPC__", {
    value: freeze({ invoke, transformCallback, runCallback }),
  });
  Object.defineProperty(window, "__QUELMAR_EVENTS__", {
    value: freeze({ unregisterListener }),
  });
})();
)JS";

}  // namespace quelmar::shell
