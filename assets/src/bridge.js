// The page's only channel to the host: window.chrome.webview. Without a host (a plain browser)
// messages go nowhere and nothing arrives.
const webview = globalThis.chrome?.webview ?? null;

export function hasHost() {
  return webview !== null && typeof webview.postMessage === "function";
}

export function post(message) {
  if (!hasHost()) return;
  try {
    webview.postMessage(message);
  } catch {
    // A host that went away cannot be told anything more.
  }
}

export function listen(handler) {
  if (!webview || typeof webview.addEventListener !== "function") return false;
  webview.addEventListener("message", (event) => {
    let data = event.data;
    if (typeof data === "string") {
      try {
        data = JSON.parse(data);
      } catch {
        return;
      }
    }
    if (data && typeof data === "object" && typeof data.type === "string") handler(data);
  });
  return true;
}
