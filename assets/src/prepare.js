// Rewrites a sanitised package before docx-preview sees it:
// - each wrapped equation is taken out and its run left holding a placeholder token, so the
//   page can put MathML in its place after rendering;
// - the cached result of every PAGE, NUMPAGES and SECTIONPAGES field becomes a token, since
//   docx-preview would repeat the same cached number on every page;
// - the first paragraph of every section gets a marker, so rendered pages can be mapped back
//   to the section they belong to.
import JSZip from "jszip";
import { MATH_NS, W_NS } from "./equations.js";
import { markLayoutHints } from "./layout_hints.js";
import { mapSymbolRuns, mapSymbolNumbering } from "./symbol_fonts.js";
import { readFontTable } from "./font_map.js";
import { findUnsupportedMedia } from "./pictures.js";
import { withoutUnusedStyles } from "./unused_styles.js";
import { plainBytes } from "./zip_entry.js";
import { parseXmlText as parseXml, readXmlText, startReading } from "./xml_document.js";

const W = W_NS[0];
const MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
export const EQUATION_STYLE_PREFIX = "TarnleafEquation";
export const TOKEN_OPEN = "\uE0F0";
export const TOKEN_CLOSE = "\uE0F1";
export const SECTION_MARK_PREFIX = "_tarnleaf_section_";
const PAGE_FIELDS = new Set(["PAGE", "NUMPAGES", "SECTIONPAGES"]);

const isW = (el, name) => el && el.nodeType === 1 && W_NS.includes(el.namespaceURI) && el.localName === name;
const isMath = (el) => el && el.nodeType === 1 && MATH_NS.includes(el.namespaceURI);
const wAttr = (el, name) => {
  for (const a of el.attributes) if (a.localName === name && (W_NS.includes(a.namespaceURI) || !a.namespaceURI)) return a.value;
  return null;
};
const elementChildren = (el) => Array.from(el.children);
// The first child element w:<name>, without copying the children.
const childW = (el, name) => {
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (isW(c, name)) return c;
  return undefined;
};

function makeText(doc, prefix, text) {
  const t = doc.createElementNS(W, `${prefix}t`);
  t.setAttributeNS("http://www.w3.org/XML/1998/namespace", "xml:space", "preserve");
  t.textContent = text;
  return t;
}

// The run's style id when it names a wrapped equation, else null.
function equationStyle(run) {
  const rPr = childW(run, "rPr");
  const rStyle = rPr && childW(rPr, "rStyle");
  const val = rStyle && wAttr(rStyle, "val");
  return val && val.startsWith(EQUATION_STYLE_PREFIX) && val.length > EQUATION_STYLE_PREFIX.length ? val : null;
}

// The runs that name a wrapped equation, in document order. They are found from their style
// references, of which a part has far fewer than runs.
function equationRuns(doc) {
  const runs = new Set();
  let namespaces = 0;
  for (const ns of W_NS) {
    const before = runs.size;
    for (const style of doc.getElementsByTagNameNS(ns, "rStyle")) {
      const run = style.parentElement?.parentElement;
      if (run && isW(run, "r") && equationStyle(run)) runs.add(run);
    }
    if (runs.size > before) namespaces += 1;
  }
  const ordered = Array.from(runs);
  // Each namespace's are in document order already; a part that mixes them is put in order.
  if (namespaces > 1) ordered.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  return ordered;
}

function takeEquations(doc, equations, nonce) {
  let changed = false;
  const runs = equationRuns(doc);
  for (const run of runs) {
    const ac = elementChildren(run).find((c) => c.localName === "AlternateContent" && c.namespaceURI === MC);
    if (!ac) continue;
    const choice = elementChildren(ac).find((c) => c.localName === "Choice" && c.namespaceURI === MC && c.getAttribute("Requires") === "tlmath");
    const omml = choice && elementChildren(choice).find(isMath);
    if (!omml) continue;
    const index = equations.length;
    equations.push(omml);
    const prefix = run.prefix ? `${run.prefix}:` : "";
    ac.replaceWith(makeText(doc, prefix, `${TOKEN_OPEN}${nonce}m${index}${TOKEN_CLOSE}`));
    changed = true;
  }
  return changed;
}

function fieldKeyword(instruction) {
  const word = instruction.trim().split(/[\s\\]/, 1)[0].toUpperCase();
  return PAGE_FIELDS.has(word) ? word : null;
}

function fieldFormat(instruction) {
  const m = /\\\*\s*(\w+)/.exec(instruction);
  return m ? m[1] : "";
}

// Walks runs in document order and replaces the shown result of page-number fields.
function takePageFields(doc, fields, nonce) {
  let changed = false;
  const stack = [];
  const runs = Array.from(doc.getElementsByTagNameNS("*", "r")).filter((r) => isW(r, "r"));
  for (const run of runs) {
    for (const c of elementChildren(run)) {
      if (isW(c, "fldChar")) {
        const type = wAttr(c, "fldCharType");
        if (type === "begin") stack.push({ instruction: "", separated: false, resultTexts: [], endRun: null });
        else if (type === "separate" && stack.length) stack[stack.length - 1].separated = true;
        else if (type === "end" && stack.length) {
          const field = stack.pop();
          field.endRun = run;
          if (stack.length === 0 && finishField(doc, field, fields, nonce)) changed = true;
        }
      } else if (isW(c, "instrText") && stack.length) {
        const top = stack[stack.length - 1];
        if (!top.separated) top.instruction += c.textContent;
      } else if (isW(c, "t") && stack.length === 1 && stack[0].separated) {
        stack[0].resultTexts.push(c);
      }
    }
  }
  return changed;
}

function finishField(doc, field, fields, nonce) {
  const kind = fieldKeyword(field.instruction);
  if (!kind) return false;
  const index = fields.length;
  fields.push({ kind, format: fieldFormat(field.instruction) });
  const token = `${TOKEN_OPEN}${nonce}f${index}${TOKEN_CLOSE}`;
  if (field.resultTexts.length) {
    field.resultTexts[0].textContent = token;
    for (const t of field.resultTexts.slice(1)) t.remove();
  } else {
    const prefix = field.endRun.prefix ? `${field.endRun.prefix}:` : "";
    const run = doc.createElementNS(W, `${prefix}r`);
    run.appendChild(makeText(doc, prefix, token));
    field.endRun.before(run);
  }
  return true;
}

const SECTION_FORMATS = { lowerRoman: "roman", upperRoman: "ROMAN", lowerLetter: "alphabetic", upperLetter: "ALPHABETIC" };

// Where a section's page numbers start (null: they continue) and how they are written.
function sectionPageNumbers(sectPr) {
  const pg = sectPr && childW(sectPr, "pgNumType");
  const start = pg && wAttr(pg, "start");
  return { start: start && /^\d+$/.test(start) ? Number(start) : null, format: (pg && SECTION_FORMATS[wAttr(pg, "fmt")]) || "" };
}

// Marks the first paragraph of each section of the body and records where page numbers restart.
function markSections(doc, sections) {
  const body = Array.from(doc.getElementsByTagNameNS("*", "body")).find((b) => isW(b, "body"));
  if (!body) return false;
  let startNext = true;
  let changed = false;
  for (const block of elementChildren(body)) {
    if (isW(block, "sectPr")) {
      if (sections.length) Object.assign(sections[sections.length - 1], sectionPageNumbers(block));
      continue;
    }
    const paragraph = isW(block, "p") ? block : Array.from(block.getElementsByTagNameNS("*", "p")).find((p) => isW(p, "p"));
    if (startNext && paragraph) {
      const prefix = paragraph.prefix ? `${paragraph.prefix}:` : "";
      const mark = doc.createElementNS(W, `${prefix}bookmarkStart`);
      mark.setAttributeNS(W, `${prefix}id`, String(900000000 + sections.length));
      mark.setAttributeNS(W, `${prefix}name`, `${SECTION_MARK_PREFIX}${sections.length}`);
      const pPr = childW(paragraph, "pPr");
      if (pPr) pPr.after(mark);
      else paragraph.prepend(mark);
      sections.push({ start: null, format: "" });
      startNext = false;
      changed = true;
    }
    if (isW(block, "p")) {
      const pPr = childW(block, "pPr");
      const sectPr = pPr && childW(pPr, "sectPr");
      if (sectPr && sections.length) {
        Object.assign(sections[sections.length - 1], sectionPageNumbers(sectPr));
        startNext = true;
      }
    }
  }
  return changed;
}

const BREAK_OR_CONTENT = new Set(["br", "lastRenderedPageBreak", "t", "drawing", "pict", "tab", "sym"]);
const isPageBreak = (el) => (isW(el, "br") && wAttr(el, "type") === "page") || isW(el, "lastRenderedPageBreak");
const hasContent = (el) =>
  (isW(el, "t") && el.textContent.length > 0) || isW(el, "drawing") || isW(el, "pict") || isW(el, "tab") || isW(el, "sym") || isMath(el);

// Whether anything under el is content (as hasContent tells), asking for the few kinds of
// element that can be rather than visiting every element.
function holdsContent(el) {
  for (const name of ["drawing", "pict", "tab", "sym"]) for (const c of el.getElementsByTagNameNS("*", name)) if (isW(c, name)) return true;
  for (const ns of MATH_NS) if (el.getElementsByTagNameNS(ns, "*").length > 0) return true;
  for (const t of el.getElementsByTagNameNS("*", "t")) if (isW(t, "t") && t.textContent.length > 0) return true;
  return false;
}

// docx-preview breaks a body paragraph at its first page break only, and does not start a new
// page for a section that begins on one. Give it one break per paragraph, a break at the end of
// every section that starts a new page, and no recorded break right after another break (Word
// records one on the first line of every page, hard breaks included).
function normalizePageBreaks(doc) {
  const hints = { count: 0 };
  const body = Array.from(doc.getElementsByTagNameNS("*", "body")).find((b) => isW(b, "body"));
  if (!body) return false;
  let changed = false;
  let contentSinceBreak = false;
  for (const block of elementChildren(body)) {
    if (!isW(block, "p")) {
      if (!isW(block, "sectPr") && block.textContent.trim()) contentSinceBreak = true;
      continue;
    }
    const ownPPr = childW(block, "pPr");
    const before = ownPPr && childW(ownPPr, "pageBreakBefore");
    if (before && !["0", "false", "off"].includes(wAttr(before, "val") ?? "")) contentSinceBreak = false;
    // Most paragraphs hold no break of any kind: all that matters of them is whether they hold
    // content, and only while none has come since the last break.
    const plain = block.getElementsByTagNameNS("*", "br").length === 0 && block.getElementsByTagNameNS("*", "lastRenderedPageBreak").length === 0;
    if (plain && !contentSinceBreak && holdsContent(block)) contentSinceBreak = true;
    // Walk the paragraph's runs, dropping redundant recorded breaks and counting the rest.
    const breaks = [];
    let paragraphContent = false;
    for (const el of plain ? [] : Array.from(block.getElementsByTagNameNS("*", "*"))) {
      if (!BREAK_OR_CONTENT.has(el.localName) && !isMath(el)) continue;
      if (isPageBreak(el)) {
        const direct = el.parentElement && isW(el.parentElement, "r") && el.parentElement.parentElement === block;
        // Pages come from layout now; a break recorded by another program's layout is not one.
        // One that opened this paragraph stays as a hint, used where layout agrees.
        if (isW(el, "lastRenderedPageBreak")) {
          if (direct && !paragraphContent && contentSinceBreak) markPageHint(doc, block, hints);
          el.remove();
          changed = true;
          continue;
        }
        // docx-preview only breaks at page breaks in the paragraph's own runs.
        if (direct) {
          breaks.push(el);
          contentSinceBreak = false;
        }
      } else if (hasContent(el)) {
        contentSinceBreak = true;
        paragraphContent = true;
      }
    }
    if (breaks.length > 1) {
      splitAtBreaks(doc, block, breaks);
      changed = true;
    }
    const pPr = childW(block, "pPr");
    const sectPr = pPr && childW(pPr, "sectPr");
    if (sectPr) {
      const type = childW(sectPr, "type");
      const continuous = type && wAttr(type, "val") === "continuous";
      if (!continuous) {
        // The section's last paragraph (after any split above) ends with a page break.
        let last = block;
        while (last.nextElementSibling && last.nextElementSibling.dataset === undefined && last.nextElementSibling.getAttribute("data-tl-split") === "1") last = last.nextElementSibling;
        const prefix = block.prefix ? `${block.prefix}:` : "";
        const run = doc.createElementNS(W, `${prefix}r`);
        const br = doc.createElementNS(W, `${prefix}br`);
        br.setAttributeNS(W, `${prefix}type`, "page");
        run.appendChild(br);
        last.appendChild(run);
        contentSinceBreak = false;
        changed = true;
      }
    }
  }
  for (const el of Array.from(body.querySelectorAll("[data-tl-split]"))) el.removeAttribute("data-tl-split");
  return changed;
}

export const PAGE_HINT_MARK = "_tarnleaf_hint_";
// Hints are numbered per render, so that every render of a package names them alike.
function markPageHint(doc, paragraph, hints) {
  const prefix = paragraph.prefix ? `${paragraph.prefix}:` : "";
  const mark = doc.createElementNS(W, `${prefix}bookmarkStart`);
  hints.count += 1;
  mark.setAttributeNS(W, `${prefix}id`, String(600000000 + (hints.count % 100000000)));
  mark.setAttributeNS(W, `${prefix}name`, `${PAGE_HINT_MARK}${hints.count}`);
  const pPr = childW(paragraph, "pPr");
  if (pPr) pPr.after(mark);
  else paragraph.prepend(mark);
}

// Splits a paragraph so that every page break after the first starts a paragraph of its own.
function splitAtBreaks(doc, paragraph, breaks) {
  const prefix = paragraph.prefix ? `${paragraph.prefix}:` : "";
  const pPr = childW(paragraph, "pPr");
  let current = paragraph;
  for (const br of breaks.slice(1)) {
    const run = br.parentElement;
    // Move the break and what follows it in its run into a run of its own.
    const tail = doc.createElementNS(W, `${prefix}r`);
    const rPr = childW(run, "rPr");
    if (rPr) tail.appendChild(rPr.cloneNode(true));
    let node = br;
    while (node) {
      const next = node.nextSibling;
      tail.appendChild(node);
      node = next;
    }
    run.after(tail);
    const next = doc.createElementNS(W, `${prefix}p`);
    next.setAttribute("data-tl-split", "1");
    if (pPr) {
      const copy = pPr.cloneNode(true);
      for (const c of elementChildren(copy)) if (isW(c, "sectPr")) c.remove();
      next.appendChild(copy);
    }
    let move = tail;
    while (move) {
      const after = move.nextSibling;
      next.appendChild(move);
      move = after;
    }
    current.after(next);
    current = next;
  }
  // Only the last piece keeps the section properties.
  const sectPr = pPr && childW(pPr, "sectPr");
  if (sectPr && current !== paragraph) {
    let lastPPr = childW(current, "pPr");
    lastPPr.appendChild(sectPr);
  }
}

export const OUTLINE_MARK_PREFIX = "_tarnleaf_paragraph_";

// Marks the paragraphs the report's outline points at. They are numbered as the report numbers
// them: every paragraph of the body in order, tables and content controls included, text boxes
// and fallback content left out.
function markOutline(doc, wanted) {
  const body = Array.from(doc.getElementsByTagNameNS("*", "body")).find((b) => isW(b, "body"));
  if (!body || wanted.size === 0) return false;
  let count = 0;
  let changed = false;
  const visit = (el) => {
    for (const c of elementChildren(el)) {
      if (isW(c, "p")) {
        const n = count++;
        if (wanted.has(n)) {
          const prefix = c.prefix ? `${c.prefix}:` : "";
          const mark = doc.createElementNS(W, `${prefix}bookmarkStart`);
          mark.setAttributeNS(W, `${prefix}id`, String(800000000 + n));
          mark.setAttributeNS(W, `${prefix}name`, `${OUTLINE_MARK_PREFIX}${n}`);
          const pPr = childW(c, "pPr");
          if (pPr) pPr.after(mark);
          else c.prepend(mark);
          changed = true;
        }
      } else if (isW(c, "txbxContent") || (c.localName === "Fallback" && c.namespaceURI === MC)) {
        continue;
      } else {
        visit(c);
      }
    }
  };
  visit(body);
  return changed;
}

function mainPartName(relsText) {
  const rels = new DOMParser().parseFromString(relsText, "application/xml");
  for (const rel of rels.getElementsByTagName("Relationship")) {
    if (/\/officeDocument$/.test(rel.getAttribute("Type") || "")) return (rel.getAttribute("Target") || "").replace(/^\//, "");
  }
  return "word/document.xml";
}

// Parts are read with the engine's decoder: the zip library's own decodes in script, a
// character at a time. A stored part (the sanitiser stores every part) is decoded straight from
// the package's bytes, which the library would otherwise copy through its stream machinery in
// small chunks, a task each.
const utf8 = new TextDecoder("utf-8");
const SYM_ELEMENT = /<([A-Za-z_][\w.-]*:)?sym[\s/>]/;
export async function partText(zip, name) {
  const file = zip.file(name);
  if (!file) return null;
  return utf8.decode(plainBytes(file) ?? (await file.async("uint8array")));
}

const rejected = (doc) => doc.getElementsByTagName("parsererror").length > 0;

// The package's XML parts as documents, parsed once however many times the package is rendered.
// Parts the page rewrites are put in ready; the rest are parsed when the renderer first asks. A
// part the parser rejects is handed over as its text, for the renderer to report.
class PartDocuments {
  constructor(zip, names) {
    this.zip = zip;
    this.names = new Set(names);
    this.docs = new Map();
    this.texts = new Map();
  }
  get(name) {
    if (this.docs.has(name)) return this.docs.get(name);
    if (!this.names.has(name)) return undefined;
    const text = this.texts.get(name);
    const loaded = (text !== undefined ? Promise.resolve(text) : partText(this.zip, name)).then((t) => {
      if (t === null) return null;
      const doc = parseXml(t);
      return rejected(doc) ? t : doc;
    });
    this.texts.delete(name);
    this.docs.set(name, loaded);
    return loaded;
  }
}

// Above this size a styles part is worth the scan of the other parts for the styles they use.
const LARGE_STYLES_CHARS = 64 * 1024;

// The styles part, parsed without the styles nothing uses when it is large. Should the shortened
// text not parse, the part is parsed as it is.
async function parseStyles(zip, stylesName, xmlNames, parse) {
  const text = await partText(zip, stylesName);
  if (text === null || text.length < LARGE_STYLES_CHARS) return parse(stylesName, text);
  const others = [];
  for (const name of xmlNames) {
    // Copies of the styles part name every style they hold.
    if (name !== stylesName && !/stylesWithEffects\.xml$/i.test(name)) others.push(await partText(zip, name));
  }
  const shorter = withoutUnusedStyles(text, others);
  if (shorter !== null) {
    const doc = parse(stylesName, shorter);
    if (!rejected(doc)) return doc;
  }
  return parse(stylesName, text);
}

// Opens a package for rendering: unzips it, decodes the main part and rewrites every other part
// that needs it. Returns { zip, nonce (the random part of the tokens of its renders), main (the
// main part's name, or null), mainText, mainReading (its reading, begun), shared };
// preparePackage() takes it from there, once per render, with the main part whole or cut short.
// pause() is awaited between passes, so that the page stays responsive (it may throw to stop).
export async function openPackage(bytes, { pause = async () => {} } = {}) {
  const zip = await JSZip.loadAsync(bytes);
  await pause();
  // Tokens carry a fresh random part, so text in the document cannot pose as one.
  const nonce = Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => b.toString(16).padStart(2, "0")).join("");
  const relsText = await partText(zip, "_rels/.rels");
  const mainPath = relsText !== null ? mainPartName(relsText) : "word/document.xml";
  const xmlNames = Object.keys(zip.files).filter((n) => /\.xml$/i.test(n) && !zip.files[n].dir && n.toLowerCase().startsWith("word/"));
  const main = xmlNames.find((n) => n.toLowerCase() === mainPath.toLowerCase()) ?? null;
  const documents = new PartDocuments(zip, xmlNames.filter((n) => n !== main));
  const mainText = main ? await partText(zip, main) : null;
  // Read (in the worker) while the other parts are opened and the first pages are drawn from a
  // slice of it.
  const mainReading = startReading(mainText);
  const equations = [];
  const fields = [];
  // Parsed once whoever asks; a part the parser rejects is left for the renderer to report.
  const parse = (name, text) => {
    if (documents.docs.has(name)) return documents.docs.get(name);
    const doc = parseXml(text);
    if (!rejected(doc)) documents.docs.set(name, doc);
    return doc;
  };
  const stylesName = xmlNames.find((n) => n.toLowerCase() === "word/styles.xml");
  const stylesDoc = stylesName ? await parseStyles(zip, stylesName, xmlNames, parse) : null;
  const fontTableName = xmlNames.find((n) => n.toLowerCase() === "word/fonttable.xml");
  const fonts = fontTableName ? readFontTable(parse(fontTableName, await partText(zip, fontTableName)), { isW, wAttr }) : [];
  for (const name of xmlNames) {
    if (name === main || documents.docs.has(name)) continue;
    const text = await partText(zip, name);
    if (text === null) continue;
    const symbols = /wingdings|webdings|symbol/i.test(text);
    if (!symbols && !text.includes(EQUATION_STYLE_PREFIX) && !text.includes("fldChar")) {
      // Kept for the renderer, which asks for most parts.
      documents.texts.set(name, text);
      continue;
    }
    await pause();
    const doc = parse(name, text);
    if (!documents.docs.has(name)) continue;
    await pause();
    rewritePart(doc, name, text, { equations, fields, nonce, symbols });
  }
  const unsupportedMedia = await findUnsupportedMedia(zip);
  return { zip, nonce, main, mainText, mainReading, shared: { documents, equations, fields, fonts, stylesDoc, unsupportedMedia } };
}

// The passes a part needs, each only where the part's text shows it has something to do.
function rewritePart(doc, name, text, { equations, fields, nonce, symbols }) {
  if (text.includes(EQUATION_STYLE_PREFIX)) takeEquations(doc, equations, nonce);
  if (symbols || SYM_ELEMENT.test(text)) {
    const hooks = { W, isW, wAttr };
    if (/numbering\.xml$/i.test(name)) mapSymbolNumbering(doc, hooks);
    else mapSymbolRuns(doc, hooks);
  }
  if (text.includes("fldChar")) takePageFields(doc, fields, nonce);
}

// Prepares one render of an opened package, with mainText as its main part (the whole part, or
// a slice of it from bodySlice()). Returns { zip (the package), parsed (part name -> the part's
// XML document, or a promise of it: handed on, never serialised and parsed again), equations
// (OMML elements), fields ({kind, format}), sections ({start, format}), nonce, fonts,
// unsupportedMedia }. Every render gets its own main part, equations, fields and sections; the
// other parts are shared and are not changed again.
export async function preparePackage(pkg, mainText, { outlineParagraphs = [], pause = async () => {} } = {}) {
  const { shared } = pkg;
  const equations = [...shared.equations];
  const fields = [...shared.fields];
  const sections = [];
  let mainDoc;
  if (pkg.main && mainText !== null) {
    await pause();
    // The reading begun at opening serves one render of the whole part; its list is let go.
    const reading = mainText === pkg.mainText && pkg.mainReading ? pkg.mainReading : mainText;
    if (reading === pkg.mainReading) pkg.mainReading = null;
    const doc = await readXmlText(reading, { pause });
    if (!rejected(doc)) {
      mainDoc = doc;
      await pause();
      rewritePart(doc, pkg.main, mainText, { equations, fields, nonce: pkg.nonce, symbols: /wingdings|webdings|symbol/i.test(mainText) });
      await pause();
      // Before any paragraph is split, so the numbers still match the report's.
      markOutline(doc, new Set(outlineParagraphs));
      normalizePageBreaks(doc);
      await pause();
      markLayoutHints(doc, shared.stylesDoc, { W, isW, wAttr, childW });
      markSections(doc, sections);
    }
  }
  const parsed = { get: (name) => (name === pkg.main ? mainDoc : shared.documents.get(name)) };
  return { zip: pkg.zip, parsed, equations, fields, sections, nonce: pkg.nonce, fonts: shared.fonts, unsupportedMedia: shared.unsupportedMedia };
}

// ---------------------------------------------------------------- the first pages

// Where the start tag of the element `<q` that begins at `at` ends (after its ">"), quotes
// respected; -1 when it does not end.
function tagEnd(text, at) {
  let quote = 0;
  for (let j = at + 1; j < text.length; j++) {
    const c = text.charCodeAt(j);
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 34 || c === 39) quote = c;
    else if (c === 62) return j + 1;
  }
  return -1;
}

// The first blocks of a main part's body as a main part of its own, closed by the properties of
// the section those blocks end in, so that the first pages can be laid out from it alone as they
// will be in the whole. The slice ends after `blocks` top-level blocks or after the block that
// brings its text to `textChars` characters, whichever comes first, and is at most a quarter of
// the part; null when the part is not one to cut so (too short, or markup this cheap reading
// does not follow).
export function bodySlice(text, { blocks = 120, textChars = 6000 } = {}) {
  if (typeof text !== "string") return null;
  const maxChars = text.length / 4;
  const body = /<([A-Za-z_][\w.-]*:)?body[\s>]/.exec(text.slice(0, 65536));
  if (!body) return null;
  const prefix = body[1] ?? "";
  let i = tagEnd(text, body.index);
  if (i < 0 || text.charCodeAt(i - 2) === 47) return null;
  let depth = 0;
  let count = 0;
  let chars = 0;
  let cut = -1;
  while (cut < 0) {
    const lt = text.indexOf("<", i);
    if (lt < 0 || lt > maxChars) return null;
    chars += lt - i;
    const next = text.charCodeAt(lt + 1);
    if (next === 33 || next === 63) {
      // Comments, character data and processing instructions hold no elements.
      const close = text.startsWith("<!--", lt) ? "-->" : text.startsWith("<![CDATA[", lt) ? "]]>" : next === 63 ? "?>" : null;
      const end = close ? text.indexOf(close, lt + 2) : -1;
      if (end < 0) return null;
      i = end + close.length;
      continue;
    }
    const end = tagEnd(text, lt);
    if (end < 0) return null;
    if (next === 47) depth -= 1;
    else if (text.charCodeAt(end - 2) !== 47) depth += 1;
    // The body ended inside the slice: nothing to cut.
    if (depth < 0) return null;
    i = end;
    if (depth === 0) {
      count += 1;
      if (count >= blocks || chars >= textChars) cut = end;
    }
  }
  const bodyEnd = text.lastIndexOf(`</${prefix}body>`);
  if (bodyEnd < cut) return null;
  // The properties of the section the slice ends in are the next ones in the part: a section's
  // are in its last paragraph, the last section's close the body.
  const open = `<${prefix}sectPr`;
  const closeTag = `</${prefix}sectPr>`;
  let sectPr = "";
  const first = text.indexOf("sectPr", cut);
  if (first >= 0 && first < bodyEnd) {
    const start = first - open.length + "sectPr".length;
    if (start < cut || !text.startsWith(open, start) || !/[\s/>]/.test(text[start + open.length])) return null;
    // Its end, past section properties nested in a recorded change.
    let depthS = 0;
    let at = start;
    let end = -1;
    while (end < 0) {
      const o = text.indexOf(open, at);
      const c = text.indexOf(closeTag, at);
      if (o >= 0 && (c < 0 || o < c) && /[\s/>]/.test(text[o + open.length])) {
        const e = tagEnd(text, o);
        if (e < 0) return null;
        if (text.charCodeAt(e - 2) !== 47) depthS += 1;
        else if (depthS === 0) end = e;
        at = e;
      } else if (o >= 0 && (c < 0 || o < c)) {
        at = o + open.length;
      } else if (c >= 0) {
        depthS -= 1;
        at = c + closeTag.length;
        if (depthS === 0) end = at;
      } else return null;
    }
    sectPr = text.slice(start, end);
  }
  return text.slice(0, cut) + sectPr + text.slice(bodyEnd);
}
