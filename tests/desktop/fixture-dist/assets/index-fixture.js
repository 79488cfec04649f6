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

if (!control) {
  call("get_settings")
    .then((settings) =>
      call("get_models").then((models) => {
        const entry = models.find((model) => model.name === settings.model);
        if (!entry || !entry.downloaded) call("open_control", { tab: "models" });
      }))
    .catch(() => {});
}
