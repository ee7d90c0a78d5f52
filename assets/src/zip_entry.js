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
