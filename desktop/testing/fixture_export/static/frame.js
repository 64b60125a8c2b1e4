// Runs in a sandboxed frame (an origin of its own): its call must be refused by the window.
if (window.parent !== window) {
  fetch("/__ipc/system_info", { method: "POST", headers: { "Content-Type": "text/plain" }, body: "{}" }).catch(() => {});
}
