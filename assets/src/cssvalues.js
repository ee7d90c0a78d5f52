// Document values checked before docx-preview turns them into CSS text or element styles.
// docx-preview writes many document strings straight into style sheet text (style ids as class
// names, numbering level text and formats, colours, fonts, lengths that end in "pt"), so one
// quote or brace in a value would end its rule and start rules of the document's choosing.
// Every such value is reduced here to a form that cannot leave its own declaration; a value that
// does not pass is dropped and the document renders without it.

const MAX_VALUE = 256;
// Nothing that can end a declaration, a rule or a string, open a comment or escape.
const BREAKOUT = /[;{}\\<>"`!@\u0000-\u001f\u007f]|\/\*|\*\//;
// Functions a generated value may use; url(), image-set(), attr(), env() and the rest are out.
const FUNCTIONS = new Set(["calc", "var", "rgb", "rgba", "rotate", "scale", "translate", "translatex", "translatey", "rect", "inset", "matrix"]);
const KEYWORDS = new Set(["auto", "normal", "inherit", "initial", "unset", "none", "0"]);
const LENGTH = /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?(px|pt|pc|em|rem|ex|ch|%|cm|mm|in|q|vw|vh|lh)?$/i;
const HEX = /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const DOC_VAR = /^var\(--docx-[A-Za-z0-9-]{1,64}\)$/;
const FONT_NAME = /^[\p{L}\p{N} ._&+-]{1,80}$/u;
const GENERIC_FAMILIES = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "math"]);
const LANG = /^[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8}){0,4}$/;
const BORDER_STYLES = new Set(["none", "hidden", "solid", "dashed", "dotted", "double", "groove", "ridge", "inset", "outset"]);
// Properties that could lift content out of the flow of the page it belongs to.
const POSITIONS = new Set(["static", "relative", "absolute"]);
const NEVER = new Set(["content", "behavior", "-moz-binding", "mask", "mask-image", "list-style-image", "cursor", "src", "filter", "backdrop-filter"]);

const kebab = (key) => key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
// Documents repeat the same few declarations thousands of times; the engine is asked once each.
const supported = new Map();
const supports = (prop, value) => {
  const key = `${prop}:${value}`;
  let answer = supported.get(key);
  if (answer === undefined) {
    try {
      answer = CSS.supports(prop, value);
    } catch {
      answer = false;
    }
    if (supported.size > 20000) supported.clear();
    supported.set(key, answer);
  }
  return answer;
};

export function isColour(value) {
  const v = value.trim();
  if (HEX.test(v) || DOC_VAR.test(v)) return true;
  return /^[A-Za-z]{3,24}$/.test(v) && supports("color", v);
}

// Family names re-quoted one by one; generic families and theme variables kept as they are.
export function fontFamily(value) {
  const names = [];
  for (const raw of String(value).split(",")) {
    const name = raw.trim().replace(/^(['"])(.*)\1$/, "$2").trim();
    if (!name) continue;
    if (DOC_VAR.test(name) || GENERIC_FAMILIES.has(name)) names.push(name);
    else if (FONT_NAME.test(name)) names.push(`'${name}'`);
    else return null;
  }
  return names.length ? names.join(", ") : null;
}

function lengthToken(token) {
  return LENGTH.test(token) || KEYWORDS.has(token.toLowerCase()) || DOC_VAR.test(token);
}

// Functions used are on the list, and var() only names the document's own theme variables.
function functionsAllowed(value) {
  for (const m of value.matchAll(/([A-Za-z-]*)\s*\(/g)) {
    if (!FUNCTIONS.has(m[1].toLowerCase())) return false;
  }
  for (const m of value.matchAll(/var\(([^)]*)\)/gi)) if (!/^--docx-[A-Za-z0-9-]{1,64}$/.test(m[1].trim())) return false;
  return true;
}

function splitTokens(value) {
  // Spaces outside parentheses separate tokens.
  const tokens = [];
  let depth = 0;
  let current = "";
  for (const c of value) {
    if (c === "(") depth += 1;
    if (c === ")") depth -= 1;
    if (depth < 0) return null;
    if (c === " " && depth === 0) {
      if (current) tokens.push(current);
      current = "";
    } else current += c;
  }
  if (depth !== 0) return null;
  if (current) tokens.push(current);
  return tokens;
}

// The checked value for one declaration, or null when it is refused. The answer depends on the
// declaration alone, and a document repeats the same few declarations on every paragraph and
// run, so each is checked once.
const checkedValues = new Map(); // property -> Map(raw value -> answer)
let checkedCount = 0;
export function cssValue(property, raw) {
  if (typeof raw === "number") raw = Number.isFinite(raw) ? String(raw) : "";
  if (typeof raw !== "string") return null;
  let answers = checkedValues.get(property);
  let answer = answers?.get(raw);
  if (answer === undefined) {
    answer = checkValue(property, raw);
    if (checkedCount > 20000) {
      checkedValues.clear();
      checkedCount = 0;
      answers = undefined;
    }
    if (!answers) checkedValues.set(property, (answers = new Map()));
    answers.set(raw, answer);
    checkedCount += 1;
  }
  return answer;
}

function checkValue(property, raw) {
  const prop = kebab(property).toLowerCase();
  const value = raw.trim().replace(/\s+/g, " ");
  if (!value || value.length > MAX_VALUE || !/^-{0,2}[a-z][a-z0-9-]*$/.test(prop) || NEVER.has(prop)) return null;
  if (prop === "font-family") return fontFamily(value);
  if (BREAKOUT.test(value) || /['"]/.test(value) || !functionsAllowed(value)) return null;
  if (prop === "position" && !POSITIONS.has(value)) return null;
  if (prop === "z-index" && !(/^-?\d{1,3}$/.test(value) || value === "auto")) return null;
  if (/(^|-)color$/.test(prop) || prop === "fill" || prop === "stroke") return isColour(value) ? value : null;
  const tokens = splitTokens(value);
  if (!tokens) return null;
  if (/^border(-(top|right|bottom|left|inline-start|inline-end|block-start|block-end))?$/.test(prop)) {
    const ok = tokens.every((t) => lengthToken(t) || BORDER_STYLES.has(t.toLowerCase()) || isColour(t) || /^(thin|medium|thick)$/i.test(t));
    return ok ? value : null;
  }
  if (/^(width|height|min-|max-|margin|padding|left|top|right|bottom|inset|text-indent|font-size|line-height|letter-spacing|word-spacing|tab-size|border-.*width|outline-offset)/.test(prop)) {
    const ok = tokens.every((t) => lengthToken(t) || /^calc\([-+*/ .\d a-z%()]+\)$/i.test(t));
    return ok ? value : null;
  }
  // Everything else: identifiers, numbers and allowed functions only.
  if (!/^[-\w .,%#()+*/]*$/.test(value)) return null;
  return prop.startsWith("--") || supports(prop, value) ? value : null;
}

// Checks a declaration map in place (docx-preview's cssStyle and style values).
export function checkDeclarations(map) {
  if (!map || typeof map !== "object") return map;
  for (const key of Object.keys(map)) {
    const value = map[key];
    if (key === "$lang") {
      if (typeof value !== "string" || !LANG.test(value)) delete map[key];
      continue;
    }
    if (key.startsWith("$")) continue;
    if (value === undefined || value === null) continue;
    const checked = cssValue(key, value);
    if (checked === null) delete map[key];
    else map[key] = checked;
  }
  return map;
}

// Sets on target (an element's style) the declarations of map that pass, as checked, leaving the
// map as it is; names starting with "$" are docx-preview's own notes, not CSS.
export function setCheckedDeclarations(target, map) {
  for (const key in map) {
    if (!Object.hasOwn(map, key) || key.startsWith("$")) continue;
    const value = map[key];
    if (value === undefined || value === null) continue;
    const checked = cssValue(key, value);
    if (checked !== null) target[key] = checked;
  }
}

// Inline style text ("a: b; c: d") reduced to the declarations that pass.
export function checkStyleText(text) {
  if (typeof text !== "string") return "";
  const out = [];
  for (const part of text.split(";")) {
    const i = part.indexOf(":");
    if (i <= 0) continue;
    const prop = part.slice(0, i).trim().toLowerCase();
    const checked = cssValue(prop, part.slice(i + 1));
    if (checked !== null) out.push(`${prop}: ${checked}`);
  }
  return out.join("; ");
}

// Style ids, numbering ids and picture bullet ids end up in class names, counter names and
// custom property names: only a safe alphabet survives. The mapping is a function of the value,
// so a reference and what it refers to still meet.
export function safeName(value) {
  if (value === undefined || value === null) return value;
  const text = String(value).slice(0, 128);
  return text.replace(/[^A-Za-z0-9_-]/g, (c) => `_${c.codePointAt(0).toString(16)}`);
}

// Level text becomes the inside of a CSS string: everything but letters, digits, spaces, common
// punctuation and the %N placeholders is written as a hex escape.
export function levelText(text) {
  if (typeof text !== "string") return undefined;
  let out = "";
  for (const c of text.slice(0, 64)) {
    if (/^[\p{L}\p{N} .,:()[\]%*+=_\-–—·•]$/u.test(c) && c !== "\\") out += c;
    else out += `\\${c.codePointAt(0).toString(16).padStart(6, "0")}`;
  }
  return out;
}

const NUMBER_FORMATS = new Set([
  "none", "bullet", "decimal", "lowerLetter", "upperLetter", "lowerRoman", "upperRoman", "decimalZero", "aiueo", "aiueoFullWidth",
  "chineseCounting", "chineseCountingThousand", "chineseLegalSimplified", "chosung", "ideographDigital", "ideographTraditional",
  "ideographLegalTraditional", "ideographZodiac", "iroha", "irohaFullWidth", "japaneseCounting", "japaneseDigitalTenThousand",
  "japaneseLegal", "thaiNumbers", "koreanCounting", "koreanDigital", "koreanDigital2", "hebrew1", "hebrew2", "hindiNumbers",
  "ganada", "taiwaneseCounting", "taiwaneseCountingThousand", "taiwaneseDigital",
]);
// A format docx-preview does not know is written into the sheet as it stands; only known ones pass.
export function numberFormat(format) {
  return NUMBER_FORMATS.has(format) ? format : "decimal";
}

const intOr = (v, fallback) => (Number.isInteger(v) ? v : fallback);

function checkNumberingLevel(num) {
  num.id = safeName(num.id);
  num.level = Math.min(8, Math.max(0, intOr(num.level, 0)));
  num.start = Math.min(1e6, Math.max(-1e6, intOr(num.start, 1)));
  if (num.levelText !== undefined) num.levelText = levelText(num.levelText);
  num.format = numberFormat(num.format);
  if (!["tab", "space", "nothing"].includes(num.suff)) num.suff = "tab";
  num.pStyleName = safeName(num.pStyleName);
  checkDeclarations(num.pStyle);
  checkDeclarations(num.rStyle);
  if (num.bullet) {
    num.bullet.src = safeName(num.bullet.src);
    num.bullet.style = checkStyleText(num.bullet.style);
  }
}

const NAME_KEYS = new Set(["styleName", "pStyleName", "basedOn", "linked", "next", "numberingStyleLink"]);
const TAGS = new Set(["p", "span", "table", "tr", "td", "th", "tbody", "li", "ul", "ol", "a", "div"]);
const SVG_ATTR = /^[a-z][a-z0-9-]{0,31}$/i;

function checkVmlAttributes(attrs) {
  for (const [k, v] of Object.entries(attrs)) {
    const ok = SVG_ATTR.test(k) && !/^on/i.test(k) && !/href|style/i.test(k) && typeof v === "string" && /^[-\w .,%#]{0,128}$/.test(v);
    if (!ok) delete attrs[k];
  }
}

// Walks a parsed docx-preview document and checks every value that reaches CSS or an attribute.
export function checkParsedDocument(doc) {
  const seen = new Set();
  const visit = (node, key) => {
    if (!node || typeof node !== "object" || seen.has(node)) return;
    // Bytes (the package's parts and pictures) and parsed XML never reach CSS as they are, and
    // walking a buffer key by key costs a step per byte.
    if (ArrayBuffer.isView(node) || node instanceof ArrayBuffer || node instanceof Node) return;
    seen.add(node);
    if (Array.isArray(node)) {
      for (const item of node) visit(item, key);
      return;
    }
    if (key === "numbering") {
      node.id = safeName(node.id);
      if (node.level !== undefined) node.level = Math.min(8, Math.max(0, intOr(node.level, 0)));
    }
    for (const k in node) {
      if (!Object.hasOwn(node, k) || k === "parent") continue;
      const v = node[k];
      if (k === "cssStyle" || k === "values" || k === "pStyle" || k === "rStyle") checkDeclarations(v);
      else if (NAME_KEYS.has(k) && typeof v === "string") node[k] = safeName(v);
      else if (k === "className" && typeof v === "string") node[k] = v.split(/\s+/).filter((c) => /^[A-Za-z0-9_-]{1,64}$/.test(c)).join(" ");
      else if (k === "cssStyleText") node[k] = checkStyleText(v);
      else if (k === "attrs" && v && typeof v === "object") checkVmlAttributes(v);
      else if (k === "verticalAlign" && typeof v === "string" && !/^(sup|sub)$/.test(v)) delete node[k];
      else if (k === "font" && typeof v === "string") node[k] = fontFamily(v) ?? undefined;
      else if (k === "rotation") node[k] = Number.isFinite(v) ? v : 0;
      else if (k === "srcRect" && Array.isArray(v)) node[k] = v.map((x) => (Number.isFinite(x) ? x : 0));
      else if ((k === "pageSize" || k === "pageMargins") && v && typeof v === "object") {
        for (const [p, length] of Object.entries(v)) if (length !== undefined && length !== null && !(typeof length === "string" && LENGTH.test(length)) && typeof length !== "number") delete v[p];
      } else if (v && typeof v === "object") visit(v, k);
    }
  };
  const styles = doc?.stylesPart?.styles;
  if (Array.isArray(styles)) {
    for (const style of styles) {
      style.id = safeName(style.id);
      // The element a style applies to becomes part of its selector.
      for (const s of [style, ...(Array.isArray(style.styles) ? style.styles : [])]) if (typeof s.target === "string" && !TAGS.has(s.target)) delete s.target;
    }
  }
  const numberings = doc?.numberingPart?.domNumberings;
  if (Array.isArray(numberings)) for (const num of numberings) checkNumberingLevel(num);
  const theme = doc?.themePart?.theme;
  if (theme?.fontScheme) {
    for (const font of [theme.fontScheme.majorFont, theme.fontScheme.minorFont]) {
      if (font && font.latinTypeface !== undefined) font.latinTypeface = fontFamily(font.latinTypeface ?? "") ?? undefined;
    }
  }
  const colours = theme?.colorScheme?.colors;
  if (colours && typeof colours === "object") {
    for (const [k, v] of Object.entries(colours)) if (!/^[A-Za-z0-9]{1,32}$/.test(k) || !/^[0-9A-Fa-f]{6}$/.test(String(v))) delete colours[k];
  }
  // Embedded fonts never reach the page; a reference to one is dropped with its name.
  for (const font of doc?.fontTablePart?.fonts ?? []) font.embedFontRefs = [];
  for (const part of [doc?.stylesPart, doc?.numberingPart, doc?.documentPart, ...(doc?.parts ?? [])]) visit(part, "");
  return doc;
}
