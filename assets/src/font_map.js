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

function faces(name, target, tryOwnFirst) {
  return FACES.map(([suffix, weight, style]) => {
    const own = tryOwnFirst ? `local("${name}${suffix}"), ` : "";
    const ps = `${target.replace(/ /g, "")}-${suffix.trim().replace(/ /g, "") || "Regular"}`;
    return `@font-face { font-family: "${name}"; src: ${own}local("${target}${suffix}"), local("${ps}"); font-weight: ${weight}; font-style: ${style}; }`;
  }).join("\n");
}

// fonts: [{name, family}] from the document's font table.
export function fontMapCss(fonts = []) {
  const out = [];
  const done = new Set();
  for (const [names, target] of METRIC_TWINS) {
    for (const name of names) {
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

export function fontMapSheet(fonts) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(fontMapCss(fonts));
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
