// Marks what page layout needs to know but docx-preview does not draw: paragraphs that keep with
// the next one or keep their lines together, and table rows repeated at the top of every page.
// Each mark is an empty bookmark, which docx-preview renders as an empty span with that id.
export const KEEP_MARK_PREFIX = "_tarnleaf_keep_";
export const HEADER_ROW_MARK_PREFIX = "_tarnleaf_thead_";

const OFF = new Set(["0", "false", "off"]);

function onOff(el, wAttr) {
  if (!el) return null;
  const v = wAttr(el, "val");
  return v === null || !OFF.has(v);
}

// Paragraph style id -> {keepNext, keepLines}, following basedOn chains.
export function paragraphStyleKeeps(stylesDoc, isW, wAttr) {
  const raw = new Map();
  if (stylesDoc) {
    for (const style of Array.from(stylesDoc.getElementsByTagNameNS("*", "style"))) {
      if (!isW(style, "style") || wAttr(style, "type") !== "paragraph") continue;
      const id = wAttr(style, "styleId");
      if (!id) continue;
      const kids = Array.from(style.children);
      const basedOn = kids.find((c) => isW(c, "basedOn"));
      const pPr = kids.find((c) => isW(c, "pPr"));
      const pk = pPr ? Array.from(pPr.children) : [];
      raw.set(id, {
        basedOn: basedOn ? wAttr(basedOn, "val") : null,
        keepNext: onOff(pk.find((c) => isW(c, "keepNext")), wAttr),
        keepLines: onOff(pk.find((c) => isW(c, "keepLines")), wAttr),
        isDefault: OFF.has(wAttr(style, "default") ?? "0") === false,
      });
    }
  }
  const resolved = new Map();
  const resolve = (id, depth = 0) => {
    if (resolved.has(id)) return resolved.get(id);
    const s = raw.get(id);
    if (!s || depth > 32) return { keepNext: false, keepLines: false };
    const base = s.basedOn ? resolve(s.basedOn, depth + 1) : { keepNext: false, keepLines: false };
    const out = { keepNext: s.keepNext ?? base.keepNext, keepLines: s.keepLines ?? base.keepLines };
    resolved.set(id, out);
    return out;
  };
  for (const id of raw.keys()) resolve(id);
  const defaultId = [...raw.entries()].find(([, s]) => s.isDefault)?.[0] ?? null;
  return { get: (id) => resolved.get(id ?? defaultId) ?? resolved.get(defaultId) ?? { keepNext: false, keepLines: false } };
}

function addMark(doc, W, paragraph, name, id, childW) {
  const prefix = paragraph.prefix ? `${paragraph.prefix}:` : "";
  const mark = doc.createElementNS(W, `${prefix}bookmarkStart`);
  mark.setAttributeNS(W, `${prefix}id`, String(id));
  mark.setAttributeNS(W, `${prefix}name`, name);
  const pPr = childW(paragraph, "pPr");
  if (pPr) pPr.after(mark);
  else paragraph.prepend(mark);
}

// Marks body paragraphs (top level and in tables) and header rows. Returns whether it changed.
export function markLayoutHints(doc, stylesDoc, { W, isW, wAttr, childW }) {
  const body = Array.from(doc.getElementsByTagNameNS("*", "body")).find((b) => isW(b, "body"));
  if (!body) return false;
  const styles = paragraphStyleKeeps(stylesDoc, isW, wAttr);
  let n = 0;
  let changed = false;
  // A mark goes inside its paragraph, so the walk over the body's blocks is not disturbed.
  for (let block = body.firstElementChild; block; block = block.nextElementSibling) {
    if (!isW(block, "p")) continue;
    const pPr = childW(block, "pPr");
    const pStyle = pPr && childW(pPr, "pStyle");
    const fromStyle = styles.get(pStyle ? wAttr(pStyle, "val") : null);
    const keepNext = onOff(pPr && childW(pPr, "keepNext"), wAttr) ?? fromStyle.keepNext;
    const keepLines = onOff(pPr && childW(pPr, "keepLines"), wAttr) ?? fromStyle.keepLines;
    if (!keepNext && !keepLines) continue;
    addMark(doc, W, block, `${KEEP_MARK_PREFIX}${keepNext ? "n" : ""}${keepLines ? "l" : ""}_${n}`, 700000000 + n, childW);
    n += 1;
    changed = true;
  }
  for (const tr of Array.from(body.getElementsByTagNameNS("*", "tr"))) {
    if (!isW(tr, "tr")) continue;
    const trPr = childW(tr, "trPr");
    const header = trPr && childW(trPr, "tblHeader");
    if (!onOff(header, wAttr)) continue;
    const paragraph = Array.from(tr.getElementsByTagNameNS("*", "p")).find((p) => isW(p, "p"));
    if (!paragraph) continue;
    addMark(doc, W, paragraph, `${HEADER_ROW_MARK_PREFIX}${n}`, 700000000 + n, childW);
    n += 1;
    changed = true;
  }
  return changed;
}
