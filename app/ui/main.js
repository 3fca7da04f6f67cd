// The placeholder page: reads the version and the database status through the bridge, and
// confirms every exit request at once, since there is no screen here to ask the Host on.
const bridge = window.__TALVARO_INTERNALS__;

const show = (id, text) => {
  document.getElementById(id).textContent = text;
};

const describeDatabase = (status) => {
  if (status === null || typeof status !== "object") return String(status);
  if (status.initialized) return "open";
  return status.phase ? `failed during ${status.phase}` : "not open";
};

if (bridge) {
  bridge.listen("application-exit-requested", ({ payload }) => {
    bridge.invoke("complete_application_exit", { action: payload }).catch(() => {});
  });
  bridge.invoke("plugin:app|version").then(
    (version) => show("version", version),
    (error) => show("version", error.message ?? String(error)),
  );
  bridge.invoke("get_database_status").then(
    (status) => show("database", describeDatabase(status)),
    (error) => show("database", error.message ?? String(error)),
  );
}
