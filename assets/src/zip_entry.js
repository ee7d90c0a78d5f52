// An entry's bytes as the package stores them, read from the zip library while it still holds
// them so (it does for every entry nobody rewrote): { raw, deflated, size }, or null. Reading
// them here spares the library's own decoding, which copies through its stream machinery in
// small chunks, a task each.
export function storedEntry(file) {
  const data = file?._data;
  const raw = data?.compressedContent;
  const magic = data?.compression?.magic;
  if (!(raw instanceof Uint8Array) || raw.length !== data.compressedSize || !Number.isInteger(data.uncompressedSize)) return null;
  if (magic !== "\x00\x00" && magic !== "\x08\x00") return null;
  return { raw, deflated: magic === "\x08\x00", size: data.uncompressedSize };
}

// An entry's bytes when the package stores them as they are (the sanitiser stores every part so):
// a view into the package, or null.
export function plainBytes(file) {
  const entry = storedEntry(file);
  return entry && !entry.deflated && entry.raw.length === entry.size ? entry.raw : null;
}

// An entry's bytes as a blob of the given type, inflated by the browser's own decompressor (off
// the calling thread) where they are deflated; the result must have exactly the size the zip's
// directory gives, as the zip library requires too.
export async function inflated(entry, type = "") {
  if (!entry.deflated) {
    if (entry.raw.length !== entry.size) throw new Error("stored entry of the wrong size");
    return new Blob([entry.raw], { type });
  }
  const reader = new Blob([entry.raw]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
  const chunks = [];
  let total = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > entry.size) throw new Error("entry larger than its directory says");
      chunks.push(value);
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    throw error;
  }
  if (total !== entry.size) throw new Error("entry smaller than its directory says");
  return new Blob(chunks, { type });
}
