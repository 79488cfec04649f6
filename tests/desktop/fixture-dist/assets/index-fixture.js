// A stand-in page for the shell's own tests: the real bridge transport and the real first-run
// check (open the control window on the models tab when the configured model is missing).
const pending = new Map();
let nextId = 1;

window.__TAMBERLYN__ = {
  resolve(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  },
  emit(name, payload) {
    document.body.dataset.lastEvent = name;
    if (name === "app-status") document.getElementById("root").textContent = payload.message;
  },
};

function call(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.tamberlyn.postMessage(JSON.stringify({ id, cmd, args }));
  });
}

const control = location.hash.startsWith("#settings");
const root = document.getElementById("root");
root.className = control ? "control" : "pill";
root.textContent = control ? "Control" : "Tamberlyn";
call("shell:event.listen", { event: "app-status" });

// The shell's side of the bridge, seen from the page: malformed messages are dropped, refused and
// unknown calls are rejected with a text, the rest are answered. When every check holds, the page
// turns start at login on, which the test sees as the autostart entry appearing.
async function bridgeChecks() {
  const post = (message) => window.webkit.messageHandlers.tamberlyn.postMessage(message);
  post("not json");
  post(JSON.stringify({ cmd: "get_settings" }));
  post(JSON.stringify({ id: "9", cmd: "get_settings" }));
  post(42);
  // A valid call with a NUL and more behind it is no valid call.
  post(JSON.stringify({ id: 77, cmd: "get_settings" }) + "\u0000garbage");
  const rejected = async (cmd, args, text) => {
    try {
      await call(cmd, args);
      return false;
    } catch (error) {
      return typeof error === "string" && error.includes(text);
    }
  };
  const checks = [
    await rejected("shell:window.minimize", {}, "window.minimize"),
    await rejected("shell:window.setAlwaysOnTop", { alwaysOnTop: false }, "window.setAlwaysOnTop"),
    await rejected("no_such_command", {}, "no_such_command"),
    await rejected("set_autostart", { enabled: "yes" }, "enabled"),
    await rejected("shell:event.listen", {}, "event"),
    (await call("get_app_info")).version === "0.2.0",
    (await call("shell:event.unlisten", { event: "app-status" })) === null,
  ];
  fetch("http://127.0.0.1:18765/fetch").catch(() => {});
  if (checks.every(Boolean)) await call("set_autostart", { enabled: true });
  else console.error("bridge checks failed", JSON.stringify(checks));
}

if (!control) {
  bridgeChecks().catch((error) => console.error("bridge checks failed", error));
  call("get_settings")
    .then((settings) =>
      call("get_models").then((models) => {
        const entry = models.find((model) => model.name === settings.model);
        if (!entry || !entry.downloaded) call("open_control", { tab: "models" });
      }))
    .catch(() => {});
}
