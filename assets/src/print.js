// Printing gives the document's pages only: one sheet per page at its section's paper size.
// @page rules only work in a sheet the document itself adopts.
const SIZE = /^\d{1,5}(\.\d{1,4})?(pt|px|in|cm|mm)$/;

// A sheet naming one page size per distinct section size; each page takes its size's name.
export function printSheet(pages) {
  const names = new Map();
  for (const page of pages) {
    const w = page.style.width;
    const h = page.style.minHeight;
    if (!SIZE.test(w) || !SIZE.test(h)) continue;
    const key = `${w} ${h}`;
    if (!names.has(key)) names.set(key, `tl-paper-${names.size}`);
    page.classList.add(names.get(key));
  }
  const rules = [];
  for (const [size, name] of names) {
    const [w, h] = size.split(" ");
    rules.push(`@page ${name} { size: ${w} ${h}; margin: 0; }`);
    rules.push(`@media print { section.docx.${name} { page: ${name}; height: ${h}; min-height: ${h} !important; } }`);
  }
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(rules.join("\n"));
  return sheet;
}
