// The rendered document lives in a shadow root of its own: the document's sheets are adopted
// there and nowhere else, so nothing they declare can select, hide or add content to the
// reader's interface; the host box contains and clips whatever the document draws.
import { sharedSheet } from "./sheets.js";

// The reader's look for document content, adopted after the document's own sheets.
const READER_RULES = `
:host .docx-wrapper { background: var(--desk); padding: 24px 12px 4px; }
:host .docx-wrapper > section.docx { background: var(--page-bg); color: var(--page-text); box-shadow: 0 1px 8px rgba(0,0,0,.35); margin-bottom: 24px; }
a { cursor: pointer; }
math { font-size: 1.1em; font-family: "Cambria Math", "STIX Two Math", "Latin Modern Math", math; }
.tl-math-right { text-align: right; padding-inline-end: 0; }
.tl-math-left { text-align: left; padding-inline-start: 0; }
.tl-math-border { border: 1px solid currentColor; padding: 0 .2em; }
.outline-target { outline: 3px solid var(--accent); outline-offset: 4px; }
/* A heading scrolled to is not glued to the edge of the view. */
p { scroll-margin-top: 12px; }
@media screen {
/* Following the theme, the page's text and links take the theme's readable colours (4.5:1 or
   better against the page), whatever colour the document wrote inline. */
:host([data-page-color="theme"]) section.docx * { color: inherit !important; }
:host([data-page-color="theme"]) section.docx a,
:host([data-page-color="theme"]) section.docx a * { color: var(--page-link) !important; }
:host([data-page-color="theme"]) section.docx span { background-color: transparent !important; }
/* A finished page is laid out and drawn only near the view: pages are cut from a page that was
   measured, and laying out each page again where it lands would double the cost of a long
   document. A page is as tall as its paper, so the scroll height holds; paint containment clips
   at the paper's edge, as on paper. */
:host([data-view="page"]) .docx-wrapper > section.docx:not(.tl-measure):not(.tl-template) {
  content-visibility: auto; contain-intrinsic-size: auto none;
}
:host([data-view="reading"]) .docx-wrapper { background: var(--page-bg); padding: 1rem 0; }
:host([data-view="reading"]) .docx-wrapper > section.docx {
  width: min(46rem, 100%) !important; min-height: 0 !important; box-shadow: none; margin: 0 auto;
  padding: 1rem 2rem !important;
}
:host([data-view="reading"]) .docx-wrapper > section.docx > header,
:host([data-view="reading"]) .docx-wrapper > section.docx > footer { display: none; }
/* In the reading view a paragraph or table that went on over a page break reads as one. */
:host([data-view="reading"]) .docx-wrapper > section.docx.tl-cont-page { padding-top: 0 !important; }
:host([data-view="reading"]) .docx-wrapper > section.docx.tl-before-cont { padding-bottom: 0 !important; }
:host([data-view="reading"]) tr.tl-repeat,
:host([data-view="reading"]) section.docx.tl-blank-page { display: none; }
}
/* Printing: one sheet per page, on white (the page's colours turn light for print). */
@media print {
:host .docx-wrapper { display: block !important; padding: 0 !important; background: none !important; }
:host .docx-wrapper > section.docx {
  box-shadow: none !important; margin: 0 !important; break-after: page; break-inside: avoid; overflow: hidden;
  print-color-adjust: exact; -webkit-print-color-adjust: exact;
}
:host .docx-wrapper > section.docx:last-child { break-after: auto; }
}
`;

const readerRules = sharedSheet(READER_RULES);

const MIRRORED = ["view", "pageColor"];

// The view and page colour settings live on the page's root; the box reads copies of them.
// Changes are copied by an observer; code that measures right after a change calls this
// itself, since the observer runs later.
export function mirrorSettings(host = document.getElementById("docContainer")) {
  for (const key of MIRRORED) {
    const value = document.documentElement.dataset[key];
    if (value === undefined) delete host.dataset[key];
    else host.dataset[key] = value;
  }
}

// The shadow root of the document box; made on first use.
export function documentRoot(host = document.getElementById("docContainer")) {
  if (host.shadowRoot) return host.shadowRoot;
  const root = host.attachShadow({ mode: "open" });
  root.adoptedStyleSheets = [readerRules()];
  mirrorSettings(host);
  new MutationObserver(() => mirrorSettings(host)).observe(document.documentElement, { attributes: true, attributeFilter: ["data-view", "data-page-color"] });
  return root;
}

// Adds sheets of the page's own (pagination, printing) to the box, before the reader's rules.
export function addToDocumentBox(...sheets) {
  const root = documentRoot();
  root.adoptedStyleSheets = [...root.adoptedStyleSheets.filter((s) => s !== readerRules()), ...sheets, readerRules()];
}

// What a shadow root cannot hold goes on the page itself, and only this: the font map's faces
// (local fonts under document font names, never the interface's own) and the print page sizes.
// Each document replaces the previous one's.
export function showPageSheets(sheets) {
  document.adoptedStyleSheets = sheets;
}

// Shows nodes and sheets in the box; returns the sheets it held before.
export function showInDocumentBox(nodes, sheets) {
  const root = documentRoot();
  const old = root.adoptedStyleSheets.filter((s) => s !== readerRules());
  root.adoptedStyleSheets = [...sheets, readerRules()];
  root.replaceChildren(...nodes);
  return old;
}

export function documentSheets() {
  const root = document.getElementById("docContainer").shadowRoot;
  return root ? root.adoptedStyleSheets.filter((s) => s !== readerRules()) : [];
}

// The element an event really started on, inside the document box too.
export function eventOrigin(event) {
  const first = event.composedPath?.()[0];
  return first instanceof Element ? first : first?.parentElement ?? null;
}

function composedParent(el) {
  return el.parentElement ?? (el.parentNode instanceof ShadowRoot ? el.parentNode.host : null);
}

// Drawn and readable: displayed, visible, not faded out by itself or anything around it.
export function plainlyVisible(el) {
  const rects = el.getClientRects();
  if (!rects.length || !Array.from(rects).some((r) => r.width >= 1 && r.height >= 1)) return false;
  const own = getComputedStyle(el);
  if (own.visibility !== "visible" || own.contentVisibility === "hidden") return false;
  let opacity = 1;
  for (let n = el; n; n = composedParent(n)) {
    const style = getComputedStyle(n);
    if (style.display === "none") return false;
    opacity *= Number(style.opacity);
    if (style.filter && style.filter !== "none" && /opacity\(\s*0*\.?0*\s*%?\)/.test(style.filter)) return false;
  }
  return opacity >= 0.5;
}

// True when `event` is a person's own activation of `control`: a trusted event, on a control
// that is plainly visible, and for a pointer activation the control is what lies under the
// pointer at the event's coordinates. A keyboard activation (detail 0) needs the control to
// hold the focus.
export function genuineActivation(event, control) {
  if (!event?.isTrusted || !(control instanceof Element) || !control.isConnected) return false;
  if (!plainlyVisible(control)) return false;
  const scope = control.getRootNode();
  if (event.detail === 0) {
    const focused = scope.activeElement;
    return !!focused && (focused === control || control.contains(focused));
  }
  const hit = scope.elementFromPoint(event.clientX, event.clientY);
  if (!hit || !(hit === control || control.contains(hit))) return false;
  // In a shadow root elementFromPoint can answer for a point outside the host; the page's
  // own answer must be the box then.
  if (scope instanceof ShadowRoot) {
    const outer = document.elementFromPoint(event.clientX, event.clientY);
    if (outer !== scope.host) return false;
  }
  return true;
}
