// Symbol, Wingdings and Webdings keep their pictures at letter codes (or at U+F020..U+F0FF).
// Without those fonts the letters show as letters or empty boxes, so such characters are turned
// into their Unicode equivalents and drawn in a font that has them.

// Shown where a code has no agreed equivalent: plainly a symbol, never a wrong letter.
const UNKNOWN = "\u2B1A";

// Text of the run that now carries the characters; the browser falls back per glyph from it to
// the symbol fonts installed beside it.
export const SYMBOL_FAMILY = "DejaVu Sans";

const range = (from, chars) => Object.fromEntries(Array.from(chars).map((c, i) => [from + i, c]));

const SYMBOL = {
  0x20: " ", 0x21: "!", 0x22: "\u2200", 0x23: "#", 0x24: "\u2203", 0x25: "%", 0x26: "&", 0x27: "\u220B",
  0x28: "(", 0x29: ")", 0x2a: "\u2217", 0x2b: "+", 0x2c: ",", 0x2d: "\u2212", 0x2e: ".", 0x2f: "/",
  ...range(0x30, "0123456789:;<=>?"),
  0x40: "\u2245",
  ...range(0x41, "ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ"),
  0x5b: "[", 0x5c: "\u2234", 0x5d: "]", 0x5e: "\u22A5", 0x5f: "_", 0x60: "\u203E",
  ...range(0x61, "αβχδεφγηιϕκλμνοπθρστυϖωξψζ"),
  0x7b: "{", 0x7c: "|", 0x7d: "}", 0x7e: "\u223C",
  0xa0: "\u20AC",
  ...range(0xa1, "ϒ′≤⁄∞ƒ♣♦♥♠↔←↑→↓°±″≥×∝∂•÷≠≡≈…⏐⎯↵ℵℑℜ℘⊗⊕∅∩∪⊃⊇⊄⊂⊆∈∉∠∇®©™∏√⋅¬∧∨⇔⇐⇑⇒⇓◊⟨®©™∑⎛⎜⎝⎡⎢⎣⎧⎨⎩⎪"),
  ...range(0xf1, "⟩∫⌠⎮⌡⎞⎟⎠⎤⎥⎦⎫⎬⎭"),
};

const WINGDINGS = {
  0x20: " ",
  ...range(0x21, "🖉✂✁👓🕭🕮🕯🕿✆🖂🖃📪📫📬📭📁📂📄🗏🗐🗄⌛🖮🖰🖲🖳🖴🖫🖬✇✍🖎✌👌👍👎☜☞☝☟🖐☺😐☹💣☠🏳🏱✈☼💧❄🕆✞🕈✠✡☪☯ॐ☸♈♉♊♋♌♍♎♏♐♑♒♓🙰🙵●🔾■□🞐❑❒⬧⧫◆❖⬥⌧⮹⌘🏵🏶🙶🙷"),
  ...range(0x80, "⓪①②③④⑤⑥⑦⑧⑨⑩⓿❶❷❸❹❺❻❼❽❾❿🙢🙠🙡🙣🙞🙜🙝🙟·•▪⚪🞆🞈◉◎🔿▪◻🟂✦★✶✴✹✵⯐⌖⟡⌑⯑✪✰🕐🕑🕒🕓🕔🕕🕖🕗🕘🕙🕚🕛⮰⮱⮲⮳⮴⮵⮶⮷🙨🙪🙩🙫🙥🙧🙦🙤"),
  ...range(0xd5, "⌫⌦⮘➢⮙⮛⮈⮊⮉⮋🡨🡪🡩🡫🡬🡭🡯🡮🡸🡺🡹🡻🡼🡽🡿🡾⇦⇨⇧⇩⬄⇳⬀⬁⬃⬂▭▫✗✓☒☑"),
};

// Only the characters documents use for bullets and ticks; the rest shows as a symbol box.
const WINGDINGS_2 = { 0x20: " ", 0x4f: "\u2717", 0x50: "\u2713", 0x51: "\u2612", 0x52: "\u2611", 0x53: "\u2612", 0x54: "\u2612", 0x97: "\u25CF", 0x98: "\u25AA", 0xa3: "\u2610", 0xe0: "\u25A0", 0xf0: "\u2B1B" };
const WINGDINGS_3 = { 0x20: " ", 0x70: "\u25B2", 0x71: "\u25BC", 0x74: "\u25C4", 0x75: "\u25BA", 0x7d: "\u25B6", 0x7c: "\u25C0" };
const WEBDINGS = { 0x20: " ", 0x33: "\u25C0", 0x34: "\u25B6", 0x35: "\u25B2", 0x36: "\u25BC", 0x61: "\u2713", 0x72: "\u2715", 0x3d: "\u2630" };

const TABLES = new Map([
  ["symbol", SYMBOL],
  ["wingdings", WINGDINGS],
  ["wingdings 2", WINGDINGS_2],
  ["wingdings 3", WINGDINGS_3],
  ["webdings", WEBDINGS],
]);

export function isSymbolFont(name) {
  return typeof name === "string" && TABLES.has(name.trim().toLowerCase());
}

// One character of a symbol font as Unicode text.
export function symbolChar(font, code) {
  const table = TABLES.get(String(font).trim().toLowerCase());
  if (!table) return null;
  const c = code >= 0xf000 && code <= 0xf0ff ? code - 0xf000 : code;
  if (c < 0x20) return "";
  return table[c] ?? UNKNOWN;
}

export function mapSymbolText(font, text) {
  let out = "";
  for (const ch of text) out += symbolChar(font, ch.codePointAt(0)) ?? ch;
  return out;
}

const FONT_ATTRS = ["ascii", "hAnsi", "cs", "eastAsia"];

// The symbol font a run properties element names, or null.
function runSymbolFont(rPr, isW, wAttr) {
  const rFonts = rPr && Array.from(rPr.children).find((c) => isW(c, "rFonts"));
  if (!rFonts) return null;
  const font = wAttr(rFonts, "ascii") ?? wAttr(rFonts, "hAnsi");
  return isSymbolFont(font) ? font : null;
}

function setFont(rPr, isW, wAttr, W) {
  const rFonts = Array.from(rPr.children).find((c) => isW(c, "rFonts"));
  const prefix = rFonts.prefix ? `${rFonts.prefix}:` : "";
  for (const a of FONT_ATTRS) rFonts.setAttributeNS(W, `${prefix}${a}`, SYMBOL_FAMILY);
  for (const a of ["asciiTheme", "hAnsiTheme", "cstheme", "eastAsiaTheme"]) {
    for (const attr of Array.from(rFonts.attributes)) if (attr.localName === a) rFonts.removeAttributeNode(attr);
  }
}

// Runs in a symbol font and w:sym characters of a document, header, footer or notes part.
export function mapSymbolRuns(doc, { W, isW, wAttr }) {
  let changed = false;
  for (const run of Array.from(doc.getElementsByTagNameNS("*", "r"))) {
    if (!isW(run, "r")) continue;
    const kids = Array.from(run.children);
    const rPr = kids.find((c) => isW(c, "rPr"));
    const font = runSymbolFont(rPr, isW, wAttr);
    for (const c of kids) {
      if (isW(c, "sym")) {
        const symFont = wAttr(c, "font");
        const code = parseInt(wAttr(c, "char") ?? "", 16);
        if (!Number.isFinite(code)) continue;
        const mapped = symbolChar(symFont, code) ?? String.fromCodePoint(code >= 0xf000 && code <= 0xf0ff ? code - 0xf000 : code);
        const t = doc.createElementNS(W, `${c.prefix ? `${c.prefix}:` : ""}t`);
        t.textContent = mapped;
        c.replaceWith(t);
        changed = true;
      } else if (font && isW(c, "t")) {
        c.textContent = mapSymbolText(font, c.textContent);
        changed = true;
      }
    }
    if (font) {
      setFont(rPr, isW, wAttr, W);
      changed = true;
    }
  }
  return changed;
}

// Bullets of numbering levels in a symbol font.
export function mapSymbolNumbering(doc, { W, isW, wAttr }) {
  let changed = false;
  for (const lvl of Array.from(doc.getElementsByTagNameNS("*", "lvl"))) {
    if (!isW(lvl, "lvl")) continue;
    const kids = Array.from(lvl.children);
    const rPr = kids.find((c) => isW(c, "rPr"));
    const font = runSymbolFont(rPr, isW, wAttr);
    if (!font) continue;
    const lvlText = kids.find((c) => isW(c, "lvlText"));
    const value = lvlText && wAttr(lvlText, "val");
    if (value !== null && value !== undefined) {
      // Level placeholders (%1) stay as they are.
      const mapped = value.replace(/%\d|[^%]+/g, (part) => (part.startsWith("%") ? part : mapSymbolText(font, part)));
      const prefix = lvlText.prefix ? `${lvlText.prefix}:` : "";
      lvlText.setAttributeNS(W, `${prefix}val`, mapped);
    }
    setFont(rPr, isW, wAttr, W);
    changed = true;
  }
  return changed;
}
