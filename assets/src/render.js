// Renders one sanitised package with docx-preview under the page's strict content policy.
import { checkParsedDocument, setCheckedDeclarations, checkStyleText } from "./cssvalues.js";
import { renderDocx } from "./paginate.js";
import { fontMapSheet } from "./font_map.js";
import { directionSheet } from "./direction.js";
import { placePictureBoxes, PICTURES_CSS } from "./pictures.js";
import { openPackage, preparePackage, bodySlice, TOKEN_OPEN, TOKEN_CLOSE, SECTION_MARK_PREFIX } from "./prepare.js";
import { ommlToMathML } from "./equations.js";
import { typographySheet } from "./typography.js";

export const EQUATION_PLACEHOLDER = "[Equation]";

// Style elements are built inside a document that has no browsing context: they are never
// applied there and never checked against the page's policy. Their text is turned into
// constructed stylesheets instead, which the policy allows.
const inertDocument = document.implementation.createHTMLDocument("");

// Frames and scripts have no place in a document view.
const DROPPED_TAG = /^(iframe|frame|object|embed|script|link|meta|base|form)$/i;
// What an element description holds besides the properties it sets.
const DESCRIPTION_KEYS = new Set(["ns", "tagName", "className", "style", "children"]);

function safeH(elem) {
  if (typeof elem === "string") return document.createTextNode(elem);
  if (elem instanceof Node) return elem;
  const { ns, tagName, className, style, children } = elem;
  if (tagName === "#fragment") {
    const fragment = document.createDocumentFragment();
    if (children) for (const c of children) fragment.appendChild(safeH(c));
    return fragment;
  }
  if (tagName === "#comment") return document.createComment(children ? String(children[0]) : "");
  if (tagName === "style") {
    const el = inertDocument.createElement("style");
    el.textContent = (children ?? []).map((c) => (typeof c === "string" ? c : c?.textContent ?? "")).join("");
    return el;
  }
  if (DROPPED_TAG.test(tagName)) return document.createComment("");
  const result = ns ? document.createElementNS(ns, tagName) : document.createElement(tagName);
  if (className) result.setAttribute("class", className);
  if (style) {
    // Through the CSSOM, not the style attribute, which the policy forbids; values computed
    // while rendering are checked like those read from the document. Most elements come with
    // no declarations at all.
    if (typeof style === "string") result.style.cssText = checkStyleText(style);
    else setCheckedDeclarations(result.style, style);
  }
  for (const key in elem) {
    if (!Object.hasOwn(elem, key) || DESCRIPTION_KEYS.has(key)) continue;
    const value = elem[key];
    if (value === undefined || /^on/i.test(key) || key === "srcdoc" || key === "innerHTML" || key === "outerHTML") continue;
    result[key] = value;
  }
  if (children) for (const c of children) result.appendChild(safeH(c));
  return result;
}

export const RENDER_OPTIONS = {
  className: "docx",
  inWrapper: true,
  breakPages: true,
  // Word's own page breaks from its last layout are kept in the package; use them.
  ignoreLastRenderedPageBreak: false,
  ignoreWidth: false,
  ignoreHeight: false,
  ignoreFonts: false,
  renderHeaders: true,
  renderFooters: true,
  renderFootnotes: true,
  renderEndnotes: true,
  renderComments: false,
  renderChanges: false,
  renderAltChunks: false,
  useBase64URL: false,
  experimental: false,
  trimXmlDeclaration: true,
  debug: false,
  h: safeH,
};

// The generated sheets only ever select the rendered document by its own classes and elements,
// and load nothing but the package's blobs; any other rule is dropped before it is adopted.
function keepDocumentRules(sheet) {
  for (let i = sheet.cssRules.length - 1; i >= 0; i -= 1) {
    const rule = sheet.cssRules[i];
    const text = rule.cssText;
    const foreignSelector = rule instanceof CSSStyleRule && /[#[]|:host|::?(part|slotted)\b/i.test(rule.selectorText);
    const loads = [...text.matchAll(/url\(\s*["']?([^"')\s]*)/gi)].some((m) => !m[1].startsWith("blob:"));
    const allowed = rule instanceof CSSStyleRule || rule instanceof CSSFontFaceRule;
    if (!allowed || foreignSelector || loads) sheet.deleteRule(i);
  }
}

function sheetsFrom(styleContainer) {
  const sheets = [];
  for (const el of styleContainer.querySelectorAll("style")) {
    const sheet = new CSSStyleSheet();
    try {
      sheet.replaceSync(el.textContent);
      keepDocumentRules(sheet);
      sheets.push(sheet);
    } catch {
      // A sheet the parser rejects whole is simply left out.
    }
  }
  return sheets;
}

// Numbers as the field's format switch asks (arabic unless told otherwise).
export function formatPageNumber(n, format) {
  if (format === "roman") return toRoman(n).toLowerCase();
  if (format === "ROMAN" || format === "Roman") return toRoman(n);
  if (format === "alphabetic") return toAlpha(n).toLowerCase();
  if (format === "ALPHABETIC" || format === "Alphabetic") return toAlpha(n);
  return String(n);
}
function toRoman(n) {
  if (n <= 0 || n >= 4000) return String(n);
  const table = [[1000, "M"], [900, "CM"], [500, "D"], [400, "CD"], [100, "C"], [90, "XC"], [50, "L"], [40, "XL"], [10, "X"], [9, "IX"], [5, "V"], [4, "IV"], [1, "I"]];
  let out = "";
  for (const [v, s] of table) while (n >= v) (out += s), (n -= v);
  return out;
}
function toAlpha(n) {
  if (n <= 0) return String(n);
  const letter = String.fromCharCode(65 + ((n - 1) % 26));
  return letter.repeat(Math.floor((n - 1) / 26) + 1);
}

// Page numbers per rendered page: which section each page belongs to, where numbering restarts.
export function pageNumbering(pages, sections) {
  let section = 0;
  let number = 0;
  const rows = pages.map((page, i) => {
    let begins = i === 0;
    for (const mark of page.querySelectorAll(`span[id^="${SECTION_MARK_PREFIX}"]`)) {
      const k = Number(mark.id.slice(SECTION_MARK_PREFIX.length));
      if (Number.isInteger(k) && k > section) {
        section = k;
        begins = true;
      }
    }
    const start = sections[section]?.start;
    number = begins && start !== null && start !== undefined ? start : number + 1;
    return { page: number, section };
  });
  const perSection = new Map();
  for (const r of rows) perSection.set(r.section, (perSection.get(r.section) ?? 0) + 1);
  return rows.map((r) => ({ ...r, sectionPages: perSection.get(r.section) }));
}

function replaceTokens(root, nonce, replacer) {
  // Most blocks hold no token; their text is joined natively rather than walked node by node.
  if (!root.textContent.includes(TOKEN_OPEN)) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const hits = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.includes(TOKEN_OPEN)) hits.push(n);
  const re = new RegExp(`${TOKEN_OPEN}${nonce}([mf])(\\d+)${TOKEN_CLOSE}`, "g");
  for (const node of hits) {
    const fragment = document.createDocumentFragment();
    let last = 0;
    for (const m of node.data.matchAll(re)) {
      if (m.index > last) fragment.appendChild(document.createTextNode(node.data.slice(last, m.index)));
      fragment.appendChild(replacer(m[1], Number(m[2]), node));
      last = m.index + m[0].length;
    }
    if (last < node.data.length) fragment.appendChild(document.createTextNode(node.data.slice(last)));
    node.replaceWith(fragment);
  }
}

// Every blob URL a rendered view holds (images, and fonts in its sheets), so the view's memory
// can be given back once it is replaced.
export function blobUrlsOf(container, sheets = []) {
  const urls = new Set();
  for (const el of container.querySelectorAll("img[src^='blob:'], image")) {
    const url = el.getAttribute("src") ?? el.getAttribute("href") ?? "";
    if (url.startsWith("blob:")) urls.add(url);
  }
  for (const sheet of sheets) {
    for (const rule of sheet.cssRules) for (const m of rule.cssText.matchAll(/blob:[^"')\s]+/g)) urls.add(m[0]);
  }
  return urls;
}

export function releaseBlobUrls(urls) {
  for (const url of urls) URL.revokeObjectURL(url);
}

// Renders bytes and paginates them as they are built. Returns {pages (the page elements),
// sheets, fontSheet, equations: {shown, failed}, layout, fields, sections, unsupportedPictures}.
// options.show(nodes, sheets, fontSheet) must put the nodes where they are laid out in page
// geometry (the document box, with the sheets adopted there and the font sheet on the page)
// before the body is built; options.pause() is awaited between slices of work and may throw to
// stop the render; options.firstPage(pages) is called once the first page is final and on
// screen; options.mark(stage) as stages end.
//
// A long document is rendered twice when options.showBehind is given: first its opening blocks
// alone, whose final pages are shown at once, then the whole, laid out behind them
// (showBehind(nodes, sheets, fontSheet) returns where it put them, laid out like show() but not
// drawn) until it has the same pages, and brought forward (bringForward(view)) to go on in view.
export async function renderPackage(bytes, options = {}) {
  const mark = options.mark ?? (() => {});
  const pause = options.pause ?? (async () => {});
  const prepareOptions = { outlineParagraphs: options.outlineParagraphs ?? [], pause };
  const pkg = await openPackage(bytes, { pause });
  mark("opened");
  const slice = options.showBehind ? bodySlice(pkg.mainText) : null;
  // The whole render follows whatever became of the first pages: a failed first-pages render
  // leaves it to show the document, and one stopped by a newer document stops it too (its
  // pause throws again).
  const preview = slice
    ? await renderPreview(pkg, slice, prepareOptions, options).catch(async () => {
        await pause();
        return null;
      })
    : null;
  const prepared = await preparePackage(pkg, pkg.mainText, prepareOptions);
  mark("prepared");
  let view = null;
  let behind = !!preview;
  const bringForward = (pages) => {
    behind = false;
    fillPageFields(pages, prepared.fields, prepared.sections, false);
    options.bringForward(view);
  };
  const result = await renderPrepared(prepared, {
    reservedFonts: options.reservedFonts,
    mark,
    show: preview
      ? async (nodes, sheets, fontSheet) => {
          view = await options.showBehind(nodes, sheets, fontSheet);
        }
      : options.show,
    // Brought forward as soon as it has the pages shown: from there on it goes on in view.
    pause: async () => {
      await pause();
      if (!behind || !view) return;
      const done = finishedPages(view);
      if (done.length >= preview.pages) bringForward(done);
    },
    firstPage: (pages) => {
      if (!preview) options.firstPage?.(pages);
    },
  });
  if (behind) bringForward(result.pages);
  fillPageFields(result.pages, prepared.fields, prepared.sections);
  mark("paginated");
  return result;
}

// The pages a render has finished so far, in order.
function finishedPages(view) {
  return Array.from(view.querySelectorAll(".docx-wrapper > section.docx:not(.tl-measure):not(.tl-template)"));
}

// Renders the opening blocks of a document behind what is shown, and brings forward the pages
// that are final: every page before the one its last block is on. Returns { pages (how many) },
// or null when not even the first page is final (the whole document is shown as it is built).
async function renderPreview(pkg, slice, prepareOptions, options) {
  const mark = (stage) => options.mark?.(`preview-${stage}`);
  const prepared = await preparePackage(pkg, slice, prepareOptions);
  if (!prepared.parsed.get(pkg.main)) return null;
  mark("prepared");
  let view = null;
  const { pages } = await renderPrepared(prepared, {
    reservedFonts: options.reservedFonts,
    mark,
    show: async (nodes, sheets, fontSheet) => {
      view = await options.showBehind(nodes, sheets, fontSheet);
    },
    pause: options.pause ?? (async () => {}),
  });
  let last = pages.length - 1;
  while (last >= 0 && !pages[last].querySelector(":scope > article > *")) last -= 1;
  if (last < 1 || !view) return null;
  const final = pages.slice(0, last);
  const kept = new Set(final.flatMap((page) => [...blobUrlsOf(page)]));
  for (const page of pages.slice(last)) {
    releaseBlobUrls([...blobUrlsOf(page)].filter((url) => !kept.has(url)));
    page.remove();
  }
  fillPageFields(final, prepared.fields, prepared.sections, false);
  options.bringForward(view);
  options.firstPage?.(final);
  return { pages: final.length };
}

// Renders one prepared package (see renderPackage for the hooks).
async function renderPrepared(prepared, options) {
  const mark = options.mark ?? (() => {});
  const styleContainer = inertDocument.createElement("div");
  const fontSheet = fontMapSheet(prepared.fonts, options.reservedFonts);
  const maths = new Map();
  const mathOf = (index) => {
    if (!maths.has(index)) {
      let math = null;
      try {
        math = prepared.equations[index] ? ommlToMathML(prepared.equations[index]) : null;
      } catch {
        math = null;
      }
      maths.set(index, math);
    }
    return maths.get(index);
  };
  const equations = { shown: 0, failed: 0 };
  let unsupportedPictures = 0;
  // Completes what docx-preview drew, before it is laid out.
  const finish = (root) => {
    unsupportedPictures += placePictureBoxes(root);
    replaceTokens(root, prepared.nonce, (kind, index) => {
      if (kind === "m") {
        const math = mathOf(index);
        if (!math) {
          equations.failed += 1;
          return document.createTextNode(EQUATION_PLACEHOLDER);
        }
        equations.shown += 1;
        return math.cloneNode(true);
      }
      // Filled in once the pages are final.
      const span = document.createElement("span");
      span.className = PAGE_FIELD_CLASS;
      span.dataset.field = String(index);
      return span;
    });
  };
  let sheets = [];
  const show = async (nodes) => {
    // The page's own sheets around the document's filtered ones; all of them go into the
    // document box. Font faces are not used from a shadow root's sheets, so the font map goes
    // on the page itself.
    const pictures = new CSSStyleSheet();
    pictures.replaceSync(PICTURES_CSS);
    sheets = [directionSheet(), typographySheet(), ...sheetsFrom(styleContainer), pictures];
    await options.show(nodes, sheets, fontSheet);
  };
  // The document's values are checked between parsing and rendering.
  const { pages, layout } = await renderDocx(prepared, styleContainer, RENDER_OPTIONS, {
    unsupportedMedia: prepared.unsupportedMedia,
    check: checkParsedDocument,
    show,
    finish,
    // A picture whose image was removed (a remote one) keeps its drawing but has nothing to
    // show: docx-preview then writes src="null", which the browser draws as a broken image.
    // Every image the package really holds arrives as a blob URL.
    loaded: (root) => {
      for (const img of root.querySelectorAll("img:not([src^='blob:']):not([src^='data:'])")) img.remove();
    },
    pause: options.pause ?? (async () => {}),
    firstPage: (firstPages) => {
      fillPageFields(firstPages, prepared.fields, prepared.sections, false);
      options.firstPage?.(firstPages);
    },
    mark,
  });
  return { pages, sheets, fontSheet, equations, layout, fields: prepared.fields, sections: prepared.sections, unsupportedPictures };
}

const PAGE_FIELD_CLASS = "tl-page-field";

// Writes PAGE, NUMPAGES and SECTIONPAGES on the final pages. With only the first pages there
// (counted is false), the counts are left blank rather than shown wrong.
export function fillPageFields(pages, fields, sections, counted = true) {
  const numbering = pageNumbering(pages, sections);
  pages.forEach((page, i) => {
    const at = numbering[i];
    for (const span of page.querySelectorAll(`span.${PAGE_FIELD_CLASS}`)) {
      const field = fields[Number(span.dataset.field)];
      if (!field || !at) {
        span.textContent = "";
        continue;
      }
      if (field.kind !== "PAGE" && !counted) {
        span.textContent = "";
        continue;
      }
      const value = field.kind === "PAGE" ? at.page : field.kind === "NUMPAGES" ? pages.length : at.sectionPages;
      // A page number is written as its section says unless the field has a format of its own.
      const format = field.format || (field.kind === "PAGE" ? sections[at.section]?.format ?? "" : "");
      span.textContent = formatPageNumber(value, format);
    }
  });
}

// Waits until the pictures under root are decoded, so that the pages are drawn whole.
export async function picturesDecoded(root) {
  await Promise.all(Array.from(root.querySelectorAll("img"), (img) => img.decode().catch(() => {})));
}
