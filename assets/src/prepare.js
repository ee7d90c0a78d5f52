// Rewrites a sanitised package before docx-preview sees it:
// - each wrapped equation is taken out and its run left holding a placeholder token, so the
//   page can put MathML in its place after rendering;
// - the cached result of every PAGE, NUMPAGES and SECTIONPAGES field becomes a token, since
//   docx-preview would repeat the same cached number on every page;
// - the first paragraph of every section gets a marker, so rendered pages can be mapped back
//   to the section they belong to.
import JSZip from "jszip";
import { MATH_NS, W_NS } from "./equations.js";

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

function makeText(doc, prefix, text) {
  const t = doc.createElementNS(W, `${prefix}t`);
  t.setAttributeNS("http://www.w3.org/XML/1998/namespace", "xml:space", "preserve");
  t.textContent = text;
  return t;
}

// The run's style id when it names a wrapped equation, else null.
function equationStyle(run) {
  const rPr = elementChildren(run).find((c) => isW(c, "rPr"));
  const rStyle = rPr && elementChildren(rPr).find((c) => isW(c, "rStyle"));
  const val = rStyle && wAttr(rStyle, "val");
  return val && val.startsWith(EQUATION_STYLE_PREFIX) && val.length > EQUATION_STYLE_PREFIX.length ? val : null;
}

function takeEquations(doc, equations) {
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
    ac.replaceWith(makeText(doc, prefix, `${TOKEN_OPEN}m${index}${TOKEN_CLOSE}`));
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
function takePageFields(doc, fields) {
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
          if (stack.length === 0 && finishField(doc, field, fields)) changed = true;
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

function finishField(doc, field, fields) {
  const kind = fieldKeyword(field.instruction);
  if (!kind) return false;
  const index = fields.length;
  fields.push({ kind, format: fieldFormat(field.instruction) });
  const token = `${TOKEN_OPEN}f${index}${TOKEN_CLOSE}`;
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

function pageNumberStart(sectPr) {
  const pg = sectPr && elementChildren(sectPr).find((c) => isW(c, "pgNumType"));
  const start = pg && wAttr(pg, "start");
  return start && /^\d+$/.test(start) ? Number(start) : null;
}

// Marks the first paragraph of each section of the body and records where page numbers restart.
function markSections(doc, sections) {
  const body = Array.from(doc.getElementsByTagNameNS("*", "body")).find((b) => isW(b, "body"));
  if (!body) return false;
  let startNext = true;
  let changed = false;
  for (const block of elementChildren(body)) {
    if (isW(block, "sectPr")) {
      if (sections.length) sections[sections.length - 1].start = pageNumberStart(block);
      continue;
    }
    const paragraph = isW(block, "p") ? block : Array.from(block.getElementsByTagNameNS("*", "p")).find((p) => isW(p, "p"));
    if (startNext && paragraph) {
      const prefix = paragraph.prefix ? `${paragraph.prefix}:` : "";
      const mark = doc.createElementNS(W, `${prefix}bookmarkStart`);
      mark.setAttributeNS(W, `${prefix}id`, String(900000000 + sections.length));
      mark.setAttributeNS(W, `${prefix}name`, `${SECTION_MARK_PREFIX}${sections.length}`);
      const pPr = elementChildren(paragraph).find((c) => isW(c, "pPr"));
      if (pPr) pPr.after(mark);
      else paragraph.prepend(mark);
      sections.push({ start: null });
      startNext = false;
      changed = true;
    }
    if (isW(block, "p")) {
      const pPr = elementChildren(block).find((c) => isW(c, "pPr"));
      const sectPr = pPr && elementChildren(pPr).find((c) => isW(c, "sectPr"));
      if (sectPr && sections.length) {
        sections[sections.length - 1].start = pageNumberStart(sectPr);
        startNext = true;
      }
    }
  }
  return changed;
}

function mainPartName(relsText) {
  const rels = new DOMParser().parseFromString(relsText, "application/xml");
  for (const rel of rels.getElementsByTagName("Relationship")) {
    if (/\/officeDocument$/.test(rel.getAttribute("Type") || "")) return (rel.getAttribute("Target") || "").replace(/^\//, "");
  }
  return "word/document.xml";
}

// Returns { data, equations (OMML elements), fields ({kind, format}), sections ({start}) }.
export async function preparePackage(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const equations = [];
  const fields = [];
  const sections = [];
  const relsFile = zip.file("_rels/.rels");
  const main = relsFile ? mainPartName(await relsFile.async("string")) : "word/document.xml";
  const xmlNames = Object.keys(zip.files).filter((n) => /\.xml$/i.test(n) && !zip.files[n].dir && n.toLowerCase().startsWith("word/"));
  let changed = false;
  for (const name of xmlNames) {
    const text = await zip.file(name).async("string");
    const isMain = name.toLowerCase() === main.toLowerCase();
    if (!isMain && !text.includes(EQUATION_STYLE_PREFIX) && !text.includes("fldChar")) continue;
    const doc = new DOMParser().parseFromString(text, "application/xml");
    if (doc.getElementsByTagName("parsererror").length) continue;
    let partChanged = takeEquations(doc, equations);
    partChanged = takePageFields(doc, fields) || partChanged;
    if (isMain) partChanged = markSections(doc, sections) || partChanged;
    if (partChanged) {
      zip.file(name, new XMLSerializer().serializeToString(doc));
      changed = true;
    }
  }
  const data = changed ? await zip.generateAsync({ type: "uint8array", compression: "STORE" }) : bytes;
  return { data, equations, fields, sections };
}
