// Plays the viewer's part for the reader page: serves the bundled assets and test packages from
// 127.0.0.1, stands in for window.chrome.webview, and posts host messages into the page.
import http from "node:http";
import { readFile, stat } from "node:fs/promises";
import { join } from "node:path";
import { chromium } from "./deps.mjs";

const TYPES = { ".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".json": "application/json", ".png": "image/png" };
const DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

export class HostServer {
  constructor(assetsDir) {
    this.assetsDir = assetsDir;
    this.packages = new Map(); // "tab/generation" -> {bytes, delayMs}
    this.requests = [];
  }
  async start() {
    this.server = http.createServer((req, res) => this.handle(req, res));
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }
  stop() {
    return new Promise((resolve) => this.server.close(resolve));
  }
  // Serves bytes as the package of (tab, generation) and returns its URL.
  offer(tab, generation, bytes, delayMs = 0) {
    this.packages.set(`${tab}/${generation}`, { bytes, delayMs });
    return `${this.origin}/pkg/${tab}/${generation}/document.docx`;
  }
  async handle(req, res) {
    this.requests.push(req.url);
    const headers = { "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store" };
    const notFound = () => {
      res.writeHead(404, headers);
      res.end();
    };
    if (req.method !== "GET") return notFound();
    const path = req.url.split(/[?#]/)[0].slice(1);
    const pkg = /^pkg\/([1-9]\d{0,8})\/([1-9]\d{0,8})\/document\.docx$/.exec(path);
    if (pkg) {
      const entry = this.packages.get(`${pkg[1]}/${pkg[2]}`);
      if (!entry) return notFound();
      if (entry.delayMs) await new Promise((r) => setTimeout(r, entry.delayMs));
      res.writeHead(200, { "Content-Type": DOCX_TYPE, ...headers });
      return res.end(entry.bytes);
    }
    if (!/^[A-Za-z0-9._-]+(\/[A-Za-z0-9._-]+)*$/.test(path) || path.split("/").some((s) => s === "." || s === "..")) return notFound();
    const suffix = Object.keys(TYPES).find((s) => path.endsWith(s) && path.length > s.length);
    if (!suffix) return notFound();
    try {
      const file = join(this.assetsDir, path);
      if (!(await stat(file)).isFile()) return notFound();
      res.writeHead(200, { "Content-Type": TYPES[suffix], ...headers });
      res.end(await readFile(file));
    } catch {
      notFound();
    }
  }
}

// Installed before any page script, like the host's shim: messages the page posts are kept in
// order, and content-security-policy violations are counted as the smoke probe counts them.
const SHIM = () => {
  const target = new EventTarget();
  const posted = [];
  Object.defineProperty(window, "__posted", { value: posted });
  window.__tarnleafCspViolations = 0;
  window.__cspDetails = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__tarnleafCspViolations += 1;
    window.__cspDetails.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      posted.push(JSON.parse(typeof message === "string" ? message : JSON.stringify(message)));
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target),
  };
};

export const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];

export async function launchBrowser(userDataDir) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1200, height: 800 },
    ignoreDefaultArgs: ["--enable-automation"],
  });
}

// Browser tabs are kept for reuse: a fresh navigation gives a fresh document (and a fresh shim)
// at a fraction of the cost of a new tab.
const idleTabs = new WeakMap();

export class ReaderPage {
  constructor(context, server) {
    this.context = context;
    this.server = server;
    this.offOrigin = [];
  }
  async newTab() {
    const page = await this.context.newPage();
    await page.addInitScript(SHIM);
    page.on("request", (req) => {
      const url = req.url();
      if (!url.startsWith(`${this.server.origin}/`) && !/^(blob|data):/i.test(url)) page.__offOrigin.push(url);
    });
    // Nothing may leave the machine even if the page tried.
    await page.route((url) => !url.href.startsWith(`${this.server.origin}/`), (route) => route.abort("blockedbyclient"));
    return page;
  }
  async open({ lang = "en", colorScheme = "light" } = {}) {
    const idle = idleTabs.get(this.context) ?? [];
    idleTabs.set(this.context, idle);
    this.page = idle.pop() ?? (await this.newTab());
    this.offOrigin = [];
    this.page.__offOrigin = this.offOrigin;
    await this.page.emulateMedia({ colorScheme });
    await this.page.goto(`${this.server.origin}/reader.html?lang=${encodeURIComponent(lang)}`);
    await this.waitPosted((m) => m.type === "ready");
    return this;
  }
  async close() {
    if (!this.page) return;
    // Leave the reader so nothing of it runs on while the tab waits.
    await this.page.goto("about:blank").catch(() => {});
    this.page.__offOrigin = [];
    idleTabs.get(this.context).push(this.page);
    this.page = null;
  }
  send(message) {
    return this.page.evaluate((m) => window.chrome.webview.dispatchEvent(new MessageEvent("message", { data: m })), message);
  }
  posted() {
    return this.page.evaluate(() => window.__posted.slice());
  }
  async waitPosted(predicate, timeout = 15000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const found = (await this.posted()).find(predicate);
      if (found) return found;
      if (Date.now() > deadline) throw new Error("timed out waiting for a message from the page");
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  async clearPosted() {
    await this.page.evaluate(() => window.__posted.splice(0));
  }
  csp() {
    return this.page.evaluate(() => ({ count: window.__tarnleafCspViolations, details: window.__cspDetails.slice() }));
  }
  // Offers a package and sends the "document" message for it; resolves with the page's answer.
  async renderDocument(bytes, { tab = 1, generation = 1, delayMs = 0, reportFields = {}, fileName = "test.docx" } = {}) {
    const packageUrl = this.server.offer(tab, generation, bytes, delayMs);
    await this.send({ type: "document", tab, generation, fileName, displayPath: `/docs/${fileName}`, packageUrl, report: { ok: true, errorCode: "", errorMessage: "", kind: "docx", sourceBytes: bytes.length, features: [], outline: [], equations: 0, properties: { title: "", creator: "", rightToLeft: false }, ...reportFields } });
    return this.waitPosted((m) => (m.type === "rendered" || m.type === "renderFailed") && m.tab === tab && m.generation === generation);
  }
  // What the smoke probe of the real host reads.
  probe() {
    return this.page.evaluate(() => {
      const root = document.documentElement;
      const origin = `${location.protocol}//${location.host}/`;
      const off = performance.getEntriesByType("resource").filter((e) => !e.name.startsWith(origin) && !/^(blob|data):/i.test(e.name));
      const dataPages = parseInt(root.dataset.pages ?? "", 10);
      return {
        state: root.dataset.renderState ?? "",
        pages: Math.min((document.getElementById("docContainer")?.shadowRoot ?? document).querySelectorAll("section.docx").length, Number.isNaN(dataPages) ? 0 : dataPages),
        text: document.body ? document.body.innerText.trim().length : 0,
        offOrigin: off.length,
        csp: window.__tarnleafCspViolations ?? 0,
        lang: root.lang,
        open: document.getElementById("openButton")?.textContent ?? "",
      };
    });
  }
}
