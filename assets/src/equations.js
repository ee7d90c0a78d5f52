// Office Math (OMML) to MathML Core. Only the constructs the sanitiser lets through are
// handled; anything else throws, and the caller then leaves the "[Equation]" placeholder.
export const MATH_NS = ["http://schemas.openxmlformats.org/officeDocument/2006/math", "http://purl.oclc.org/ooxml/officeDocument/math"];
export const W_NS = ["http://schemas.openxmlformats.org/wordprocessingml/2006/main", "http://purl.oclc.org/ooxml/wordprocessingml/main"];
const MATHML = "http://www.w3.org/1998/Math/MathML";

export class UnsupportedEquation extends Error {}

const isMath = (el, name) => el && MATH_NS.includes(el.namespaceURI) && (name === undefined || el.localName === name);
const isW = (el, name) => el && W_NS.includes(el.namespaceURI) && (name === undefined || el.localName === name);
// Element children by the sibling chain: a live children list, copied, for every lookup of a
// property costs more than the conversion itself.
const elements = (el) => {
  const out = [];
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) out.push(c);
  return out;
};
const child = (el, name) => {
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (isMath(c, name)) return c;
  return null;
};
const children = (el, name) => {
  const out = [];
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) if (isMath(c, name)) out.push(c);
  return out;
};

// m:val of a property such as <m:chr m:val="∑"/>; absent element -> undefined, absent value -> "".
function prop(pr, name) {
  if (!pr) return undefined;
  const el = child(pr, name);
  if (!el) return undefined;
  for (const a of el.attributes) if (a.localName === "val") return a.value;
  return "";
}
function flag(pr, name, dflt = false) {
  const v = prop(pr, name);
  if (v === undefined) return dflt;
  return !["0", "off", "false"].includes(v.toLowerCase());
}

// Word stores accents as combining marks; an mover wants the spacing form of the mark.
const SPACING_ACCENTS = {
  "\u0300": "\u0060", "\u0301": "\u00B4", "\u0302": "\u02C6", "\u0303": "\u02DC", "\u0304": "\u00AF",
  "\u0305": "\u203E", "\u0306": "\u02D8", "\u0307": "\u02D9", "\u0308": "\u00A8", "\u030C": "\u02C7",
  "\u20D6": "\u2190", "\u20D7": "\u2192", "\u20E1": "\u2194", "\u20D0": "\u21BC", "\u20D1": "\u21C0",
};

const OPERATORS = new Set("+-−±∓×÷=≠<>≤≥≈≡∝∞∑∏∫∂∇→←↔⇒⇔∈∉⊂⊃⊆⊇∪∩∧∨¬∀∃,;:!|/·∘⋅()[]{}⟨⟩‖'′″%&*^~…");

// Letters and digits in the mathematical alphanumeric styles that m:scr and m:sty ask for.
// Unicode left holes where older letterlike symbols already existed; those are filled here.
const ALPHABETS = {
  bold: { upper: 0x1d400, lower: 0x1d41a, digit: 0x1d7ce },
  "bold-italic": { upper: 0x1d468, lower: 0x1d482 },
  script: { upper: 0x1d49c, lower: 0x1d4b6, holes: { B: 0x212c, E: 0x2130, F: 0x2131, H: 0x210b, I: 0x2110, L: 0x2112, M: 0x2133, R: 0x211b, e: 0x212f, g: 0x210a, o: 0x2134 } },
  fraktur: { upper: 0x1d504, lower: 0x1d51e, holes: { C: 0x212d, H: 0x210c, I: 0x2111, R: 0x211c, Z: 0x2128 } },
  "double-struck": { upper: 0x1d538, lower: 0x1d552, digit: 0x1d7d8, holes: { C: 0x2102, H: 0x210d, N: 0x2115, P: 0x2119, Q: 0x211a, R: 0x211d, Z: 0x2124 } },
  "sans-serif": { upper: 0x1d5a0, lower: 0x1d5ba, digit: 0x1d7e2 },
  monospace: { upper: 0x1d670, lower: 0x1d68a, digit: 0x1d7f6 },
};

export function styleMathText(text, alphabet) {
  const a = ALPHABETS[alphabet];
  if (!a) return text;
  return Array.from(text, (ch) => {
    if (a.holes && a.holes[ch]) return String.fromCodePoint(a.holes[ch]);
    const c = ch.charCodeAt(0);
    if (ch.length === 1 && c >= 65 && c <= 90) return String.fromCodePoint(a.upper + c - 65);
    if (ch.length === 1 && c >= 97 && c <= 122) return String.fromCodePoint(a.lower + c - 97);
    if (ch.length === 1 && c >= 48 && c <= 57 && a.digit) return String.fromCodePoint(a.digit + c - 48);
    return ch;
  }).join("");
}

function alphabetOf(scr, sty) {
  if (scr && scr !== "roman") return scr;
  if (sty === "b") return "bold";
  if (sty === "bi") return "bold-italic";
  return null;
}

export function ommlToMathML(equation, doc = document) {
  const make = (name, kids = [], attrs = {}) => {
    const el = doc.createElementNS(MATHML, name);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    for (const k of kids) el.appendChild(k);
    return el;
  };
  const token = (name, text, attrs) => {
    const el = make(name, [], attrs);
    el.textContent = text;
    return el;
  };
  const row = (kids) => (kids.length === 1 ? kids[0] : make("mrow", kids));
  // An argument (m:e, m:num, ...) becomes one node; empty arguments keep their slot.
  const arg = (el) => (el ? row(convertChildren(el)) : make("mrow"));
  const fence = (text) => token("mo", text, { fence: "true", stretchy: "true" });
  let alignDepth = 0;
  let alignRuns = new Set();
  const ALIGN_MARK = {};

  function runTokens(text, plain) {
    const out = [];
    if (plain) {
      if (text) out.push(token("mtext", text));
      return out;
    }
    // Numbers become mn, operators mo, every other character an mi of its own (as Word
    // italicises single letters); white space only separates.
    const re = /(\d+(?:\.\d+)*)|(\s+)|(.)/gsu;
    let m;
    while ((m = re.exec(text))) {
      if (m[1]) out.push(token("mn", m[1]));
      else if (m[3]) out.push(token(OPERATORS.has(m[3]) ? "mo" : "mi", m[3]));
    }
    return out;
  }

  function convertRun(r) {
    const rPr = child(r, "rPr");
    const plain = flag(rPr, "nor");
    const sty = prop(rPr, "sty");
    const alphabet = alphabetOf(prop(rPr, "scr"), sty);
    const upright = sty === "p" || alphabet !== null;
    const out = [];
    for (const c of elements(r)) {
      if (isMath(c, "t") || isW(c, "t")) {
        // In an equation array "&" marks an alignment point, not a character: in a run that sits
        // directly in a row it splits the row into columns, anywhere else it is dropped.
        const pieces = alignDepth > 0 ? c.textContent.split("&") : [c.textContent];
        pieces.forEach((raw, i) => {
          if (i > 0 && alignRuns.has(r)) out.push(ALIGN_MARK);
          const text = alphabet && !plain ? styleMathText(raw, alphabet) : raw;
          const toks = runTokens(text, plain);
          if (upright) for (const tk of toks) if (tk.localName === "mi") tk.setAttribute("mathvariant", "normal");
          out.push(...toks);
        });
      } else if (isW(c, "tab")) out.push(make("mspace", [], { width: "1em" }));
      else if (isW(c, "br") || isW(c, "cr")) out.push(make("mspace", [], { width: "0.5em" }));
      else if (isW(c, "sym")) out.push(token("mo", "□"));
      else if (isW(c, "noBreakHyphen")) out.push(token("mo", "‑"));
      else if (isW(c, "softHyphen") || isW(c, "lastRenderedPageBreak")) continue;
      else if (isMath(c) || isW(c)) {
        if (!c.localName.endsWith("Pr") && !isW(c, "delText")) throw new UnsupportedEquation(c.localName);
      } else throw new UnsupportedEquation(c.localName);
    }
    return out;
  }

  function convertChildren(el) {
    const out = [];
    for (const c of elements(el)) out.push(...convert(c));
    return out;
  }

  // Returns a list of MathML nodes for one OMML element.
  function convert(el) {
    if (isW(el)) {
      const name = el.localName;
      if (name === "r") return convertRun(el);
      if (["ins", "moveTo", "smartTag", "customXml", "hyperlink", "sdt", "sdtContent"].includes(name)) return convertChildren(el);
      if (["del", "moveFrom"].includes(name) || name.endsWith("Pr")) return [];
      if (/RangeStart$|RangeEnd$/.test(name) || ["bookmarkStart", "bookmarkEnd", "proofErr", "permStart", "permEnd", "commentReference", "annotationRef"].includes(name)) return [];
      throw new UnsupportedEquation(name);
    }
    if (!isMath(el)) throw new UnsupportedEquation(el.localName);
    const name = el.localName;
    if (name.endsWith("Pr") && name.length >= 2) return [];
    const pr = child(el, `${name}Pr`);
    switch (name) {
      case "oMath":
      case "box":
      case "e":
      case "num":
      case "den":
      case "sub":
      case "sup":
      case "deg":
      case "lim":
      case "fName":
        return [row(convertChildren(el))];
      case "r":
        return convertRun(el);
      case "t":
        return runTokens(el.textContent, false);
      case "f": {
        const num = arg(child(el, "num"));
        const den = arg(child(el, "den"));
        const type = prop(pr, "type");
        if (type === "lin") return [make("mrow", [num, token("mo", "/"), den])];
        if (type === "skw") return [make("mrow", [num, token("mo", "⁄"), den])];
        return [make("mfrac", [num, den], type === "noBar" ? { linethickness: "0" } : {})];
      }
      case "sSup":
        return [make("msup", [arg(child(el, "e")), arg(child(el, "sup"))])];
      case "sSub":
        return [make("msub", [arg(child(el, "e")), arg(child(el, "sub"))])];
      case "sSubSup":
        return [make("msubsup", [arg(child(el, "e")), arg(child(el, "sub")), arg(child(el, "sup"))])];
      case "sPre":
        return [make("mmultiscripts", [arg(child(el, "e")), make("mprescripts"), arg(child(el, "sub")), arg(child(el, "sup"))])];
      case "rad": {
        const deg = child(el, "deg");
        const body = arg(child(el, "e"));
        if (flag(pr, "degHide") || !deg || deg.textContent.trim() === "") return [make("msqrt", [body])];
        return [make("mroot", [body, arg(deg)])];
      }
      case "d": {
        const beg = prop(pr, "begChr") ?? "(";
        const end = prop(pr, "endChr") ?? ")";
        const sep = prop(pr, "sepChr") ?? "|";
        const kids = [];
        if (beg) kids.push(fence(beg));
        children(el, "e").forEach((e, i) => {
          if (i > 0 && sep) kids.push(token("mo", sep, { separator: "true" }));
          kids.push(arg(e));
        });
        if (end) kids.push(fence(end));
        return [make("mrow", kids)];
      }
      case "nary": {
        const chr = prop(pr, "chr") || "∫";
        const op = token("mo", chr, { largeop: "true", movablelimits: "false" });
        const sub = flag(pr, "subHide") ? null : child(el, "sub");
        const sup = flag(pr, "supHide") ? null : child(el, "sup");
        const under = (prop(pr, "limLoc") ?? (chr === "∫" || chr.startsWith("∮") ? "subSup" : "undOvr")) === "undOvr";
        let base = op;
        if (sub && sup) base = make(under ? "munderover" : "msubsup", [op, arg(sub), arg(sup)]);
        else if (sub) base = make(under ? "munder" : "msub", [op, arg(sub)]);
        else if (sup) base = make(under ? "mover" : "msup", [op, arg(sup)]);
        return [make("mrow", [base, arg(child(el, "e"))])];
      }
      case "func":
        return [make("mrow", [arg(child(el, "fName")), token("mo", "\u2061"), arg(child(el, "e"))])];
      case "acc": {
        const raw = prop(pr, "chr") || "\u0302";
        const chr = SPACING_ACCENTS[raw] ?? raw;
        return [make("mover", [arg(child(el, "e")), token("mo", chr, { stretchy: "true" })], { accent: "true" })];
      }
      case "bar": {
        const top = prop(pr, "pos") === "top";
        return [make(top ? "mover" : "munder", [arg(child(el, "e")), token("mo", top ? "‾" : "_", { stretchy: "true" })], top ? { accent: "true" } : { accentunder: "true" })];
      }
      case "groupChr": {
        const chr = prop(pr, "chr") || "⏟";
        const top = prop(pr, "pos") === "top";
        return [make(top ? "mover" : "munder", [arg(child(el, "e")), token("mo", chr, { stretchy: "true" })])];
      }
      case "limLow":
        return [make("munder", [arg(child(el, "e")), arg(child(el, "lim"))])];
      case "limUpp":
        return [make("mover", [arg(child(el, "e")), arg(child(el, "lim"))])];
      case "borderBox": {
        // MathML Core has no menclose; the frame is drawn by the reader's stylesheet.
        const box = make("mrow", [arg(child(el, "e"))]);
        box.setAttribute("class", "tl-math-border");
        return [box];
      }
      case "phant": {
        const body = arg(child(el, "e"));
        return [flag(pr, "show", true) ? body : make("mphantom", [body])];
      }
      case "eqArr": {
        alignDepth += 1;
        const outerRuns = alignRuns;
        try {
          const rows = children(el, "e").map((e) => {
            alignRuns = new Set(children(e, "r"));
            const columns = [[]];
            for (const node of convertChildren(e)) {
              if (node === ALIGN_MARK) columns.push([]);
              else columns[columns.length - 1].push(node);
            }
            return columns;
          });
          const width = Math.max(...rows.map((r) => r.length));
          // Like Word (and LaTeX's align), columns alternate between right and left alignment.
          return [make("mtable", rows.map((columns) => make("mtr", Array.from({ length: width }, (_, i) =>
            make("mtd", [row(columns[i] ?? [])], width > 1 ? { class: i % 2 === 0 ? "tl-math-right" : "tl-math-left" } : {})))))];
        } finally {
          alignDepth -= 1;
          alignRuns = outerRuns;
        }
      }
      case "m":
        return [make("mtable", children(el, "mr").map((r) => make("mtr", children(r, "e").map((e) => make("mtd", [arg(e)])))))];
      case "oMathPara":
        return children(el, "oMath").map((m) => row(convertChildren(m)));
      default:
        throw new UnsupportedEquation(name);
    }
  }

  const display = isMath(equation, "oMathPara");
  const parts = convert(equation);
  if (display && parts.length > 1) {
    return make("math", [make("mtable", parts.map((p) => make("mtr", [make("mtd", [p])])))], { display: "block" });
  }
  return make("math", parts, display ? { display: "block" } : {});
}
