// Printing gives the document's pages only: one sheet per page at its section's paper size.
// @page rules only work in a sheet the document itself adopts; the rules naming each page's
// size go with the pages, into the document box.
const SIZE = /^\d{1,5}(\.\d{1,4})?(pt|px|in|cm|mm)$/;

// One page size per distinct section size, each page taking its size's name: { page, box }, the
// sheet for the document and the one for the document box.
export function printSheets(pages) {
  const names = new Map();
  for (const page of pages) {
    const w = page.style.width;
    const h = page.style.minHeight;
    if (!SIZE.test(w) || !SIZE.test(h)) continue;
    const key = `${w} ${h}`;
    if (!names.has(key)) names.set(key, `tl-paper-${names.size}`);
    page.classList.add(names.get(key));
  }
  const pageRules = [];
  const boxRules = [];
  for (const [size, name] of names) {
    const [w, h] = size.split(" ");
    pageRules.push(`@page ${name} { size: ${w} ${h}; margin: 0; }`);
    boxRules.push(`@media print { section.docx.${name} { page: ${name}; height: ${h}; min-height: ${h} !important; } }`);
  }
  const pageSheet = new CSSStyleSheet();
  pageSheet.replaceSync(pageRules.join("\n"));
  const boxSheet = new CSSStyleSheet();
  boxSheet.replaceSync(boxRules.join("\n"));
  return { page: pageSheet, box: boxSheet };
}
