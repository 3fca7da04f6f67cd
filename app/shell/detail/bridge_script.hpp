#pragma once

#include <string_view>

namespace talvaro::shell::detail {

// The name of the script message channel the page posts to.
inline constexpr std::string_view kBridgeChannel = "talvaro";

// Injected at document start into the top frame. It keeps the page's pending calls and its
// listeners; the shell calls `receive` with one JSON text per reply or event, which is parsed
// here as data. The object is frozen and not writable, so page code cannot swap the receiver.
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.talvaro;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify({ kind: "invoke", id, cmd, args }));
    });
  const listen = async (event, handler) => {
    const id = nextId++;
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    handlers.set(id, handler);
    try {
      await invoke("plugin:event|listen", { event });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return () => {
      if (handlers.delete(id)) invoke("plugin:event|unlisten", { event }).catch(() => {});
    };
  };
  const emit = (event, payload = null) => invoke("plugin:event|emit", { event, payload });
  const receive = (message) => {
    const data = JSON.parse(message);
    if (data.kind === "reply") {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      (data.ok ? call.resolve : call.reject)(data.value);
    } else if (data.kind === "event") {
      const handlers = listeners.get(data.event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event: data.event, payload: data.payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  };
  Object.defineProperty(window, "__TALVARO_INTERNALS__", {
    value: Object.freeze({ invoke, listen, emit, receive }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

// The function the shell calls for each reply and event, with the JSON text as `message`.
inline constexpr std::string_view kReceiveCall = "window.__TALVARO_INTERNALS__.receive(message);";

}  // namespace talvaro::shell::detail
