// Word's common fonts drawn with installed fonts of the same metrics, so lines break where the
// author saw them break; other fonts by their kind in the document's font table. Nothing is
// fetched: every face is a local() font. The sheet must be adopted by the document itself
// (font faces in a shadow root's sheets are not used).

const METRIC_TWINS = [
  [["Times New Roman", "Times"], "Liberation Serif"],
  [["Arial", "Helvetica", "Arial Unicode MS"], "Liberation Sans"],
  [["Courier New", "Courier"], "Liberation Mono"],
  [["Calibri", "Calibri Light"], "Carlito"],
  [["Cambria"], "Caladea"],
];
const BY_CLASS = { roman: "Liberation Serif", swiss: "Liberation Sans", modern: "Liberation Mono" };
const FACES = [
  ["", "normal", "normal"],
  [" Bold", "bold", "normal"],
  [" Italic", "normal", "italic"],
  [" Bold Italic", "bold", "italic"],
];

// Names that go into the sheet: letters, digits, spaces and a little punctuation only.
const SAFE_NAME = /^[\p{L}\p{N} ._-]{1,64}$/u;
// The faces are adopted by the page itself, so they reach the interface too: a generic family
// or a family the interface names is never given a face.
const GENERIC = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "math", "emoji", "fangsong",
  "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded", "inherit", "initial", "unset", "revert", "revert-layer", "default"]);

const unquote = (name) => name.trim().replace(/^["']|["']$/g, "").trim().toLowerCase();

// Every family named by the page's own sheets (and the body's computed font), lower-cased.
export function interfaceFontFamilies(doc = document) {
  const names = new Set();
  const add = (list) => {
    for (const name of String(list ?? "").split(",")) if (unquote(name)) names.add(unquote(name));
  };
  const visit = (rules) => {
    for (const rule of rules) {
      if (rule.style) add(rule.style.getPropertyValue("font-family"));
      if (rule.cssRules) visit(rule.cssRules);
    }
  };
  for (const sheet of Array.from(doc.styleSheets)) {
    try {
      visit(sheet.cssRules);
    } catch {
      // A sheet that cannot be read names nothing we could honour anyway.
    }
  }
  if (doc.body) add(getComputedStyle(doc.body).fontFamily);
  return names;
}

function faces(name, target, tryOwnFirst) {
  return FACES.map(([suffix, weight, style]) => {
    const own = tryOwnFirst ? `local("${name}${suffix}"), ` : "";
    const ps = `${target.replace(/ /g, "")}-${suffix.trim().replace(/ /g, "") || "Regular"}`;
    return `@font-face { font-family: "${name}"; src: ${own}local("${target}${suffix}"), local("${ps}"); font-weight: ${weight}; font-style: ${style}; }`;
  }).join("\n");
}

// fonts: [{name, family}] from the document's font table; reserved: lower-cased families that
// keep their meaning (the interface's).
export function fontMapCss(fonts = [], reserved = new Set()) {
  const out = [];
  const done = new Set([...GENERIC, ...reserved]);
  for (const [names, target] of METRIC_TWINS) {
    for (const name of names) {
      if (done.has(name.toLowerCase())) continue;
      done.add(name.toLowerCase());
      out.push(faces(name, target, true));
    }
  }
  for (const font of fonts) {
    const name = typeof font?.name === "string" ? font.name.trim() : "";
    const target = BY_CLASS[font?.family];
    if (!target || !SAFE_NAME.test(name) || done.has(name.toLowerCase())) continue;
    done.add(name.toLowerCase());
    // The document's own font when it is installed, its kind's stand-in otherwise.
    out.push(faces(name, target, true));
  }
  return out.join("\n");
}

export function fontMapSheet(fonts, reserved) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(fontMapCss(fonts, reserved));
  return sheet;
}

// The font table's entries: [{name, family}].
export function readFontTable(doc, { isW, wAttr }) {
  const fonts = [];
  if (!doc) return fonts;
  for (const f of Array.from(doc.getElementsByTagNameNS("*", "font"))) {
    if (!isW(f, "font")) continue;
    const family = Array.from(f.children).find((c) => isW(c, "family"));
    fonts.push({ name: wAttr(f, "name") ?? "", family: family ? wAttr(family, "val") : null });
  }
  return fonts;
}
