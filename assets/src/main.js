// Reader page entry: listens to the host, renders documents and draws the interface.
import { post, listen } from "./bridge.js";
import { setLanguage, pageLanguageFrom, languageFromLocale, t, translateTree, featureLabel } from "./i18n.js";
import { renderPackage, blobUrlsOf, releaseBlobUrls, picturesDecoded } from "./render.js";
import { paginationSheet } from "./paginate.js";
import { startWorker } from "./worker_client.js";
import { printSheets } from "./print.js";
import { sharedSheet } from "./sheets.js";
import { interfaceFontFamilies } from "./font_map.js";
import { OUTLINE_MARK_PREFIX } from "./prepare.js";
import { documentRoot, showInDocumentBox, documentSheets, eventOrigin, genuineActivation, mirrorSettings, addToDocumentBox, showPageSheets } from "./docview.js";

const root = document.documentElement;
const RENDER_TIMEOUT_MS = 90000;
const $ = (id) => document.getElementById(id);

const state = {
  host: null,
  theme: "system",
  view: "page",
  pageColor: "paper",
  tabs: [],
  activeTab: 0,
  // Every view message (document, fallback, empty) takes a new number; a render finishing
  // under an older number is thrown away.
  viewSeq: 0,
  current: null,
  // The view number of the document being paginated in the box, 0 when none is.
  measuring: 0,
  update: null,
  recent: [],
};

// ---------- language and theme ----------

const query = new URLSearchParams(location.search);
setLanguage(pageLanguageFrom(query.get("lang")));

const darkQuery = matchMedia("(prefers-color-scheme: dark)");

function applyTheme() {
  const resolved = state.theme === "system" ? (darkQuery.matches ? "dark" : "light") : state.theme;
  root.dataset.theme = resolved;
  root.dataset.themeSetting = state.theme;
  // While a document is paginated its pages are measured in page geometry.
  root.dataset.view = state.measuring ? "page" : state.view;
  root.dataset.pageColor = state.pageColor;
  $("themeSelect").value = state.theme;
  $("viewSelect").value = state.view;
  $("pageColorSelect").value = state.pageColor;
}
darkQuery.addEventListener("change", applyTheme);

function retranslate() {
  translateTree(document);
  renderTabs();
  renderRecent();
  renderUpdate();
  renderEditorButtons();
  if (state.host) applyHost(state.host);
  if (state.current?.type === "fallback") showFallback(state.current.message, false);
  if (state.current?.type === "document" || state.current?.type === "loading") renderDocumentInfo(state.current.message);
}

// ---------- notices ----------

function showStatus(message, tone) {
  const kind = ["info", "warning", "error"].includes(tone) ? tone : "info";
  const notice = document.createElement("div");
  notice.className = `notice notice-${kind}`;
  // The notices area is a polite live region already; only errors interrupt.
  if (kind === "error") notice.setAttribute("role", "alert");
  notice.dataset.tone = kind;
  const label = document.createElement("strong");
  label.textContent = `${t(`tone.${kind}`)}: `;
  const text = document.createElement("span");
  text.textContent = String(message ?? "");
  const close = document.createElement("button");
  close.type = "button";
  close.className = "icon-button notice-close";
  close.textContent = "×";
  close.setAttribute("aria-label", t("notice.dismiss"));
  close.addEventListener("click", () => notice.remove());
  notice.append(label, text, close);
  $("notices").append(notice);
  // Transient: errors stay a little longer than the rest.
  setTimeout(() => notice.remove(), kind === "error" ? 12000 : 6000);
}

// ---------- views ----------

function showView(name) {
  for (const id of ["startView", "fallbackView", "documentView"]) $(id).hidden = id !== name;
  $("reloadButton").hidden = !(state.activeTab && name !== "startView");
}

function renderRecent() {
  const list = $("recentList");
  list.replaceChildren();
  for (const entry of state.recent) {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "recent-item";
    const name = document.createElement("span");
    name.className = "recent-name";
    name.textContent = entry.name || entry.path;
    const path = document.createElement("span");
    path.className = "recent-path";
    path.textContent = entry.path;
    button.append(name, path);
    button.addEventListener("click", () => post({ type: "openRecent", path: entry.path }));
    li.append(button);
    list.append(li);
  }
  $("recentEmpty").hidden = state.recent.length > 0;
  $("clearRecentButton").hidden = state.recent.length === 0;
}

// Replaces the rendered document (or clears it) and frees what the old one held.
// pageSheets: what the document needs on the page itself (font faces, print sizes).
// A first page shown ahead of its document shares the document's pictures: what the new view
// still uses is kept.
function replaceDocument(nodes, sheets, pageSheets = []) {
  const old = blobUrlsOf(documentRoot(), documentSheets());
  showInDocumentBox(nodes, sheets);
  showPageSheets(pageSheets);
  const kept = blobUrlsOf(documentRoot(), sheets);
  releaseBlobUrls([...old].filter((url) => !kept.has(url)));
}

function setRenderState(value, pages) {
  root.dataset.renderState = value;
  root.dataset.pages = String(pages ?? 0);
  $("printButton").hidden = value !== "ready";
}

// Only a rendered document prints; the print styles leave the interface out.
function printDocument() {
  if (root.dataset.renderState === "ready" && state.current?.type === "document") window.print();
}

function showEmpty(message) {
  state.viewSeq += 1;
  state.current = { type: "empty", message };
  state.recent = Array.isArray(message.recent) ? message.recent.filter((r) => r && typeof r.path === "string") : [];
  renderRecent();
  replaceDocument([], []);
  setRenderState("idle", 0);
  showView("startView");
  document.title = t("app.name");
}

function explainReport(report) {
  const kind = report?.kind;
  if (report?.ok && ["legacy-doc", "encrypted-ooxml", "rtf", "odt"].includes(kind)) {
    return { title: t(`fallback.${kind}.title`), text: t(`fallback.${kind}.text`), detail: "" };
  }
  const code = report?.errorCode;
  const known = code && t(`error.${code}`) !== `error.${code}`;
  return {
    title: t("fallback.error.title"),
    text: known ? t(`error.${code}`) : t("fallback.unknown.text"),
    detail: report?.errorMessage ? t("fallback.detail", { message: report.errorMessage }) : "",
  };
}

function showFallback(message, fresh = true) {
  if (fresh) {
    state.viewSeq += 1;
    state.current = { type: "fallback", message };
    replaceDocument([], []);
    setRenderState("fallback", 0);
  }
  const info = explainReport(message.report);
  $("fallbackHeading").textContent = info.title;
  $("fallbackExplanation").textContent = info.text;
  $("fallbackDetail").textContent = info.detail;
  $("fallbackDetail").hidden = !info.detail;
  $("fallbackFile").textContent = message.fileName ? t("fallback.file", { name: message.fileName }) : "";
  $("fallbackAdvice").textContent = state.host?.editor?.label ? t("fallback.useEditor") : "";
  renderEditorButtons();
  showView("fallbackView");
  document.title = windowTitle(message.fileName);
}

// The browser's window shows the page title; it reads as the host names the window.
function windowTitle(fileName) {
  return fileName ? `${fileName} - Tarnleaf` : "Tarnleaf";
}

function renderFeatureNotice(report) {
  const notice = $("featureNotice");
  notice.replaceChildren();
  const features = Array.isArray(report?.features) ? report.features.filter((f) => f && f.count > 0) : [];
  const groups = [
    ["features.notDisplayed", features.filter((f) => f.notDisplayed === true)],
    ["features.removed", features.filter((f) => f.notDisplayed !== true)],
  ];
  for (const [heading, items] of groups) {
    if (!items.length) continue;
    const p = document.createElement("p");
    p.className = "feature-group";
    const strong = document.createElement("strong");
    strong.textContent = t(heading);
    p.append(strong, " ");
    const list = document.createElement("ul");
    list.className = "feature-list";
    items.forEach((f, i) => {
      const li = document.createElement("li");
      li.dataset.code = String(f.code);
      li.textContent = t("features.item", { count: f.count, label: featureLabel(f) });
      // The separator is part of the language, so it is text rather than a style.
      if (i < items.length - 1) li.dataset.separator = t("features.separator");
      list.append(li);
    });
    p.append(list);
    notice.append(p);
  }
  notice.hidden = notice.childElementCount === 0;
}

function renderOutline(report) {
  const list = $("outlineList");
  list.replaceChildren();
  const outline = Array.isArray(report?.outline) ? report.outline : [];
  for (const entry of outline) {
    const li = document.createElement("li");
    const level = Math.min(9, Math.max(1, Number(entry.level) || 1));
    li.className = `outline-level-${level}`;
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = String(entry.text ?? "");
    button.addEventListener("click", () => scrollToParagraph(Number(entry.paragraph), String(entry.text ?? "")));
    li.append(button);
    list.append(li);
  }
  $("outlineEmpty").hidden = outline.length > 0;
}

// The outline names paragraphs by their number in the body; the render marked those paragraphs.
// Without a mark (content docx-preview did not draw), the paragraph with that heading text
// nearest to that position is taken.
function scrollToParagraph(index, text) {
  const mark = Array.from(documentRoot().querySelectorAll(`span[id="${OUTLINE_MARK_PREFIX}${index}"]`))[0];
  const marked = mark?.closest("p") ?? mark;
  if (marked) {
    marked.scrollIntoView({ block: "start" });
    marked.classList.add("outline-target");
    setTimeout(() => marked.classList.remove("outline-target"), 1500);
    return;
  }
  const paragraphs = Array.from(documentRoot().querySelectorAll("article > p, article > table p"));
  const wanted = text.replace(/\s+/g, " ").trim();
  let best = null;
  let bestDistance = Infinity;
  paragraphs.forEach((p, i) => {
    if (p.textContent.replace(/\s+/g, " ").trim() === wanted && Math.abs(i - index) < bestDistance) {
      best = p;
      bestDistance = Math.abs(i - index);
    }
  });
  best ??= paragraphs[index];
  if (best) {
    best.scrollIntoView({ block: "start" });
    best.classList.add("outline-target");
    setTimeout(() => best.classList.remove("outline-target"), 1500);
  }
}

function renderDocumentInfo(message) {
  const report = message.report ?? {};
  const title = report.properties?.title || "";
  const creator = report.properties?.creator || "";
  $("docTitle").textContent = title || message.fileName || "";
  $("docCreator").textContent = creator ? t("document.creator", { creator }) : "";
  $("docCreator").hidden = !creator;
  renderFeatureNotice(report);
  renderOutline(report);
  document.title = windowTitle(message.fileName);
}

// A newly active tab whose document has not arrived yet shows that it is loading, under its
// own name; the previous tab's document is dropped (the host sends it again on return).
function showLoadingTab() {
  const shown = state.current?.type === "document" || state.current?.type === "fallback" || state.current?.type === "loading";
  if (!state.activeTab || !shown || state.current.message?.tab === state.activeTab) return;
  const tab = state.tabs.find((x) => x.id === state.activeTab);
  const message = { tab: state.activeTab, fileName: typeof tab?.name === "string" ? tab.name : "", report: {} };
  state.viewSeq += 1;
  state.current = { type: "loading", message };
  replaceDocument([], []);
  renderDocumentInfo(message);
  $("docStatus").textContent = t("document.loading");
  setRenderState("loading", 0);
  showView("documentView");
}

// What is laid out behind the shown pages takes no room and is not drawn; it is measured all the
// same.
const BEHIND_CLASS = "tl-behind";
const behindSheet = sharedSheet(`.${BEHIND_CLASS} { height: 0; overflow: hidden; visibility: hidden; contain: paint; pointer-events: none; }`);

// A render that a newer view message made pointless stops at its next pause with this.
class Superseded extends Error {}

// A task of ordinary priority, queued behind input and the host's messages (a yield that
// continues ahead of them would starve them), and without the clamping of nested timers.
const yieldChannel = new MessageChannel();
const yieldWaiters = [];
yieldChannel.port1.onmessage = () => yieldWaiters.shift()?.();
const nextTask = () =>
  new Promise((resolve) => {
    yieldWaiters.push(resolve);
    yieldChannel.port2.postMessage(null);
  });

// Timing marks of one render, as performance marks "tarnleaf:<stage>" (for profiles) and as
// milliseconds since the document message (in the "rendered" message).
function stageMarks(started) {
  const stages = {};
  return {
    stages,
    mark(name) {
      performance.mark(`tarnleaf:${name}`);
      stages[name] = Math.max(0, Math.round(performance.now() - started));
    },
  };
}

async function showDocument(message) {
  const seq = ++state.viewSeq;
  state.current = { type: "document", message };
  const tab = message.tab;
  const generation = message.generation;
  const started = performance.now();
  const { stages, mark } = stageMarks(started);
  const since = () => Math.max(0, Math.round(performance.now() - started));
  setRenderState("loading", 0);
  renderDocumentInfo(message);
  const rtl = message.report?.properties?.rightToLeft === true;
  $("docContainer").dir = rtl ? "rtl" : "ltr";
  $("docStatus").textContent = t("document.loading");
  showView("documentView");
  let firstPageMs = null;
  let gaveUp = false;
  const stillWanted = () => {
    if (seq !== state.viewSeq || gaveUp) throw new Superseded();
  };
  try {
    if (typeof message.packageUrl !== "string" || message.packageUrl === "") throw new Error("the document message has no package URL");
    const url = new URL(message.packageUrl, location.href);
    if (url.origin !== location.origin) throw new Error("package URL is not on the reader's origin");
    const response = await fetch(url, { method: "GET", cache: "no-store", credentials: "same-origin", redirect: "error" });
    if (!response.ok) throw new Error(`package request answered ${response.status}`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    stillWanted();
    mark("fetched");
    // A render that never settles would leave the host waiting forever; give up on it instead.
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => {
        gaveUp = true;
        reject(new Error("rendering took too long"));
      }, RENDER_TIMEOUT_MS);
    });
    const measureInPages = () => {
      state.measuring = seq;
      root.dataset.view = "page";
      mirrorSettings();
    };
    const behind = new Map();
    let shownOwn = false;
    const outlineParagraphs = (Array.isArray(message.report?.outline) ? message.report.outline : []).map((o) => Number(o?.paragraph)).filter(Number.isInteger);
    const options = {
      outlineParagraphs,
      reservedFonts: interfaceFontFamilies(),
      mark,
      // The document goes into the box as soon as its structure exists, and is paginated
      // there as it is built. Pages are measured in page geometry whichever view is chosen;
      // the chosen view applies once the pages are final.
      show(nodes, sheets, fontSheet) {
        stillWanted();
        measureInPages();
        replaceDocument(nodes, [...sheets, paginationSheet()], [fontSheet]);
        shownOwn = true;
        return documentRoot();
      },
      // A long document's first pages are shown before the whole is built; the whole is laid
      // out behind them, in the box but not drawn, until it has caught up.
      showBehind(nodes, sheets, fontSheet) {
        stillWanted();
        measureInPages();
        // Another document's pages would take this one's styles.
        if (!shownOwn) replaceDocument([], []);
        const holder = document.createElement("div");
        holder.className = BEHIND_CLASS;
        holder.append(...nodes);
        behind.set(holder, { sheets: [...sheets, paginationSheet()], fontSheet });
        addToDocumentBox(...sheets, paginationSheet(), behindSheet());
        showPageSheets([...document.adoptedStyleSheets, fontSheet]);
        documentRoot().append(holder);
        return holder;
      },
      bringForward(holder) {
        stillWanted();
        const { sheets, fontSheet } = behind.get(holder);
        behind.delete(holder);
        replaceDocument(Array.from(holder.childNodes), sheets, [fontSheet]);
        shownOwn = true;
      },
      async pause() {
        await nextTask();
        stillWanted();
      },
      firstPage() {
        firstPageMs = since();
        mark("first-page");
        post({ type: "firstPage", tab, generation, ms: firstPageMs });
      },
    };
    let result;
    try {
      result = await Promise.race([renderPackage(bytes, options), timeout]).finally(() => clearTimeout(timer));
    } finally {
      if (state.measuring === seq) {
        state.measuring = 0;
        root.dataset.view = state.view;
        mirrorSettings();
      }
    }
    // Page sizes can only be named on the page itself; the pages take them in the box.
    const print = printSheets(result.pages);
    addToDocumentBox(print.box);
    showPageSheets([result.fontSheet, print.page]);
    await picturesDecoded(documentRoot());
    stillWanted();
    if (result.unsupportedPictures > 0) {
      const report = message.report ?? {};
      const features = Array.isArray(report.features) ? report.features : [];
      renderFeatureNotice({ ...report, features: [...features, { code: "unsupported-picture", count: result.unsupportedPictures, notDisplayed: true }] });
    }
    const pages = result.pages.length;
    $("docStatus").textContent = "";
    setRenderState("ready", pages);
    const ms = since();
    post({ type: "rendered", tab, generation, pages, ms, firstPageMs, stages });
  } catch (error) {
    // A newer view has taken the box; what the stopped render left there goes with it.
    if (seq !== state.viewSeq) return;
    replaceDocument([], []);
    $("docStatus").textContent = t("document.failed");
    setRenderState("failed", 0);
    post({ type: "renderFailed", tab, generation, message: String(error?.message ?? error) });
  }
}

// ---------- tabs ----------

function renderTabs() {
  const strip = $("tabStrip");
  strip.replaceChildren();
  for (const tab of state.tabs) {
    const selected = tab.id === state.activeTab;
    const item = document.createElement("div");
    item.className = "tab";
    item.setAttribute("role", "presentation");
    item.dataset.id = String(tab.id);
    item.classList.toggle("active", selected);
    const button = document.createElement("button");
    button.type = "button";
    button.className = "tab-button";
    button.setAttribute("role", "tab");
    button.setAttribute("aria-selected", String(selected));
    button.tabIndex = selected ? 0 : -1;
    button.title = tab.path;
    button.textContent = tab.name;
    button.addEventListener("click", () => selectTab(tab.id));
    button.addEventListener("keydown", (e) => {
      if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
        e.preventDefault();
        moveTab(e.key === "ArrowRight" ? 1 : -1, true);
      } else if (e.key === "Home" || e.key === "End") {
        e.preventDefault();
        const target = state.tabs[e.key === "Home" ? 0 : state.tabs.length - 1];
        selectTab(target.id);
        strip.querySelector(`.tab[data-id="${target.id}"] .tab-button`)?.focus();
      } else if (e.key === "Delete") {
        e.preventDefault();
        post({ type: "closeTab", id: tab.id });
      }
    });
    const close = document.createElement("button");
    close.type = "button";
    close.className = "tab-close";
    close.textContent = "×";
    close.setAttribute("aria-label", t("tabs.close", { name: tab.name }));
    close.title = t("tabs.close", { name: tab.name });
    close.addEventListener("click", () => post({ type: "closeTab", id: tab.id }));
    item.append(button, close);
    strip.append(item);
  }
  updateOverflow();
}

function selectTab(id) {
  if (id !== state.activeTab) post({ type: "selectTab", id });
}

function moveTab(step, focus) {
  if (!state.tabs.length) return;
  const i = state.tabs.findIndex((tab) => tab.id === state.activeTab);
  const next = state.tabs[(i + step + state.tabs.length) % state.tabs.length];
  selectTab(next.id);
  if (focus) $("tabStrip").querySelector(`.tab[data-id="${next.id}"] .tab-button`)?.focus();
}

function updateOverflow() {
  const strip = $("tabStrip");
  const overflow = strip.scrollWidth > strip.clientWidth + 1;
  $("tabOverflowButton").hidden = !overflow && $("tabOverflowMenu").hidden;
  strip.querySelector(".tab.active")?.scrollIntoView({ block: "nearest", inline: "nearest" });
}

function toggleOverflowMenu(open) {
  const menu = $("tabOverflowMenu");
  const show = open ?? menu.hidden;
  menu.replaceChildren();
  if (show) {
    for (const tab of state.tabs) {
      const item = document.createElement("button");
      item.type = "button";
      item.setAttribute("role", "menuitemradio");
      item.setAttribute("aria-checked", String(tab.id === state.activeTab));
      item.textContent = tab.name;
      item.addEventListener("click", () => {
        toggleOverflowMenu(false);
        selectTab(tab.id);
      });
      menu.append(item);
    }
  }
  menu.hidden = !show;
  $("tabOverflowButton").setAttribute("aria-expanded", String(show));
  if (show) menu.querySelector("button")?.focus();
  updateOverflow();
}

// ---------- host state ----------

// The host's label is a whole English phrase ("Open in LibreOffice"); the page words it in its
// own language from the editor's kind and, for the default handler, the name inside the label.
function editorButtonText(editor) {
  const label = typeof editor?.label === "string" ? editor.label : "";
  switch (editor?.kind) {
    case "word":
      return t("action.openInEditor", { editor: "Word" });
    case "libreoffice":
      return t("action.openInEditor", { editor: "LibreOffice" });
    case "web":
      return t("action.openWordForWeb");
    case "default":
      if (label.startsWith("Open in ") && label.length > 8) return t("action.openInEditor", { editor: label.slice(8) });
      return t("action.openWithDefaultApp");
    default:
      return label;
  }
}

function renderEditorButtons() {
  const label = state.host?.editor?.label;
  for (const id of ["editorButton", "fallbackEditorButton"]) {
    const button = $(id);
    button.hidden = !label || !state.activeTab;
    if (label) button.textContent = editorButtonText(state.host.editor);
    // It hands over the file as it came, not the cleaned copy shown here.
    button.title = t("action.editorHint");
  }
}

function applyHost(message) {
  state.host = message;
  $("languageSelect").value = ["en", "zh-CN", "ja", "system"].includes(message.language) ? message.language : "system";
  const update = message.updateCheck;
  $("updateCheckRow").hidden = !(update && update.available === true);
  $("updateCheckBox").checked = update?.enabled === true;
  $("defaultAppButton").hidden = message.defaultApp?.available !== true;
  $("versionLine").textContent = typeof message.version === "string" ? t("settings.version", { version: message.version }) : "";
  renderEditorButtons();
}

function renderUpdate() {
  const u = state.update;
  $("updateBanner").hidden = !u;
  if (!u) return;
  $("updateText").textContent = t("update.available", { version: u.version });
  $("updateCommandRow").hidden = !u.command;
  $("updateCommand").textContent = u.command ?? "";
  $("updateOffButton").hidden = !(state.host?.updateCheck?.available === true);
}

function showFirstRun(message) {
  $("firstRunUpdateRow").hidden = message.updateCheck !== true;
  $("firstRunDefaultRow").hidden = message.defaultApp !== true;
  $("firstRunBanner").hidden = !(message.updateCheck === true || message.defaultApp === true);
  if (!$("firstRunBanner").hidden) $("firstRunSave").focus();
}

function answerFirstRun(choice) {
  if (choice === "save") {
    if (!$("firstRunUpdateRow").hidden && $("firstRunUpdateBox").checked) post({ type: "setUpdateCheck", enabled: true });
    if (!$("firstRunDefaultRow").hidden && $("firstRunDefaultBox").checked) post({ type: "openDefaultApps" });
  }
  post({ type: "firstRunAnswer", choice });
  $("firstRunBanner").hidden = true;
}

function handleMessage(message) {
  switch (message.type) {
    case "host":
      applyHost(message);
      break;
    case "theme":
      if (["system", "light", "dark", "dim", "dusk"].includes(message.theme)) state.theme = message.theme;
      if (["page", "reading"].includes(message.view)) state.view = message.view;
      if (["theme", "paper"].includes(message.pageColor)) state.pageColor = message.pageColor;
      applyTheme();
      break;
    case "tabs":
      state.tabs = Array.isArray(message.tabs) ? message.tabs.filter((tab) => tab && Number.isInteger(tab.id)) : [];
      state.activeTab = Number.isInteger(message.active) ? message.active : 0;
      showLoadingTab();
      renderTabs();
      renderEditorButtons();
      $("reloadButton").hidden = !state.activeTab || !$("startView").hidden;
      break;
    case "empty":
      showEmpty(message);
      break;
    case "status":
      showStatus(message.message, message.tone);
      break;
    case "document":
      showDocument(message);
      break;
    case "fallback":
      showFallback(message);
      break;
    case "update":
      if (typeof message.version === "string" && message.version) {
        state.update = { version: message.version, command: typeof message.command === "string" ? message.command : "" };
        renderUpdate();
      }
      break;
    case "firstRun":
      showFirstRun(message);
      break;
    default:
      break;
  }
}

// ---------- user actions ----------

function wire() {
  $("openButton").addEventListener("click", () => post({ type: "open" }));
  $("startOpenButton").addEventListener("click", () => post({ type: "open" }));
  $("clearRecentButton").addEventListener("click", () => post({ type: "clearRecent" }));
  $("reloadButton").addEventListener("click", () => post({ type: "reload" }));
  $("printButton").addEventListener("click", printDocument);
  for (const id of ["editorButton", "fallbackEditorButton"]) {
    // The most dangerous action the viewer has: only a person's own click on the visible button.
    $(id).addEventListener("click", (e) => genuineActivation(e, $(id)) && post({ type: "openInEditor", tab: state.activeTab }));
  }
  $("tabOverflowButton").addEventListener("click", () => toggleOverflowMenu());
  $("tabOverflowMenu").addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const items = Array.from($("tabOverflowMenu").querySelectorAll("button"));
    const i = items.indexOf(document.activeElement);
    items[(i + (e.key === "ArrowDown" ? 1 : -1) + items.length) % items.length]?.focus();
  });
  $("settingsButton").addEventListener("click", () => {
    const panel = $("settingsPanel");
    panel.hidden = !panel.hidden;
    $("settingsButton").setAttribute("aria-expanded", String(!panel.hidden));
    if (!panel.hidden) $("themeSelect").focus();
  });
  $("themeSelect").addEventListener("change", (e) => post({ type: "setTheme", theme: e.target.value }));
  $("pageColorSelect").addEventListener("change", (e) => post({ type: "setPageColor", pageColor: e.target.value }));
  $("viewSelect").addEventListener("change", (e) => {
    // The host stores the view without answering, so the page applies it at once.
    state.view = e.target.value;
    applyTheme();
    post({ type: "setView", view: state.view });
  });
  $("languageSelect").addEventListener("change", (e) => {
    const value = e.target.value;
    post({ type: "setLanguage", language: value });
    if (state.host) state.host = { ...state.host, language: value };
    setLanguage(value === "system" ? languageFromLocale(state.host?.systemLanguage) : value);
    retranslate();
  });
  $("updateCheckBox").addEventListener("change", (e) => post({ type: "setUpdateCheck", enabled: e.target.checked }));
  $("defaultAppButton").addEventListener("click", () => post({ type: "openDefaultApps" }));
  $("updateOpenButton").addEventListener("click", () => state.update && post({ type: "openRelease", version: state.update.version }));
  $("updateDismissButton").addEventListener("click", () => {
    if (state.update) post({ type: "dismissUpdate", version: state.update.version });
    state.update = null;
    renderUpdate();
  });
  $("updateOffButton").addEventListener("click", () => {
    post({ type: "setUpdateCheck", enabled: false });
    state.update = null;
    renderUpdate();
  });
  $("firstRunSave").addEventListener("click", () => answerFirstRun("save"));
  $("firstRunLater").addEventListener("click", () => answerFirstRun("later"));
  $("firstRunNever").addEventListener("click", () => answerFirstRun("never"));

  // Links never navigate: in-document anchors scroll, everything else goes to the host.
  document.addEventListener(
    "click",
    (e) => {
      // Document links sit in the document box's shadow root; the event's own path finds them.
      const link = eventOrigin(e)?.closest("a") ?? null;
      if (!link) return;
      e.preventDefault();
      const href = link.getAttribute("href") ?? "";
      if (href.startsWith("#")) {
        let id = href.slice(1);
        try {
          id = decodeURIComponent(id);
        } catch {
          // Keep the anchor as written.
        }
        const target = id ? documentRoot().getElementById(id) : null;
        if (target) target.scrollIntoView({ block: "start" });
        return;
      }
      // A link stretched invisibly over the page, or one a click did not really land on, opens nothing.
      if (href && genuineActivation(e, link)) post({ type: "link", href });
    },
    true,
  );
  // Middle clicks and drags of links would otherwise open or leave the page.
  document.addEventListener("auxclick", (e) => eventOrigin(e)?.closest("a") && e.preventDefault(), true);
  document.addEventListener("dragstart", (e) => eventOrigin(e)?.closest?.("a") && e.preventDefault(), true);
  document.addEventListener("submit", (e) => e.preventDefault(), true);

  document.addEventListener("keydown", (e) => {
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    if (ctrl && key === "o") {
      e.preventDefault();
      post({ type: "open" });
    } else if (ctrl && (key === "w" || key === "f4")) {
      e.preventDefault();
      if (state.activeTab) post({ type: "closeTab", id: state.activeTab });
    } else if (ctrl && (e.key === "Tab" || e.key === "PageDown" || e.key === "PageUp")) {
      e.preventDefault();
      moveTab(e.key === "PageUp" || (e.key === "Tab" && e.shiftKey) ? -1 : 1, false);
    } else if (ctrl && key === "p" && !e.shiftKey && !e.altKey) {
      e.preventDefault();
      printDocument();
    } else if (e.key === "F5" || (ctrl && key === "r")) {
      e.preventDefault();
      if (state.activeTab) post({ type: "reload" });
    } else if (e.key === "Escape") {
      if (!$("settingsPanel").hidden) {
        $("settingsPanel").hidden = true;
        $("settingsButton").setAttribute("aria-expanded", "false");
        $("settingsButton").focus();
      }
      if (!$("tabOverflowMenu").hidden) toggleOverflowMenu(false);
    }
  });
  addEventListener("resize", updateOverflow);
  // Popups close when the reader clicks elsewhere.
  document.addEventListener("pointerdown", (e) => {
    const inside = (id) => e.target instanceof Node && $(id).contains(e.target);
    if (!$("settingsPanel").hidden && !inside("settingsPanel") && !inside("settingsButton")) {
      $("settingsPanel").hidden = true;
      $("settingsButton").setAttribute("aria-expanded", "false");
    }
    if (!$("tabOverflowMenu").hidden && !inside("tabOverflowMenu") && !inside("tabOverflowButton")) toggleOverflowMenu(false);
  });
}

function start() {
  translateTree(document);
  applyTheme();
  setRenderState("idle", 0);
  wire();
  renderRecent();
  // Long parts are read and pictures' URLs made in a worker; it starts with the page, to be ready
  // for the first document.
  startWorker();
  if (listen(handleMessage)) post({ type: "ready" });
}

start();
