// Word sets text without kerning and without ligatures unless the document asks for them:
// w:kern turns kerning on from a font size up, w14:ligatures names the ligatures to use. A
// browser kerns and joins ligatures by default, which moves line breaks (and so pages) away
// from Word's and costs shaping time on every line. The page starts from Word's defaults and
// docx-preview's parser carries the document's own settings into its styles.
import { DocumentParser } from "docx-preview";
import { sharedSheet } from "./sheets.js";
import { W_NS } from "./equations.js";

const W14 = "http://schemas.microsoft.com/office/word/2010/wordml";

// Equations keep the browser's own setting: Word sets them with its math engine, not by these
// run properties.
export const TYPOGRAPHY_CSS = `
section.docx { font-kerning: none; font-variant-ligatures: none; }
section.docx math { font-kerning: auto; font-variant-ligatures: normal; }
`;
export const typographySheet = sharedSheet(TYPOGRAPHY_CSS);

// Word's ligature sets and the CSS keywords that turn them on. CSS has one keyword for Word's
// standard and contextual ligatures together.
const LIGATURE_SETS = [
  ["standard", "common-ligatures"],
  ["contextual", "common-ligatures"],
  ["historical", "historical-ligatures"],
  ["discretional", "discretionary-ligatures"],
];

const valOf = (el) => {
  for (const a of el.attributes) if (a.localName === "val") return a.value;
  return null;
};
const halfPoints = (el) => {
  const n = Number(valOf(el));
  return Number.isInteger(n) && n >= 0 ? n : null;
};

// font-variant-ligatures for a w14:ligatures value, or null for a value Word does not define.
export function ligaturesCss(value) {
  if (value === "none") return "none";
  if (value === "all") return "common-ligatures discretionary-ligatures historical-ligatures";
  const words = String(value ?? "").match(/[a-z]+|[A-Z][a-z]*/g) ?? [];
  const on = new Set();
  for (const word of words) {
    const set = LIGATURE_SETS.find(([name]) => name === word.toLowerCase());
    if (!set) return null;
    on.add(set[1]);
  }
  return on.size ? [...on].join(" ") : null;
}

// Adds font-kerning and font-variant-ligatures to style from a run property set (rPr). Kerning
// starts at w:kern's size; when the same set gives a smaller font size, its text is not kerned.
export function addTypography(rPr, style) {
  let kern = null;
  let size = null;
  let ligatures = null;
  for (let c = rPr?.firstElementChild; c; c = c.nextElementSibling) {
    const word = W_NS.includes(c.namespaceURI);
    if (word && c.localName === "kern") kern = halfPoints(c);
    else if (word && c.localName === "sz") size = halfPoints(c);
    else if (c.namespaceURI === W14 && c.localName === "ligatures") ligatures = ligaturesCss(valOf(c));
  }
  if (kern !== null) style["font-kerning"] = kern > 0 && !(size !== null && size < kern) ? "normal" : "none";
  if (ligatures !== null) style["font-variant-ligatures"] = ligatures;
  return style;
}

// docx-preview's parser, with kerning and ligatures read wherever it reads run properties
// (document defaults, styles, numbering levels and runs).
export class TypographyParser extends DocumentParser {
  parseDefaultProperties(elem, style = null, childStyle = null, handler = null) {
    const result = super.parseDefaultProperties(elem, style, childStyle, handler);
    return elem?.localName === "rPr" ? addTypography(elem, result) : result;
  }
}
