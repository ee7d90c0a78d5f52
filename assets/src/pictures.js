// Pictures a browser cannot draw (Windows metafiles, TIFF) become a neat box of the picture's
// size naming its kind, instead of a broken-image icon.
import { storedEntry, plainBytes, inflated } from "./zip_entry.js";
import { pictureUrlInWorker } from "./worker_client.js";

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

// Pictures are inflated once each (for the check below and for showing them), in parallel and
// off the page's thread where the browser can; anything it refuses goes through the zip
// library as before.
const mediaBlobs = new WeakMap();
export function mediaBlob(file) {
  if (!file) return Promise.resolve(null);
  let blob = mediaBlobs.get(file);
  if (!blob) {
    const entry = typeof DecompressionStream === "function" ? storedEntry(file) : null;
    blob = entry ? inflated(entry).catch(() => file.async("blob")) : file.async("blob");
    mediaBlobs.set(file, blob);
  }
  return blob;
}

// A blob URL for a picture part, of the given type (empty when the package names none). Making a
// blob and its URL costs the page a round trip to the browser each, half a millisecond on a
// picture of a few kilobytes; the worker makes them when it is free, the page otherwise.
export async function mediaUrl(file, type = "") {
  if (!file) return null;
  const entry = typeof DecompressionStream === "function" ? storedEntry(file) : null;
  if (entry) {
    const url = await pictureUrlInWorker(entry, type);
    if (url) return url;
  }
  const blob = await mediaBlob(file);
  if (!blob) return null;
  return URL.createObjectURL(type ? new Blob([blob], { type }) : blob);
}

// The first bytes of a media part: straight from the package when it is stored there as it is,
// else from its inflated blob.
async function headOf(file) {
  const plain = plainBytes(file);
  if (plain) return plain.subarray(0, 64);
  return new Uint8Array(await (await mediaBlob(file)).slice(0, 64).arrayBuffer());
}

// Media parts of the package the browser cannot show: Map of part path -> kind.
export async function findUnsupportedMedia(zip) {
  const names = Object.keys(zip.files).filter((name) => !zip.files[name].dir && /^word\/media\//i.test(name));
  const heads = await Promise.all(names.map((name) => headOf(zip.files[name])));
  const found = new Map();
  names.forEach((name, i) => {
    const kind = unsupportedKind(name, heads[i]);
    if (kind) found.set(name, kind);
  });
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
