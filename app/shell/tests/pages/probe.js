// Records what reaches the page, for the tests to read back.
window.probe = { chunks: [], exits: [], echoes: [] };
const bridge = window.__TALVARO_INTERNALS__;
window.probe.ready = Promise.all([
  bridge.listen("discussion-chunk-event", ({ payload }) => window.probe.chunks.push(payload)),
  bridge.listen("application-exit-requested", ({ payload }) => window.probe.exits.push(payload)),
  bridge.listen("probe:echo", ({ payload }) => window.probe.echoes.push(payload)),
]);
