// Pictures a browser cannot draw (Windows metafiles, TIFF) become a neat box of the picture's
// size naming its kind, instead of a broken-image icon.
const PLACEHOLDER_CLASS = "tl-picture-placeholder";
const MARK_CLASS = "tl-unsupported-picture";

// The kind of an image part the browser cannot show, or null.
export function unsupportedKind(name, bytes) {
  const b = bytes;
  const at = (i) => b[i] ?? -1;
  if (at(0) === 0xd7 && at(1) === 0xcd && at(2) === 0xc6 && at(3) === 0x9a) return "WMF";
  if (at(0) === 0x01 && at(1) === 0x00 && at(2) === 0x00 && at(3) === 0x00 && at(40) === 0x20 && at(41) === 0x45 && at(42) === 0x4d && at(43) === 0x46) return "EMF";
  if ((at(0) === 0x49 && at(1) === 0x49 && at(2) === 0x2a && at(3) === 0x00) || (at(0) === 0x4d && at(1) === 0x4d && at(2) === 0x00 && at(3) === 0x2a)) return "TIFF";
  const ext = /\.([a-z0-9]+)$/i.exec(name)?.[1]?.toLowerCase();
  if (ext === "wmf" || ext === "wmz") return "WMF";
  if (ext === "emf" || ext === "emz") return "EMF";
  if (ext === "tif" || ext === "tiff") return "TIFF";
  return null;
}

// Media parts of the package the browser cannot show: Map of part path -> kind.
export async function findUnsupportedMedia(zip) {
  const found = new Map();
  for (const name of Object.keys(zip.files)) {
    const file = zip.files[name];
    if (file.dir || !/^word\/media\//i.test(name)) continue;
    const bytes = await file.async("uint8array");
    const kind = unsupportedKind(name, bytes.subarray(0, 64));
    if (kind) found.set(name, kind);
  }
  return found;
}

function resolve(target, base) {
  if (target.startsWith("/")) return target.slice(1);
  const parts = base.split("/").slice(0, -1);
  for (const seg of target.split("/")) {
    if (seg === "..") parts.pop();
    else if (seg && seg !== ".") parts.push(seg);
  }
  return parts.join("/");
}

// Marks, in docx-preview's parsed document, the pictures whose part cannot be shown and keeps
// their bytes from being loaded.
export function markUnsupportedPictures(doc, media) {
  if (!media || media.size === 0) return;
  for (const part of doc.parts ?? []) {
    if (!Array.isArray(part.rels)) continue;
    const stack = [part.rootElement, part.body, ...(Array.isArray(part.notes) ? part.notes : [])];
    while (stack.length) {
      const el = stack.pop();
      if (!el || typeof el !== "object") continue;
      if (el.type === "image" && typeof el.src === "string") {
        const rel = part.rels.find((r) => r.id === el.src);
        const kind = rel && media.get(resolve(rel.target, part.path));
        if (kind) {
          el.className = `${MARK_CLASS} tl-kind-${kind}`;
          el.src = null;
        }
      }
      if (Array.isArray(el.children)) stack.push(...el.children);
    }
  }
}

// Replaces each marked picture with its placeholder; returns how many there were.
export function placePictureBoxes(root) {
  let n = 0;
  for (const img of root.querySelectorAll(`img.${MARK_CLASS}`)) {
    const kind = /tl-kind-(\w+)/.exec(img.className)?.[1] ?? "";
    const box = document.createElement("span");
    box.className = PLACEHOLDER_CLASS;
    box.style.width = img.style.width;
    box.style.height = img.style.height;
    box.textContent = kind;
    box.setAttribute("role", "img");
    box.setAttribute("aria-label", kind);
    img.replaceWith(box);
    n += 1;
  }
  return n;
}

export const PICTURES_CSS = `
.docx .${PLACEHOLDER_CLASS} { display: inline-flex; align-items: center; justify-content: center; box-sizing: border-box;
  min-width: 2em; min-height: 1.2em; border: 1px dashed #8a8a8a; background: repeating-linear-gradient(135deg, #f3f3f3 0 8px, #e9e9e9 8px 16px);
  color: #555; font: 600 10pt "Liberation Sans", "DejaVu Sans", sans-serif; vertical-align: bottom; overflow: hidden; }
`;
