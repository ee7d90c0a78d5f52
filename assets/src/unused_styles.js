// Leaves out of a large styles part the styles nothing in the package uses. Templates carry
// hundreds of table and list styles; the browser's XML parser and docx-preview's style sheet
// would spend most of a short document's first page on them. A style is kept when the package
// names it (paragraph, run, table and numbering references), when it is a default or a
// numbering style, and when a kept style is based on or linked to it. Whatever the text does not
// plainly allow to be cut in this way is left whole.

const NAME = "[A-Za-z_][\\w.-]*";
const STYLE_BLOCK = new RegExp(`<(${NAME}:)?style\\b([^<>]*?)(/>|>[\\s\\S]*?</\\1style\\s*>)`, "g");
const REFERENCE = new RegExp(`<(?:${NAME}:)?(?:pStyle|rStyle|tblStyle|numStyleLink|styleLink|basedOn|link)\\b[^<>]*?\\s(?:${NAME}:)?val\\s*=\\s*(?:"([^"<>]*)"|'([^'<>]*)')`, "g");
const attribute = (tag, local) => new RegExp(`\\s(?:${NAME}:)?${local}\\s*=\\s*(?:"([^"<>]*)"|'([^'<>]*)')`).exec(tag);
const valueOf = (m) => (m ? (m[1] ?? m[2] ?? "") : null);

function referencesIn(text, into) {
  for (const m of text.matchAll(REFERENCE)) into.push(m[1] ?? m[2] ?? "");
}

// Returns the styles text without its unused styles, or null when it is to be used as it is.
// otherTexts are the texts of every other part of the package that may name a style.
export function withoutUnusedStyles(stylesText, otherTexts) {
  // Comments and character data could hide or fake the markers the cut relies on.
  if (/<!--|<!\[CDATA\[|<!DOCTYPE/.test(stylesText)) return null;
  const blocks = [];
  for (const m of stylesText.matchAll(STYLE_BLOCK)) {
    const id = valueOf(attribute(m[2], "styleId"));
    if (id === null) return null;
    const type = valueOf(attribute(m[2], "type")) ?? "";
    const isDefault = /^(1|true|on)$/.test(valueOf(attribute(m[2], "default")) ?? "");
    blocks.push({ start: m.index, end: m.index + m[0].length, id, keep: isDefault || type === "numbering", text: m[0] });
  }
  // A name written with an entity may be spelled otherwise where it is used.
  if (blocks.some((b) => b.id.includes("&"))) return null;
  if (blocks.length === 0) return null;
  const byId = new Map();
  for (const b of blocks) {
    if (!byId.has(b.id)) byId.set(b.id, []);
    byId.get(b.id).push(b);
  }
  const wanted = [];
  for (const text of otherTexts) if (text) referencesIn(text, wanted);
  if (wanted.some((id) => id.includes("&"))) return null;
  const keep = (b) => {
    b.keep = true;
    b.seen = true;
    referencesIn(b.text, wanted);
  };
  for (const b of blocks) if (b.keep) keep(b);
  // Everything a kept style is based on, linked to or names is kept with it.
  while (wanted.length > 0) for (const b of byId.get(wanted.pop()) ?? []) if (!b.seen) keep(b);
  if (blocks.every((b) => b.keep)) return null;
  let out = "";
  let at = 0;
  for (const b of blocks) {
    if (b.keep) continue;
    out += stylesText.slice(at, b.start);
    at = b.end;
  }
  return out + stylesText.slice(at);
}
