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

function takeEquations(doc, equations, nonce) {
  let changed = false;
  const runs = Array.from(doc.getElementsByTagNameNS("*", "r")).filter((r) => isW(r, "r") && equationStyle(r));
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

// docx-preview breaks a body paragraph at its first page break only, and does not start a new
// page for a section that begins on one. Give it one break per paragraph, a break at the end of
// every section that starts a new page, and no recorded break right after another break (Word
// records one on the first line of every page, hard breaks included).
function normalizePageBreaks(doc) {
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
    // Walk the paragraph's runs, dropping redundant recorded breaks and counting the rest.
    const breaks = [];
    let paragraphContent = false;
    for (const el of Array.from(block.getElementsByTagNameNS("*", "*"))) {
      if (!BREAK_OR_CONTENT.has(el.localName) && !isMath(el)) continue;
      if (isPageBreak(el)) {
        const direct = el.parentElement && isW(el.parentElement, "r") && el.parentElement.parentElement === block;
        // Pages come from layout now; a break recorded by another program's layout is not one.
        // One that opened this paragraph stays as a hint, used where layout agrees.
        if (isW(el, "lastRenderedPageBreak")) {
          if (direct && !paragraphContent && contentSinceBreak) markPageHint(doc, block);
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
let hints = 0;
function markPageHint(doc, paragraph) {
  const prefix = paragraph.prefix ? `${paragraph.prefix}:` : "";
  const mark = doc.createElementNS(W, `${prefix}bookmarkStart`);
  hints += 1;
  mark.setAttributeNS(W, `${prefix}id`, String(600000000 + (hints % 100000000)));
  mark.setAttributeNS(W, `${prefix}name`, `${PAGE_HINT_MARK}${hints}`);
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
// character at a time.
const utf8 = new TextDecoder("utf-8");
const SYM_ELEMENT = /<([A-Za-z_][\w.-]*:)?sym[\s/>]/;
export async function partText(zip, name) {
  const file = zip.file(name);
  return file ? utf8.decode(await file.async("uint8array")) : null;
}

// Returns { zip (the package, rewritten parts in place of the originals), parsed (Map part name ->
// the rewritten part's XML document: handed on, never serialised and parsed again), equations
// (OMML elements), fields ({kind, format}), sections ({start, format}), nonce (the random part
// of this render's tokens), fonts, unsupportedMedia }.
// pause() is awaited between passes, so that the page stays responsive (it may throw to stop).
export async function preparePackage(bytes, { outlineParagraphs = [], pause = async () => {} } = {}) {
  const zip = await JSZip.loadAsync(bytes);
  await pause();
  const equations = [];
  const fields = [];
  const sections = [];
  const parsed = new Map();
  // Tokens carry a fresh random part, so text in the document cannot pose as one.
  const nonce = Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => b.toString(16).padStart(2, "0")).join("");
  const relsText = await partText(zip, "_rels/.rels");
  const main = relsText !== null ? mainPartName(relsText) : "word/document.xml";
  const xmlNames = Object.keys(zip.files).filter((n) => /\.xml$/i.test(n) && !zip.files[n].dir && n.toLowerCase().startsWith("word/"));
  const texts = new Map();
  const textOf = async (name) => {
    if (!texts.has(name)) texts.set(name, await partText(zip, name));
    return texts.get(name);
  };
  // Parsed once whoever asks; a part the parser rejects is left for the renderer to report.
  const parse = (name, text) => {
    if (parsed.has(name)) return parsed.get(name);
    const doc = new DOMParser().parseFromString(text, "application/xml");
    if (doc.getElementsByTagName("parsererror").length) return doc;
    parsed.set(name, doc);
    return doc;
  };
  const stylesName = xmlNames.find((n) => n.toLowerCase() === "word/styles.xml");
  const stylesDoc = stylesName ? parse(stylesName, await textOf(stylesName)) : null;
  const fontTableName = xmlNames.find((n) => n.toLowerCase() === "word/fonttable.xml");
  const fonts = fontTableName ? readFontTable(parse(fontTableName, await textOf(fontTableName)), { isW, wAttr }) : [];
  for (const name of xmlNames) {
    const text = await textOf(name);
    texts.delete(name);
    const isMain = name.toLowerCase() === main.toLowerCase();
    const symbols = /wingdings|webdings|symbol/i.test(text);
    if (!isMain && !symbols && !text.includes(EQUATION_STYLE_PREFIX) && !text.includes("fldChar")) continue;
    await pause();
    const doc = parse(name, text);
    if (!parsed.has(name)) continue;
    await pause();
    // Each pass runs only where the part's text shows it has something to do.
    if (text.includes(EQUATION_STYLE_PREFIX)) takeEquations(doc, equations, nonce);
    if (symbols || SYM_ELEMENT.test(text)) {
      const hooks = { W, isW, wAttr };
      if (/numbering\.xml$/i.test(name)) mapSymbolNumbering(doc, hooks);
      else mapSymbolRuns(doc, hooks);
    }
    if (text.includes("fldChar")) takePageFields(doc, fields, nonce);
    if (isMain) {
      await pause();
      // Before any paragraph is split, so the numbers still match the report's.
      markOutline(doc, new Set(outlineParagraphs));
      normalizePageBreaks(doc);
      await pause();
      markLayoutHints(doc, stylesDoc, { W, isW, wAttr });
      markSections(doc, sections);
    }
  }
  const unsupportedMedia = await findUnsupportedMedia(zip);
  return { zip, parsed, equations, fields, sections, nonce, fonts, unsupportedMedia };
}
