// Pages by layout. docx-preview starts a page only at hard breaks and section breaks; each of
// its pages is flowed here into as many pages of its section's size and margins as its content
// needs: between blocks, between the lines of a paragraph and between table rows (header rows
// repeated), with keep-with-next, keep-lines and two-line widow and orphan control. Headers and
// footers are drawn on every page from the variant that page needs (first, even, default).
//
// Pages are cut as the document is built (PageFlow): each step measures everything before it
// moves anything, so a step costs one layout of what it added, not one per block. It works on
// the box it is given and never looks outside it.
import { defaultOptions, WordDocument, OpenXmlPackage, HtmlRenderer, topLevelRels } from "docx-preview";
import { SECTION_MARK_PREFIX, PAGE_HINT_MARK } from "./prepare.js";
import { KEEP_MARK_PREFIX, HEADER_ROW_MARK_PREFIX } from "./layout_hints.js";
import { markUnsupportedPictures, mediaBlob, mediaUrl } from "./pictures.js";
import { partText } from "./prepare.js";
import { TypographyParser } from "./typography.js";
import { sharedSheet } from "./sheets.js";

const VARIANT = "tl-hf-variant";
const BUILDING = "tl-building";
const KINDS = ["default", "first", "even"];
const MIN_LINES = 2;
// What a step of cutting pages should take at most, and the shortest slice of building.
const STEP_MS = 30;
const MIN_SLICE_MS = 4;
// How full a page must be for a recorded page break to be taken.
const HINT_FILL = 0.8;

// Styles the pass relies on; plain text so it can be adopted wherever the document's sheets go.
export const PAGINATION_CSS = `
/* The page being built is never drawn as it stands: frames pass it by, and each step lays it
   out once, unhidden, to measure and cut it. */
section.docx.tl-building { content-visibility: hidden; }
section.docx.tl-measure > article { margin-bottom: 0 !important; }
.docx p.tl-split-head { margin-bottom: 0 !important; padding-bottom: 0 !important; border-bottom-style: none !important; }
.docx p.tl-split-tail { margin-top: 0 !important; padding-top: 0 !important; border-top-style: none !important; text-indent: 0 !important; }
.docx p.tl-split-tail::before { content: none !important; }
section.docx > ol.tl-notes { margin-top: auto; }
`;
export const paginationSheet = sharedSheet(PAGINATION_CSS);

// ---------------------------------------------------------------- rendering

function breakParagraph(sectionProps, className, withBreak = true) {
  return {
    type: "paragraph",
    className,
    cssStyle: {},
    sectionProps,
    children: withBreak ? [{ type: "run", children: [{ type: "break", break: "page" }] }] : [],
  };
}

// Adds, after the body, one page per section and header/footer variant, so every variant is
// rendered once; pagination takes them as templates and removes those pages.
function addVariantPages(doc) {
  const body = doc.documentPart?.body;
  const evenAndOdd = doc.settingsPart?.settings?.evenAndOddHeaders === true;
  if (!body || !Array.isArray(body.children)) return { sections: [], evenAndOdd };
  body.props = body.props ?? {};
  const props = body.children.filter((el) => el?.type === "paragraph" && el.sectionProps).map((el) => el.sectionProps);
  props.push(body.props);
  // A section that gives no paper size is on Word's default: Letter, 1 inch above and below,
  // 1.25 inches at the sides.
  for (const p of props) {
    if (!p.pageSize?.width || !p.pageSize?.height) p.pageSize = { ...(p.pageSize ?? {}), width: "612pt", height: "792pt" };
    if (!p.pageMargins) p.pageMargins = { top: "72pt", bottom: "72pt", left: "90pt", right: "90pt", header: "36pt", footer: "36pt" };
  }
  // A section without a header of some kind takes the previous section's.
  const inherited = { header: {}, footer: {} };
  const synthetic = [];
  const sections = props.map((p, s) => {
    for (const [key, refs] of [["header", p?.headerRefs], ["footer", p?.footerRefs]]) {
      for (const ref of refs ?? []) if (KINDS.includes(ref?.type)) inherited[key][ref.type] = ref;
    }
    const kinds = ["default"];
    if (p?.titlePage) kinds.push("first");
    if (evenAndOdd) kinds.push("even");
    for (const kind of kinds) {
      const h = inherited.header[kind];
      const f = inherited.footer[kind];
      const variantProps = { ...p, titlePage: false, headerRefs: h ? [{ ...h, type: "default" }] : [], footerRefs: f ? [{ ...f, type: "default" }] : [] };
      synthetic.push(breakParagraph(variantProps, `${VARIANT} ${VARIANT}-${s}-${kind}`));
    }
    return { type: p?.type ?? "nextPage", titlePage: !!p?.titlePage };
  });
  // Closes the body's last section on its own page, so the variant pages do not join it.
  body.children.push(breakParagraph(body.props, `${VARIANT}-end`));
  synthetic[synthetic.length - 1] = breakParagraph(synthetic[synthetic.length - 1].sectionProps, synthetic[synthetic.length - 1].className, false);
  body.children.push(...synthetic);
  return { sections, evenAndOdd };
}

// Two fixes to runs, made in one walk of the parsed document.
//
// docx-preview draws the children of a raised or lowered run twice (the first drawing is thrown
// away), so a note reference in such a run counts its note twice: listed twice and numbered 2.
// The reference is drawn raised anyway.
//
// Word splits text into a new run at every edit, so neighbouring runs often look exactly alike;
// docx-preview would draw each as a span of its own. Neighbours that hold only text and agree in
// every property become one run with one text, which draws the same with fewer boxes to style
// and lay out.
function fixRuns(doc) {
  const isNoteReference = (c) => c?.type === "footnoteReference" || c?.type === "endnoteReference";
  const isText = (c) => c?.type === "text" && typeof c.text === "string";
  // Whether a and b have the same own properties, but the skipped ones, each alike by same(k).
  const sameProperties = (a, b, same, skip = () => false) => {
    let n = 0;
    for (const k in a) {
      if (!Object.hasOwn(a, k) || skip(k)) continue;
      n += 1;
      if (!Object.hasOwn(b, k) || !same(k, a[k], b[k])) return false;
    }
    for (const k in b) if (Object.hasOwn(b, k) && !skip(k)) n -= 1;
    return n === 0;
  };
  const sameStyle = (a, b) => a === b || (!!a && !!b && typeof a === "object" && typeof b === "object" && sameProperties(a, b, (k, x, y) => x === y));
  // Every property but children and parent: the style map entry by entry, anything else by
  // identity and only when not an object.
  const alike = (a, b) =>
    sameProperties(a, b, (k, x, y) => (k === "cssStyle" ? sameStyle(x, y) : x === y && (x === null || typeof x !== "object")), (k) => k === "children" || k === "parent");
  const mergeable = (el) => el?.type === "run" && Array.isArray(el.children) && !el.id && !el.fieldRun && !el.verticalAlign && el.children.every(isText);
  for (const part of doc.parts ?? []) {
    const stack = [part.rootElement, part.body, ...(Array.isArray(part.notes) ? part.notes : [])];
    while (stack.length) {
      const el = stack.pop();
      if (!el || typeof el !== "object" || !Array.isArray(el.children)) continue;
      if (el.type === "run" && el.verticalAlign && el.children.some(isNoteReference)) delete el.verticalAlign;
      const all = el.children;
      // The children kept, made only once a merge shows that some go.
      let kept = null;
      let last = null;
      let lastMergeable = false;
      for (let i = 0; i < all.length; i++) {
        const child = all[i];
        const canMerge = mergeable(child);
        if (canMerge && lastMergeable && alike(last, child)) {
          kept ??= all.slice(0, i);
          const texts = [...last.children, ...child.children];
          last.children = texts.length ? [{ ...texts[0], text: texts.map((t) => t.text).join("") }] : [];
          continue;
        }
        kept?.push(child);
        last = child;
        lastMergeable = canMerge;
        if (child && typeof child === "object" && Array.isArray(child.children)) stack.push(child);
      }
      if (kept) el.children = kept;
    }
  }
}

// docx-preview's parser asks for the element children of every node it reads, walking all of
// its child nodes (white space included) through a live list; the browser's own chain of
// element children gives the same elements in the same order for less. Its one parser class
// is reached through the package's instance.
function quickerChildren(parser) {
  const proto = Object.getPrototypeOf(parser);
  if (!proto || proto.tlQuick) return;
  proto.elements = function elements(elem, localName = null) {
    const result = [];
    for (let c = elem.firstElementChild; c; c = c.nextElementSibling) if (localName == null || c.localName == localName) result.push(c);
    return result;
  };
  proto.element = function element(elem, localName) {
    for (let c = elem.firstElementChild; c; c = c.nextElementSibling) if (c.localName == localName) return c;
    return null;
  };
  proto.tlQuick = true;
}

// docx-preview's package over the zip the page already opened: a part prepared (and so parsed)
// by the page is handed over as its XML document, the others are decoded by the engine.
class PreparedPackage extends OpenXmlPackage {
  constructor(zip, options, parsed) {
    super(zip, options);
    this.parsed = parsed;
    if (this.xmlParser) quickerChildren(this.xmlParser);
  }
  async load(path, type = "string") {
    if (type === "blob") return mediaBlob(this.get(path));
    if (type !== "string") return super.load(path, type);
    const name = path.startsWith("/") ? path.slice(1) : path;
    return this.parsed.get(name) ?? partText(this._zip, this.get(path)?.name ?? name);
  }
  parseXmlDocument(text) {
    return typeof text === "string" ? super.parseXmlDocument(text) : text;
  }
}

// docx-preview's document, with one blob URL per picture part: docx-preview makes a blob, a typed
// copy of it and a URL for every picture it draws, each a round trip to the browser.
class PreparedDocument extends WordDocument {
  pictureUrl(path) {
    this.pictureUrls ??= new Map();
    let url = this.pictureUrls.get(path);
    if (!url) {
      // The type docx-preview would give the picture's blob.
      const ct = this.contentTypes.find((x) => x.partName === path || (x.extension && path.endsWith(`.${x.extension}`)));
      url = mediaUrl(this._package.get(path), ct?.contentType ?? "");
      this.pictureUrls.set(path, url);
    }
    return url;
  }
  async loadDocumentImage(id, part) {
    const path = this.getPathById(part ?? this.documentPart, id);
    return path ? this.pictureUrl(path) : null;
  }
  async loadNumberingImage(id) {
    const path = this.getPathById(this.numberingPart, id);
    return path ? this.pictureUrl(path) : null;
  }
}

// docx-preview's document load, from the prepared package.
async function parseDocx(prepared, options) {
  const doc = new PreparedDocument();
  doc._options = options;
  doc._parser = new TypographyParser(options);
  doc._package = new PreparedPackage(prepared.zip, options, prepared.parsed);
  doc.rels = await doc._package.loadRelationships();
  doc.contentTypes = await doc._package.loadContentTypes();
  await Promise.all(
    topLevelRels.map((rel) => {
      const r = doc.rels.find((x) => x.type === rel.type) ?? rel;
      return doc.loadRelationshipPart(r.target, r.type);
    }),
  );
  return doc;
}

// docx-preview's renderer with the body left out of its render(); the body's pages are built
// here, block by block, so that the caller can pause between blocks.
class StagedRenderer extends HtmlRenderer {
  renderSections(body) {
    this.body = body;
    return [];
  }
}

const isVariantGroup = (group) => group.some((sect) => sect.elements.some((el) => typeof el.className === "string" && el.className.startsWith(`${VARIANT} `)));

// docx-preview's render with header and footer variants added, paginated as it is built.
// hooks.show(nodes) puts the rendered wrapper where it is laid out (the page's document box)
// before any of the body is built; hooks.finish(node) completes what docx-preview drew (tokens,
// pictures) before it is laid out, hooks.loaded(node) once its pictures have their sources (also
// before layout); hooks.pause() is awaited between slices of about sliceMs (it may throw to stop
// the render); hooks.firstPage() is called once the first page is final;
// hooks.mark(stage) as stages end. check(doc) sees the parsed document before anything of it
// is rendered. Returns { pages (the page elements in order), layout }.
export async function renderDocx(prepared, styleContainer, userOptions, hooks) {
  const { unsupportedMedia = null, check = null, show, finish, loaded = () => {}, pause, firstPage = () => {}, mark = () => {}, sliceMs = 16 } = hooks;
  const options = { ...defaultOptions, ...userOptions };
  const doc = await parseDocx(prepared, options);
  mark("parsed");
  await pause();
  check?.(doc);
  mark("checked");
  await pause();
  markUnsupportedPictures(doc, unsupportedMedia);
  fixRuns(doc);
  const layout = addVariantPages(doc);
  const renderer = new StagedRenderer();
  const nodes = await renderer.render(doc, options);
  const postTasksRun = renderer.postRenderTasks.length;
  const shown = [];
  let wrapper = null;
  for (const n of nodes) {
    if (n.nodeName === "STYLE") styleContainer.appendChild(n);
    else {
      shown.push(n);
      if (n.nodeType === 1 && n.classList.contains(`${options.className}-wrapper`)) wrapper = n;
    }
  }
  const body = renderer.body;
  renderer.processElement(body);
  const groups = renderer.groupByPageBreaks(renderer.splitBySection(body.children, body.props));
  const firstTemplate = groups.findIndex(isVariantGroup);
  const bodyGroups = firstTemplate < 0 ? groups.length : firstTemplate;
  // The templates first: small, and every page needs them measured.
  const templates = [];
  let prev = null;
  for (let i = bodyGroups; i < groups.length; i++) {
    let props = groups[i][0].sectProps;
    const page = renderer.createPageElement(renderer.className, props, body.cssStyle);
    if (options.renderHeaders) renderer.renderHeaderFooter(props.headerRefs, props, i, prev !== props, page);
    for (const sect of groups[i]) {
      const content = renderer.createSectionContent(sect.sectProps);
      renderer.renderElements(sect.elements, content);
      page.appendChild(content);
      props = sect.sectProps;
    }
    if (options.renderFooters) renderer.renderHeaderFooter(props.footerRefs, props, i, prev !== props, page);
    prev = props;
    page.classList.add("tl-template");
    finish(page);
    templates.push(page);
  }
  // Pictures get their sources from tasks; layout waits for them.
  const picturesLoaded = async (node) => {
    await Promise.allSettled(renderer.tasks.splice(0));
    if (node) loaded(node);
  };
  await picturesLoaded(null);
  for (const t of templates) loaded(t);
  // The templates are laid out in a box of their own after the pages' box, so that pages are
  // only ever added at the end of theirs: a page added before others makes the browser lay
  // out and restyle every page of the box again.
  const templateBox = wrapper.cloneNode(false);
  shown.splice(shown.indexOf(wrapper) + 1, 0, templateBox);
  await show(shown);
  for (const t of templates) templateBox.appendChild(t);
  const flow = new PageFlow(wrapper, templateBox, templates, layout, prepared.sections);
  let sliceStart = performance.now();
  let announced = false;
  const announce = () => {
    if (!announced && flow.pages.length > 0) {
      announced = true;
      firstPage(flow.pages);
    }
  };
  // Building, then laying out and cutting what was built, each in a task of its own. Laying out
  // takes one to four times as long as building what is laid out, depending on the content, so
  // each slice is sized from the step after the last one, to keep both short of a long task.
  let slice = sliceMs;
  const between = async () => {
    if (performance.now() - sliceStart < slice) return;
    await pause();
    await picturesLoaded(flow.pending);
    const stepStart = performance.now();
    await flow.step(false);
    const stepMs = performance.now() - stepStart;
    slice = Math.min(sliceMs, Math.max(MIN_SLICE_MS, (slice * STEP_MS) / Math.max(stepMs, 1)));
    announce();
    await pause();
    sliceStart = performance.now();
  };
  // The body's pages in order; their headers and footers come from the templates.
  for (let i = 0; i < bodyGroups; i++) {
    renderer.currentFootnoteIds = [];
    flow.begin(renderer.createPageElement(renderer.className, groups[i][0].sectProps, body.cssStyle));
    for (const sect of groups[i]) {
      flow.addArticle(renderer.createSectionContent(sect.sectProps));
      for (const el of sect.elements) {
        // The break that closed the body's last section is not part of the document.
        if (el.className === `${VARIANT}-end`) continue;
        const built = document.createDocumentFragment();
        renderer.renderElements([el], built);
        finish(built);
        flow.add(built);
        await between();
      }
    }
    const notes = [];
    if (options.renderFootnotes) notes.push(renderer.renderNotes(renderer.currentFootnoteIds, renderer.footnoteMap));
    if (options.renderEndnotes && i === bodyGroups - 1) notes.push(renderer.renderNotes(renderer.currentEndnoteIds, renderer.endnoteMap));
    for (const ol of notes.filter(Boolean)) {
      finish(ol);
      flow.addNotes(ol);
    }
    await picturesLoaded(flow.pending);
    await flow.step(true);
    announce();
    await between();
  }
  renderer.postRenderTasks.slice(postTasksRun).forEach((t) => t());
  await Promise.allSettled(renderer.tasks);
  mark("built");
  const pages = flow.end();
  if (!announced) firstPage(pages);
  return { pages, layout };
}

// Pages a document while it is built: blocks go into a pending page (laid out, not shown) at
// the end of the document; at each step, every page it fills is cut off and shown for good and
// the rest stays pending. Each step measures everything before it moves anything.
class PageFlow {
  constructor(wrapper, templateBox, templates, layout, sections) {
    this.wrapper = wrapper;
    this.templateBox = templateBox;
    this.templates = templates;
    this.layout = layout;
    this.sections = sections;
    this.ctx = null;
    this.pending = null;
    this.continued = false;
    this.failed = false;
    this.pages = [];
  }
  begin(page) {
    page.classList.add("tl-measure", BUILDING);
    this.wrapper.appendChild(page);
    this.pending = page;
    this.continued = false;
  }
  addArticle(article) {
    this.pending.appendChild(article);
  }
  add(nodes) {
    // The pending page's last article, looked for from its end: a query for its articles would
    // visit every block already in it, for every block added.
    let article = this.pending.lastElementChild;
    while (article.localName !== "article") article = article.previousElementSibling;
    article.appendChild(nodes);
  }
  addNotes(ol) {
    this.pending.appendChild(ol);
  }
  // Final: the pending page's content is complete, so all of it is placed.
  async step(final) {
    const src = this.pending;
    if (!src) return;
    if (this.failed) {
      if (final) this.pending = null;
      return;
    }
    // Measured as a page like any other: layout inside a hidden subtree is forced, and the
    // browser warns about every such layout.
    src.classList.remove(BUILDING);
    try {
      // Faces load once layout asks for them; measuring before they arrive would be wrong.
      void src.getBoundingClientRect();
      if (document.fonts.status !== "loaded") await document.fonts.ready;
      if (!this.ctx) this.ctx = pageContext(measureTemplates(this.templates), this.layout, this.sections);
      flattenColumns([src]);
      const saved = this.ctx.save();
      const plan = planPages(src, this.ctx, this.continued);
      if (!final && plan.pages.length < 2) {
        this.ctx.restore(saved);
        src.classList.add(BUILDING);
        return;
      }
      applyPlan(plan, this.ctx, !final);
      const placed = plan.pages.map((p) => p.el);
      if (final) {
        this.pages.push(...placed);
        this.pending = null;
        return;
      }
      const last = plan.pages[plan.pages.length - 1];
      this.ctx.reopen(last);
      this.pages.push(...placed.slice(0, -1));
      this.pending = last.el;
      this.pending.classList.add("tl-measure", BUILDING);
      this.continued = true;
    } catch (error) {
      console.error("pagination failed", error);
      this.failed = true;
      if (final) this.pending = null;
    }
  }
  // The page elements in order, templates gone. A page right before a continued one is marked,
  // for the reading view to join them; a rule that looked at the next page would restyle every
  // page each time one is added.
  end() {
    this.templateBox.remove();
    if (this.failed) return unpaginated(this.wrapper);
    restoreColumns(this.wrapper);
    for (const page of this.pages) {
      const before = page.previousElementSibling;
      if (page.classList.contains("tl-cont-page") && before?.localName === "section") before.classList.add("tl-before-cont");
    }
    return this.pages;
  }
}

// ---------------------------------------------------------------- measuring

const px = (v) => {
  const n = parseFloat(v);
  return Number.isFinite(n) ? n : 0;
};

function variantOf(page) {
  const p = page.querySelector(`:scope > article > p.${VARIANT}`);
  if (!p) return null;
  for (const c of p.classList) {
    const m = new RegExp(`^${VARIANT}-(\\d+)-(\\w+)$`).exec(c);
    if (m) return { section: Number(m[1]), kind: m[2] };
  }
  return null;
}

function sectionMarkOf(el) {
  let k = -1;
  for (const mark of el.querySelectorAll(`span[id^="${SECTION_MARK_PREFIX}"]`)) {
    const n = Number(mark.id.slice(SECTION_MARK_PREFIX.length));
    if (Number.isInteger(n) && n > k) k = n;
  }
  return k;
}

function keepFlags(el) {
  if (el.localName !== "p") return "";
  const mark = el.querySelector(`:scope > span[id^="${KEEP_MARK_PREFIX}"]`);
  return mark ? mark.id.slice(KEEP_MARK_PREFIX.length).split("_")[0] : "";
}

// The line boxes of a paragraph, as [top, bottom] pairs in page coordinates.
function lineBoxes(p, originY) {
  const range = document.createRange();
  range.selectNodeContents(p);
  const rects = Array.from(range.getClientRects()).filter((r) => r.height > 0.5).sort((a, b) => a.top - b.top);
  const lines = [];
  for (const r of rects) {
    const last = lines[lines.length - 1];
    const top = r.top - originY;
    const bottom = r.bottom - originY;
    if (last && top < last[1] - 1) last[1] = Math.max(last[1], bottom);
    else lines.push([top, bottom]);
  }
  return lines;
}

const ATOMIC = new Set(["img", "svg", "math", "canvas", "video", "br", "table"]);

// The first place in the paragraph that is drawn at or below y (viewport coordinates).
function positionAt(p, y) {
  const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  const range = document.createRange();
  const topOf = (node, i) => {
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const r = range.getClientRects()[0] ?? range.getBoundingClientRect();
    return r.height > 0 ? r.top + r.height / 2 : -Infinity;
  };
  for (let n = walker.nextNode(); n; ) {
    if (n.nodeType === 1) {
      if (ATOMIC.has(n.localName)) {
        const r = n.getBoundingClientRect();
        if (r.height > 0 && r.top + r.height / 2 >= y) return { node: n, before: true };
        // Skip what is inside it.
        let next = n.nextSibling;
        let up = n;
        while (!next && up.parentNode && up.parentNode !== p) {
          up = up.parentNode;
          next = up.nextSibling;
        }
        if (!next) return null;
        walker.currentNode = next;
        n = next;
        continue;
      }
      n = walker.nextNode();
      continue;
    }
    const len = n.data.length;
    if (len > 0 && topOf(n, len - 1) >= y) {
      let lo = 0;
      let hi = len - 1;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (topOf(n, mid) >= y) hi = mid;
        else lo = mid + 1;
      }
      return { node: n, offset: lo };
    }
    n = walker.nextNode();
  }
  return null;
}

function headerRowCount(table) {
  let n = 0;
  for (const row of table.rows) {
    // A table continued from an earlier page starts with the copies of its header rows.
    if (!row.classList.contains("tl-repeat") && !row.querySelector(`:scope > td > p > span[id^="${HEADER_ROW_MARK_PREFIX}"]`)) break;
    n += 1;
  }
  return n;
}

function measureBlock(el, originY, article) {
  const r = el.getBoundingClientRect();
  const cs = getComputedStyle(el);
  const b = {
    el,
    article,
    kind: el.localName === "p" ? "p" : el.localName === "table" ? "table" : "other",
    top: r.top - originY - px(cs.marginTop),
    contentTop: r.top - originY,
    bottom: r.bottom - originY,
    section: sectionMarkOf(el),
    keep: keepFlags(el),
    hint: el.localName === "p" && !!el.querySelector(`:scope > span[id^="${PAGE_HINT_MARK}"]`),
    justify: cs.textAlign === "justify",
  };
  if (b.kind === "table") {
    const rows = Array.from(el.rows).filter((row) => row.closest("table") === el);
    b.rows = rows.map((row) => {
      const rr = row.getBoundingClientRect();
      return { el: row, top: rr.top - originY, bottom: rr.bottom - originY };
    });
    b.headerRows = Math.min(headerRowCount(el), rows.length);
    // No split inside a vertical merge.
    b.joined = new Array(rows.length).fill(false);
    rows.forEach((row, i) => {
      for (const cell of row.cells) for (let k = 1; k < cell.rowSpan && i + k < rows.length; k++) b.joined[i + k] = true;
    });
  }
  return b;
}

function measureTemplates(pages) {
  const templates = new Map();
  for (const page of pages) {
    const v = variantOf(page);
    if (!v) continue;
    const pr = page.getBoundingClientRect();
    const cs = getComputedStyle(page);
    const header = page.querySelector(":scope > header");
    const footer = page.querySelector(":scope > footer");
    const article = page.querySelector(":scope > article");
    const top = article ? article.getBoundingClientRect().top - pr.top : px(cs.paddingTop);
    const bottom = footer ? footer.getBoundingClientRect().top - pr.top - px(getComputedStyle(footer).marginTop) : pr.height - px(cs.paddingBottom);
    templates.set(`${v.section}-${v.kind}`, { header, footer, top, bottom, height: px(cs.minHeight) || pr.height });
  }
  return templates;
}

// ---------------------------------------------------------------- planning

function planPages(src, ctx, continued = false) {
  const pr = src.getBoundingClientRect();
  const cs = getComputedStyle(src);
  const pageHeight = px(cs.minHeight);
  const blocks = [];
  // A section in n columns is measured as one column of a column's width; its heights count
  // n times less on the page.
  let flatTop = null;
  for (const article of src.querySelectorAll(":scope > article")) {
    const ar = article.getBoundingClientRect();
    const n = Math.max(1, Number(article.dataset.tlCols) || 1);
    const rawTop = ar.top - pr.top;
    if (flatTop === null) flatTop = rawTop;
    const start = flatTop;
    const flat = (y) => start + (y - rawTop) / n;
    const raw = (y) => rawTop + (y - start) * n;
    for (const el of article.children) {
      const b = measureBlock(el, pr.top, article);
      if (n > 1) {
        b.top = flat(b.top);
        b.contentTop = flat(b.contentTop);
        b.bottom = flat(b.bottom);
        for (const row of b.rows ?? []) {
          row.top = flat(row.top);
          row.bottom = flat(row.bottom);
        }
      }
      b.flat = flat;
      b.raw = raw;
      b.columns = n;
      blocks.push(b);
    }
    flatTop = start + ar.height / n;
  }
  const notes = Array.from(src.querySelectorAll(":scope > ol"));
  const notesHeight = notes.reduce((h, ol) => {
    const r = ol.getBoundingClientRect();
    const s = getComputedStyle(ol);
    return h + r.height + px(s.marginTop) + px(s.marginBottom);
  }, 0);
  let section = ctx.section;
  for (const b of blocks) {
    if (b.section >= 0) section = b.section;
    b.section = section;
  }
  const plan = { src, pages: [], cuts: [], notes, blocks };
  if (!(pageHeight > 0)) {
    // No page size: one page, as drawn.
    plan.pages.push(ctx.openPage(blocks[0]?.section ?? ctx.section, null));
    ctx.section = section;
    return plan;
  }
  const capacity = (page) => {
    const t = ctx.templates.get(`${page.section}-${page.variant}`) ?? ctx.templates.get(`${page.section}-default`);
    if (t) return t.bottom - t.top;
    return pageHeight - px(cs.paddingTop) - px(cs.paddingBottom);
  };
  // A section that starts on an odd (even) page gets a blank page before it when needed.
  const firstSection = blocks[0]?.section ?? ctx.section;
  if (!continued && blocks.length && blocks[0].section >= 0 && ctx.pagesSoFar() > 0 && ctx.needsBlank(firstSection)) {
    plan.blank = ctx.openPage(Math.max(0, firstSection - 1), null);
  }
  let page = ctx.openPage(firstSection, blocks[0] ?? null);
  plan.pages.push(page);
  let startY = blocks.length ? blocks[0].top : 0;
  let count = 0; // pieces on the current page
  let limit = startY + capacity(page);
  const newPage = (cut, y, firstBlock) => {
    page = ctx.openPage(firstBlock.section, firstBlock);
    page.cut = cut;
    plan.pages.push(page);
    plan.cuts.push(cut);
    startY = y;
    limit = startY + capacity(page);
    count = 0;
  };
  // Empty paragraphs that end a page's content never open a page of their own: nothing of
  // them would show there, and they are where small differences in line height pile up.
  let trailingEmpty = blocks.length;
  while (trailingEmpty > 0 && isEmptyParagraph(blocks[trailingEmpty - 1].el)) trailingEmpty -= 1;
  for (let i = 0; i < blocks.length; i++) {
    const b = blocks[i];
    let from = 0; // first line or row not yet placed
    // Where the document's last layout broke the page, break too if this page is nearly full.
    if (b.hint && count > 0 && b.top - startY >= HINT_FILL * (limit - startY)) {
      newPage({ type: "before", block: i }, b.top, b);
    }
    if (b.bottom <= limit || (count === 0 && b.kind === "other") || (i >= trailingEmpty && count > 0)) {
      count += 1;
      continue;
    }
    // Moving the whole block (and what keeps with it) is the first choice for short blocks.
    const moveWhole = () => {
      let first = i;
      // Keep-with-next pulls the blocks before it along, as long as the page keeps something.
      while (first - 1 >= 0 && blocks[first - 1].keep.includes("n") && first - 1 > pageFirstIndex(plan, page, blocks)) first -= 1;
      newPage({ type: "before", block: first }, blocks[first].top, blocks[first]);
      // The blocks pulled along are on the new page now.
      count = i - first;
      return blocks[first];
    };
    if (b.kind === "p" && !b.keep.includes("l")) {
      const lines = lineBoxes(b.el, pr.top).map(([t, btm]) => (b.columns > 1 ? [b.flat(t), b.flat(btm)] : [t, btm]));
      if (lines.length >= 2 * MIN_LINES || (lines.length >= 2 && count === 0)) {
        b.lines = lines;
        const bounds = [b.contentTop];
        for (let k = 1; k < lines.length; k++) bounds.push((lines[k - 1][1] + lines[k][0]) / 2);
        bounds.push(b.bottom);
        let splitAny = false;
        for (;;) {
          if (bounds[bounds.length - 1] <= limit) break;
          // Lines from..k-1 fit.
          let k = from;
          while (k + 1 < bounds.length && bounds[k + 1] <= limit) k += 1;
          const minHead = count === 0 ? 1 : MIN_LINES;
          if (k - from < minHead) {
            if (count === 0) k = from + 1;
            else {
              moveWhole();
              continue;
            }
          }
          const n = lines.length;
          if (n - k < MIN_LINES) {
            if (n - MIN_LINES - from >= minHead) k = n - MIN_LINES;
            else if (from === 0 && count > 0) {
              moveWhole();
              continue;
            }
          }
          if (k >= n) break;
          const pos = positionAt(b.el, pr.top + b.raw(bounds[k]) + 1);
          if (!pos) break;
          newPage({ type: "line", block: i, pos, line: k }, bounds[k], b);
          splitAny = true;
          from = k;
        }
        if (!splitAny && from === 0 && b.bottom > limit && count > 0) moveWhole();
        count += 1;
        continue;
      }
    }
    if (b.kind === "table" && b.rows.length > 1) {
      const hdrH = b.headerRows > 0 && b.headerRows < b.rows.length ? b.rows[b.headerRows - 1].bottom - b.rows[0].top : 0;
      let r = 0;
      for (;;) {
        if (b.bottom <= limit) break;
        let k = r;
        while (k < b.rows.length && b.rows[k].bottom <= limit) k += 1;
        while (k > r && b.joined[k]) k -= 1;
        const minRow = Math.max(r + 1, b.headerRows + 1);
        if (k < minRow) {
          if (count > 0 && r === 0) {
            moveWhole();
            continue;
          }
          k = minRow;
          while (k < b.rows.length && b.joined[k]) k += 1;
        }
        if (k >= b.rows.length) break;
        newPage({ type: "row", block: i, row: k, headerRows: b.headerRows }, b.rows[k].top - hdrH, b);
        r = k;
      }
      count += 1;
      continue;
    }
    if (count > 0) moveWhole();
    count += 1;
  }
  // Notes go at the foot of the last page; a page that cannot hold them passes them on.
  if (notesHeight > 0 && blocks.length && blocks[blocks.length - 1].bottom + notesHeight > limit && count > 0) {
    page = ctx.openPage(page.section, null);
    page.notesOnly = true;
    plan.pages.push(page);
  }
  ctx.section = section;
  return plan;
}

function isEmptyParagraph(el) {
  return el.localName === "p" && !el.textContent.trim() && !el.querySelector("img, svg, math, canvas, .tl-picture-placeholder");
}

function pageFirstIndex(plan, page) {
  return page.cut ? page.cut.block : 0;
}

// ---------------------------------------------------------------- moving

function splitParagraph(p, pos, justify) {
  const range = document.createRange();
  if (pos.before) range.setStartBefore(pos.node);
  else range.setStart(pos.node, pos.offset);
  range.setEnd(p, p.childNodes.length);
  const tail = p.cloneNode(false);
  tail.appendChild(range.extractContents());
  // Bookmarks and keep marks stay with the head; numbering shows once.
  for (const c of Array.from(tail.classList)) if (/-num-\d+-\d+$/.test(c)) tail.classList.remove(c);
  tail.id = "";
  tail.removeAttribute("id");
  tail.classList.add("tl-split-tail");
  p.classList.add("tl-split-head");
  if (justify) p.style.textAlignLast = "justify";
  p.after(tail);
  return tail;
}

function splitTable(table, rowEl, headerRows) {
  const tail = table.cloneNode(false);
  const colgroup = table.querySelector(":scope > colgroup");
  if (colgroup) tail.appendChild(colgroup.cloneNode(true));
  const container = rowEl.parentElement === table ? tail : tail.appendChild(rowEl.parentElement.cloneNode(false));
  const rows = Array.from(table.rows).filter((r) => r.closest("table") === table);
  for (let i = 0; i < headerRows && i < rows.length; i++) {
    const copy = rows[i].cloneNode(true);
    for (const el of copy.querySelectorAll("[id]")) el.removeAttribute("id");
    copy.classList.add("tl-repeat");
    container.appendChild(copy);
  }
  let move = rowEl;
  while (move) {
    const next = move.nextElementSibling;
    container.appendChild(move);
    move = next;
  }
  table.after(tail);
  return tail;
}

// Moves the plan's pages into page shells of their own. One page stays in the measured page
// itself, with the layout it has: the first when the plan is final, else the last, which goes on
// being built; finished pages are not laid out again until they are seen, the page being built is.
function applyPlan(plan, ctx, keepLast = false) {
  const { src } = plan;
  // Make every cut a block boundary, last first so earlier positions stay valid.
  for (const cut of [...plan.cuts].reverse()) {
    const b = plan.blocks[cut.block];
    if (cut.type === "before") cut.el = b.el;
    else if (cut.type === "line") cut.el = splitParagraph(b.el, cut.pos, b.justify);
    else cut.el = splitTable(b.el, b.rows[cut.row].el, cut.headerRows);
  }
  const starts = new Map(plan.pages.map((page, i) => [page.cut?.el, i]).filter(([el]) => el));
  const keep = keepLast ? plan.pages.length - 1 : 0;
  const shells = plan.pages.map((page, i) => (i === keep ? src : src.cloneNode(false)));
  shells.forEach((s, i) => {
    s.classList.remove("tl-measure");
    if (i > 0) s.classList.add("tl-cont-page");
  });
  let at = 0;
  for (const article of Array.from(src.querySelectorAll(":scope > article"))) {
    const copies = new Map();
    for (const el of Array.from(article.children)) {
      if (starts.has(el)) at = starts.get(el);
      if (at === keep) continue;
      let copy = copies.get(at);
      if (!copy) {
        copy = article.cloneNode(false);
        copies.set(at, copy);
        shells[at].appendChild(copy);
      }
      copy.appendChild(el);
    }
    if (!article.firstChild && at !== keep) article.remove();
  }
  for (const s of shells) for (const hf of s.querySelectorAll(":scope > header, :scope > footer")) hf.remove();
  const last = shells[shells.length - 1];
  for (const ol of plan.notes) {
    ol.classList.add("tl-notes");
    last.appendChild(ol);
  }
  for (const s of shells.slice(0, keep)) src.before(s);
  let after = src;
  for (const s of shells.slice(keep + 1)) {
    after.after(s);
    after = s;
  }
  const dress = (page, shell) => {
    const t = ctx.templates.get(`${page.section}-${page.variant}`);
    if (t?.header) shell.prepend(t.header.cloneNode(true));
    if (t?.footer) shell.appendChild(t.footer.cloneNode(true));
    page.el = shell;
  };
  plan.pages.forEach((page, i) => dress(page, shells[i]));
  if (plan.blank) {
    // A shell like the plan's first page, before anything marked it continued.
    const shell = shells[0].cloneNode(false);
    shell.classList.add("tl-blank-page");
    shell.appendChild(document.createElement("article"));
    shells[0].before(shell);
    dress(plan.blank, shell);
    plan.pages.unshift(plan.blank);
  }
}

// ---------------------------------------------------------------- the pass

// What planning carries from page to page: templates, the page count and number, the sections
// seen. openPage() answers each page with what it undid, so that the last page of a plan can be
// planned again once more content has arrived.
function pageContext(templates, layout, sections) {
  const info = layout?.sections ?? [];
  const firstPageSeen = new Set();
  return {
    templates,
    section: 0,
    number: 0,
    index: 0,
    pagesSoFar() {
      return this.index;
    },
    // Whether the next page's number has the wrong parity for a section that starts on an odd
    // or even page.
    needsBlank(section) {
      const type = info[section]?.type;
      if (type !== "oddPage" && type !== "evenPage") return false;
      const next = Number.isInteger(sections[section]?.start) ? sections[section].start : this.number + 1;
      return (next % 2 === 1) !== (type === "oddPage");
    },
    openPage(section, firstBlock) {
      const s = Math.max(0, section);
      const undo = { number: this.number, index: this.index, seen: firstPageSeen.has(s) };
      const starts = firstBlock && firstBlock.section >= 0 && !firstPageSeen.has(s);
      const restart = starts && Number.isInteger(sections[s]?.start) ? sections[s].start : null;
      this.number = restart ?? this.number + 1;
      this.index += 1;
      const first = !firstPageSeen.has(s);
      firstPageSeen.add(s);
      let variant = "default";
      if (first && info[s]?.titlePage) variant = "first";
      else if (layout?.evenAndOdd && this.number % 2 === 0) variant = "even";
      return { section: s, variant, number: this.number, index: this.index, undo };
    },
    // Forgets the last page opened, so that it is opened again by the next plan.
    reopen(page) {
      this.number = page.undo.number;
      this.index = page.undo.index;
      if (!page.undo.seen) firstPageSeen.delete(page.section);
      this.section = page.section;
    },
    save() {
      return { number: this.number, index: this.index, section: this.section, seen: new Set(firstPageSeen) };
    },
    restore(saved) {
      Object.assign(this, { number: saved.number, index: saved.index, section: saved.section });
      firstPageSeen.clear();
      for (const s of saved.seen) firstPageSeen.add(s);
    },
  };
}

// Measures columned articles flat, one column wide (one read of widths, then one write).
function flattenColumns(pages) {
  const columned = [];
  for (const s of pages) {
    for (const a of s.querySelectorAll(":scope > article:not([data-tl-cols])")) {
      const n = parseInt(a.style.columnCount, 10);
      if (n > 1 && n <= 16) columned.push({ a, n });
    }
  }
  for (const c of columned) {
    const width = c.a.getBoundingClientRect().width;
    const gap = parseFloat(getComputedStyle(c.a).columnGap) || 0;
    c.width = Math.max(1, (width - gap * (c.n - 1)) / c.n);
  }
  for (const c of columned) {
    c.a.dataset.tlCols = String(c.n);
    c.a.style.columnCount = "auto";
    c.a.style.width = `${c.width}px`;
  }
}

function restoreColumns(root) {
  for (const a of root.querySelectorAll("article[data-tl-cols]")) {
    a.style.columnCount = a.dataset.tlCols;
    a.style.width = "";
    delete a.dataset.tlCols;
  }
}

// When pagination fails, the document is still shown as docx-preview drew it, without the
// template pages.
export function unpaginated(root) {
  for (const s of root.querySelectorAll("section.docx")) {
    if (variantOf(s)) s.remove();
    else s.classList.remove("tl-measure", BUILDING);
  }
  for (const p of root.querySelectorAll(`p.${VARIANT}-end`)) p.remove();
  restoreColumns(root);
  return Array.from(root.querySelectorAll("section.docx"));
}
