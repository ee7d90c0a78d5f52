// Page tests for pages by layout, symbol fonts and reading direction.
import { JSZip } from "./deps.mjs";
import { pageSheetIntruders } from "./isolation.mjs";
// A4 with 1-inch margins leaves 930.5 px of text height; lines of exactly 24 pt are 32 px, so a
// page holds 29 of them.

const LINE = `<w:spacing w:before="0" w:after="0" w:line="480" w:lineRule="exact"/>`;
const FONT = `<w:sz w:val="24"/>`;

function paraWith(F, pPrExtra, ...texts) {
  const runs = texts.map((t, i) => (i ? `<w:r><w:br/></w:r>` : "") + F.run(t, FONT)).join("");
  return `<w:p><w:pPr>${pPrExtra}${LINE}</w:pPr>${runs}</w:p>`;
}
const lines = (F, n, label, pPrExtra = "") => Array.from({ length: n }, (_, i) => paraWith(F, pPrExtra, `${label} ${i}`)).join("");
const longPara = (F, n, label, pPrExtra = "") => paraWith(F, pPrExtra, ...Array.from({ length: n }, (_, i) => `${label} ${i}`));
const sectionBreak = (F, type, text) =>
  `<w:p><w:pPr>${LINE}<w:sectPr>${type ? `<w:type w:val="${type}"/>` : ""}<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:pPr>${F.run(text, FONT)}</w:p>`;
const cell = (F, text) => `<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>${paraWith(F, "", text)}</w:tc>`;
function table(F, rows) {
  const head = `<w:tr><w:trPr><w:tblHeader/></w:trPr>${cell(F, "Head A")}${cell(F, "Head B")}</w:tr>`;
  const body = Array.from({ length: rows }, (_, i) => `<w:tr>${cell(F, `row ${i}`)}${cell(F, `value ${i}`)}</w:tr>`).join("");
  return `<w:tbl><w:tblPr><w:tblW w:w="8000" w:type="dxa"/><w:tblBorders><w:top w:val="single" w:sz="4"/><w:bottom w:val="single" w:sz="4"/><w:insideH w:val="single" w:sz="4"/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid>${head}${body}</w:tbl>`;
}

// A paragraph that opened a page in the layout the document was saved with.
const hinted = (F) => `<w:p><w:pPr>${LINE}</w:pPr><w:r><w:rPr>${FONT}</w:rPr><w:lastRenderedPageBreak/><w:t>hinted</w:t></w:r></w:p>`;

// What each page shows: its first line of text and every labelled line, in order.
function pagesOf(p) {
  return p.page.evaluate(() =>
    Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx")).map((s) => {
      const box = s.getBoundingClientRect();
      const cs = getComputedStyle(s);
      const footer = s.querySelector(":scope > footer");
      const limit = footer ? footer.getBoundingClientRect().top : box.bottom - parseFloat(cs.paddingBottom);
      const texts = [];
      let overflow = 0;
      for (const article of s.querySelectorAll(":scope > article")) {
        for (const el of article.children) overflow = Math.max(overflow, el.getBoundingClientRect().bottom - limit);
        const walker = document.createTreeWalker(article, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.trim()) texts.push(n.data.trim());
      }
      return { texts, overflow, header: s.querySelector(":scope > header")?.textContent.trim() ?? null, footer: footer?.textContent.trim() ?? null };
    }),
  );
}

import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";

// Adds a numbering part to a package built by the fixtures.
async function withNumbering(bytes, numberingXml) {
  const zip = await JSZip.loadAsync(bytes);
  zip.file("word/numbering.xml", numberingXml);
  const rels = await zip.file("word/_rels/document.xml.rels").async("string");
  zip.file("word/_rels/document.xml.rels", rels.replace("</Relationships>", `<Relationship Id="rIdNum" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/></Relationships>`));
  const types = await zip.file("[Content_Types].xml").async("string");
  zip.file("[Content_Types].xml", types.replace("</Types>", `<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/></Types>`));
  return zip.generateAsync({ type: "nodebuffer", compression: "STORE" });
}

// Adds a part with its relationship from the main document and its content type.
async function withPart(bytes, { name, xml, id, type, contentType }) {
  const zip = await JSZip.loadAsync(bytes);
  zip.file(`word/${name}`, xml);
  const rels = await zip.file("word/_rels/document.xml.rels").async("string");
  zip.file("word/_rels/document.xml.rels", rels.replace("</Relationships>", `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/${type}" Target="${name}"/></Relationships>`));
  const types = await zip.file("[Content_Types].xml").async("string");
  zip.file("[Content_Types].xml", types.replace("</Types>", `<Override PartName="/word/${name}" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.${contentType}+xml"/></Types>`));
  return zip.generateAsync({ type: "nodebuffer", compression: "STORE" });
}

export function registerFidelityTests({ test, page, F, assert, assertEqual, expectClean }) {
  const CASES = [
    // name, body, pages, first text of page 2 (or null), labelled lines expected in total
    ["plain paragraphs", () => lines(F, 70, "line"), 3, "line 29", ["line", 70]],
    ["a paragraph longer than a page continues on the next", () => longPara(F, 80, "long"), 3, "long 29", ["long", 80]],
    ["a table longer than a page repeats its header row", () => table(F, 60), 3, "Head A", ["row", 60]],
    ["a continuous section break stays on the page", () => lines(F, 10, "a") + sectionBreak(F, "continuous", "end a") + lines(F, 10, "b"), 1, null, ["b", 10]],
    ["a next-page section break starts a page", () => lines(F, 10, "a") + sectionBreak(F, "", "end a") + lines(F, 10, "b"), 2, "b 0", ["b", 10]],
    ["keep-with-next takes its paragraph to the next page", () => lines(F, 28, "x") + paraWith(F, "<w:keepNext/>", "kept") + longPara(F, 2, "two"), 2, "kept", ["two", 2]],
    ["without keep-with-next only the paragraph moves", () => lines(F, 28, "x") + paraWith(F, "", "free") + longPara(F, 2, "two"), 2, "two 0", ["two", 2]],
    ["one line alone at the foot is not left behind", () => lines(F, 28, "x") + longPara(F, 5, "orphan"), 2, "orphan 0", ["orphan", 5]],
    ["one line alone at the top is not left alone", () => lines(F, 25, "x") + longPara(F, 5, "widow"), 2, "widow 3", ["widow", 5]],
    ["keep-lines moves a paragraph whole", () => lines(F, 26, "x") + longPara(F, 6, "kl", "<w:keepLines/>"), 2, "kl 0", ["kl", 6]],
    ["a section that starts on an odd page after an odd page gets a blank page", () => lines(F, 10, "a") + sectionBreak(F, "", "end a") + lines(F, 5, "b"), 3, "", ["b", 5], `<w:type w:val="oddPage"/>`],
    ["a section that starts on an even page after an odd page needs none", () => lines(F, 10, "a") + sectionBreak(F, "", "end a") + lines(F, 5, "b"), 2, "b 0", ["b", 5], `<w:type w:val="evenPage"/>`],
    ["a recorded page break on a nearly full page is taken", () => lines(F, 26, "x") + hinted(F) + lines(F, 2, "y"), 2, "hinted", ["y", 2]],
    ["a recorded page break on a page with room is not", () => lines(F, 10, "x") + hinted(F) + lines(F, 2, "y"), 1, null, ["y", 2]],
    ["two columns hold twice the lines of a page", () => lines(F, 80, "col"), 2, "col 58", ["col", 80], `<w:cols w:num="2" w:space="720"/>`],
  ];
  test("documents break into pages by their layout", async () => {
    const p = await page();
    let generation = 0;
    for (const [name, body, pages, secondStart, [label, total], finalSectPr = ""] of CASES) {
      generation += 1;
      const answer = await p.renderDocument(await F.docx({ body: body(), finalSectPr }), { generation });
      const shown = await pagesOf(p);
      assertEqual([answer.pages, shown.length], [pages, pages], `${name}: pages`);
      if (secondStart !== null) assertEqual(shown[1].texts[0] ?? "", secondStart, `${name}: first text of page 2`);
      const labelled = shown.flatMap((s) => s.texts).filter((t) => t.startsWith(`${label} `));
      assertEqual(labelled, Array.from({ length: total }, (_, i) => `${label} ${i}`), `${name}: every line once, in order`);
      shown.forEach((s, i) => assert(s.overflow <= 1, `${name}: page ${i + 1} overflows by ${s.overflow}px`));
      if (name.includes("table")) {
        for (const s of shown) assertEqual(s.texts.slice(0, 2), ["Head A", "Head B"], `${name}: header row on every page`);
      }
    }
    await expectClean(p);
    await p.close();
  });

  test("PAGE and NUMPAGES are right on every page of a flowed document, header and footer", async () => {
    const p = await page();
    const header = F.para(F.run("Page "), F.field("PAGE"), F.run(" of "), F.field("NUMPAGES"));
    const footer = F.para(F.field("PAGE"), F.run("/"), F.field("SECTIONPAGES"));
    const answer = await p.renderDocument(await F.docx({ body: lines(F, 100, "line"), header, footer }));
    const shown = await pagesOf(p);
    assertEqual(answer.pages, shown.length, "pages reported");
    assert(shown.length >= 4, `pages: ${shown.length}`);
    const n = shown.length;
    assertEqual(shown.map((s) => s.header), shown.map((_, i) => `Page ${i + 1} of ${n}`), "headers");
    assertEqual(shown.map((s) => s.footer), shown.map((_, i) => `${i + 1}/${n}`), "footers");
    shown.forEach((s, i) => assert(s.overflow <= 1, `page ${i + 1} runs into its footer by ${s.overflow}px`));
    await expectClean(p);
    await p.close();
  });

  const SYMBOL_CASES = [
    // name, paragraph, expected text
    ["a Wingdings run", F.para(F.run("l", `<w:rFonts w:ascii="Wingdings" w:hAnsi="Wingdings"/>`)), "\u25CF"],
    ["a Wingdings run stored in the private use area", F.para(F.run("\uF0FC", `<w:rFonts w:ascii="Wingdings" w:hAnsi="Wingdings"/>`)), "\u2713"],
    ["a Symbol run", F.para(F.run("abp", `<w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/>`)), "\u03B1\u03B2\u03C0"],
    ["a w:sym in Wingdings", `<w:p><w:r><w:sym w:font="Wingdings" w:char="F0D8"/></w:r></w:p>`, "\u27A2"],
    ["a w:sym in Symbol", `<w:p><w:r><w:sym w:font="Symbol" w:char="F0B3"/></w:r></w:p>`, "\u2265"],
    ["a Webdings tick", F.para(F.run("a", `<w:rFonts w:ascii="Webdings" w:hAnsi="Webdings"/>`)), "\u2713"],
    ["an unknown Wingdings 3 code is a symbol box, not a letter", F.para(F.run("Q", `<w:rFonts w:ascii="Wingdings 3" w:hAnsi="Wingdings 3"/>`)), "\u2B1A"],
    ["ordinary text is left alone", F.para(F.run("plain l", `<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>`)), "plain l"],
  ];
  test("symbol-font characters render as their Unicode equivalents", async () => {
    const p = await page();
    const body = SYMBOL_CASES.map(([, para]) => para).join("");
    await p.renderDocument(await F.docx({ body }));
    const texts = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article > p")).map((el) => el.textContent));
    SYMBOL_CASES.forEach(([name, , expected], i) => assertEqual(texts[i], expected, name));
    await expectClean(p);
    await p.close();
  });

  test("text is kerned and joined into ligatures only where the document asks, as in Word", async () => {
    const p = await page();
    const W14 = "http://schemas.microsoft.com/office/word/2010/wordml";
    const styles = (defaults) => `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="${F.W}" xmlns:w14="${W14}"><w:docDefaults><w:rPrDefault><w:rPr>${defaults}</w:rPr></w:rPrDefault></w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Fine"><w:name w:val="Fine"/><w:rPr><w:kern w:val="2"/><w14:ligatures w14:val="standardContextual"/></w:rPr></w:style>
</w:styles>`;
    const lig = (v) => `<w14:ligatures xmlns:w14="${W14}" w14:val="${v}"/>`;
    const CASES = [
      // name, document defaults, paragraph, expected [font-kerning, font-variant-ligatures] of its run
      ["no setting anywhere", "", F.para(F.run("plain")), ["none", "none"]],
      ["a run's own kerning", "", F.para(F.run("kerned", `<w:kern w:val="2"/>`)), ["normal", "none"]],
      ["kerning in the strict namespace", "", F.para(F.run("strict", `<s:kern xmlns:s="http://purl.oclc.org/ooxml/wordprocessingml/main" s:val="2"/>`)), ["normal", "none"]],
      ["kerning from a size above the run's", "", F.para(F.run("small", `<w:kern w:val="28"/><w:sz w:val="24"/>`)), ["none", "none"]],
      ["a paragraph style's kerning and ligatures", "", `<w:p><w:pPr><w:pStyle w:val="Fine"/></w:pPr>${F.run("styled")}</w:p>`, ["normal", "common-ligatures"]],
      ["a run's own ligature sets", "", F.para(F.run("rare", lig("historicalDiscretional"))), ["none", "discretionary-ligatures historical-ligatures"]],
      ["a ligature value Word does not define", "", F.para(F.run("odd", lig("fancy"))), ["none", "none"]],
      ["document defaults", `<w:kern w:val="2"/>${lig("standard")}`, F.para(F.run("defaults")), ["normal", "common-ligatures"]],
      ["a run turning off the defaults", `<w:kern w:val="2"/>${lig("standard")}`, F.para(F.run("off", `<w:kern w:val="0"/>${lig("none")}`)), ["none", "none"]],
    ];
    let generation = 0;
    for (const [name, defaults, body, expected] of CASES) {
      generation += 1;
      await p.renderDocument(await F.docx({ body, styles: styles(defaults) }), { generation });
      const got = await p.page.evaluate(() => {
        const span = Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article > p span")).find((s) => s.textContent);
        const cs = getComputedStyle(span);
        return [cs.fontKerning, cs.fontVariantLigatures];
      });
      assertEqual(got, expected, name);
    }
    // Equations are left to the browser's math setting.
    await p.renderDocument(await F.docx({ body: F.para(F.equation(1, F.omath(F.mr("x=1")))), styles: styles("") }), { generation: generation + 1 });
    const math = await p.page.evaluate(() => {
      const cs = getComputedStyle(document.getElementById("docContainer").shadowRoot.querySelector("math"));
      return [cs.fontKerning, cs.fontVariantLigatures];
    });
    assertEqual(math, ["auto", "normal"], "an equation");
    await expectClean(p);
    await p.close();
  });

  test("a Wingdings bullet renders as its Unicode character", async () => {
    const p = await page();
    const numbering = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering xmlns:w="${F.W}">` +
      `<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="\uF0A7"/><w:lvlJc w:val="left"/>` +
      `<w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr><w:rPr><w:rFonts w:ascii="Wingdings" w:hAnsi="Wingdings" w:hint="default"/></w:rPr></w:lvl>` +
      `<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="v"/><w:lvlJc w:val="left"/><w:rPr><w:rFonts w:ascii="Wingdings" w:hAnsi="Wingdings"/></w:rPr></w:lvl></w:abstractNum>` +
      `<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>`;
    const item = (lvl, t) => `<w:p><w:pPr><w:numPr><w:ilvl w:val="${lvl}"/><w:numId w:val="1"/></w:numPr></w:pPr>${F.run(t)}</w:p>`;
    const bytes = await withNumbering(await F.docx({ body: item(0, "first") + item(1, "second") }), numbering);
    await p.renderDocument(bytes);
    const bullets = await p.page.evaluate(() =>
      Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article > p")).map((el) => {
        const before = getComputedStyle(el, "::before");
        return { content: before.content, font: before.fontFamily };
      }),
    );
    assert(bullets[0].content.includes("\u25AA"), `level 1 bullet: ${bullets[0].content}`);
    assert(bullets[1].content.includes("\u2756"), `level 2 bullet: ${bullets[1].content}`);
    for (const b of bullets) assert(!/wingdings/i.test(b.font), `bullet font is still ${b.font}`);
    await expectClean(p);
    await p.close();
  });

  test("a mixed left-to-right and right-to-left document keeps each paragraph's direction", async () => {
    const p = await page();
    const rtlPara = (t) => `<w:p><w:pPr><w:bidi/></w:pPr>${F.run(t, "<w:rtl/>")}</w:p>`;
    const body = rtlPara("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD") + F.text("Hello, world.") +
      F.para(F.run("English then "), F.run("\u0645\u0631\u062D\u0628\u0627", "<w:rtl/>"), F.run(" and more.")) + rtlPara("\u05E1\u05D5\u05E3");
    // The document as a whole is flagged right-to-left, as its first paragraph is.
    await p.renderDocument(await F.docx({ body }), { reportFields: { properties: { title: "", creator: "", rightToLeft: true } } });
    const dirs = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article > p")).map((el) => getComputedStyle(el).direction));
    assertEqual(dirs, ["rtl", "ltr", "ltr", "rtl"], "paragraph directions");
    const run = await p.page.evaluate(() => {
      const span = Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article > p span")).find((s) => s.textContent === "\u0645\u0631\u062D\u0628\u0627");
      const cs = getComputedStyle(span);
      return [cs.direction, cs.unicodeBidi];
    });
    assertEqual(run, ["rtl", "embed"], "right-to-left run inside an English paragraph");
    await p.close();
  });

  test("a picture the browser cannot draw becomes a box of its size naming its kind, counted as not displayed", async () => {
    const p = await page();
    const zip = await JSZip.loadAsync(await F.docx({ body: F.para(F.run("before "), F.image("rIdImg"), F.run(" after")), withImage: true }));
    // A placeable Windows metafile, whatever its name says.
    zip.file("word/media/dot.png", Buffer.from([0xd7, 0xcd, 0xc6, 0x9a, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x10, 0, 0xe8, 3, 0, 0, 0, 0, 0, 0]));
    // Its kind is read from the package's bytes when stored, from the inflated picture otherwise.
    for (const compression of ["STORE", "DEFLATE"]) {
      await p.renderDocument(await zip.generateAsync({ type: "nodebuffer", compression }), { generation: compression === "STORE" ? 1 : 2 });
      const view = await p.page.evaluate(() => {
        const box = document.getElementById("docContainer").shadowRoot.querySelector(".tl-picture-placeholder");
        const r = box?.getBoundingClientRect();
        return {
          images: document.getElementById("docContainer").shadowRoot.querySelectorAll("img").length,
          text: box?.textContent ?? null,
          size: r ? [Math.round(r.width), Math.round(r.height)] : null,
          notice: Array.from(document.querySelectorAll("#featureNotice li")).map((li) => `${li.dataset.code}:${li.textContent}`),
        };
      });
      assertEqual([view.images, view.text, view.size], [0, "WMF", [100, 100]], `placeholder (${compression})`);
      assertEqual(view.notice, ["unsupported-picture:1 picture in a format that cannot be shown (WMF, EMF or TIFF)"], `not displayed notice (${compression})`);
    }
    await expectClean(p);
    await p.close();
  });

  test("a tab that is still loading shows a loading state under its own name, never another document", async () => {
    const p = await page();
    const tabs = (active) => ({ type: "tabs", active, tabs: [{ id: 1, name: "first.docx", path: "/d/first.docx" }, { id: 2, name: "second.docx", path: "/d/second.docx" }] });
    const view = () => p.page.evaluate(() => ({
      title: document.getElementById("docTitle").textContent,
      state: document.documentElement.dataset.renderState,
      pages: document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx").length,
      text: document.getElementById("docContainer").shadowRoot.textContent.trim(),
      status: document.getElementById("docStatus").textContent,
    }));
    await p.send(tabs(1));
    await p.renderDocument(await F.docx({ body: F.text("first document") }), { tab: 1, generation: 1, fileName: "first.docx" });
    await p.send(tabs(2));
    assertEqual(await view(), { title: "second.docx", state: "loading", pages: 0, text: "", status: "Opening the document…" }, "switched to a loading tab");
    await p.renderDocument(await F.docx({ body: F.text("second document") }), { tab: 2, generation: 1, fileName: "second.docx" });
    const shown = await view();
    assertEqual([shown.title, shown.state, shown.text], ["second.docx", "ready", "second document"], "its document arrived");
    // A slow document of a tab left while it loads never shows under the other tab's name.
    const url = p.server.offer(1, 2, await F.docx({ body: F.text("late first") }), 800);
    await p.send({ type: "document", tab: 1, generation: 2, fileName: "first.docx", displayPath: "/d/first.docx", packageUrl: url, report: F.report() });
    await p.send(tabs(2));
    await new Promise((r) => setTimeout(r, 1500));
    const after = await view();
    assertEqual([after.title, after.state, after.text], ["second.docx", "loading", ""], "left while loading");
    await p.close();
  });

  test("in the reading view a paragraph that goes on over a page break reads as one, and a new section still starts apart", async () => {
    const p = await page();
    const long = F.para(F.run(Array.from({ length: 2500 }, (_, i) => `word${i}`).join(" ")));
    await p.renderDocument(await F.docx({ body: long + F.sectionEnd("end of the first section") + F.text("second section") }));
    await p.send({ type: "theme", theme: "light", view: "reading", pageColor: "paper" });
    const pages = await p.page.evaluate(() =>
      Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx"), (s) => {
        const cs = getComputedStyle(s);
        return { continued: s.classList.contains("tl-cont-page"), top: parseFloat(cs.paddingTop), bottom: parseFloat(cs.paddingBottom) };
      }),
    );
    assert(pages.length >= 3 && pages.filter((x) => x.continued).length >= 1, `pages: ${JSON.stringify(pages)}`);
    pages.forEach((page, i) => {
      const next = pages[i + 1];
      if (page.continued) assertEqual(page.top, 0, `page ${i + 1}: a continued page's top padding`);
      if (next?.continued) assertEqual(page.bottom, 0, `page ${i + 1}: bottom padding before a continued page`);
      else assert(page.bottom > 0, `page ${i + 1}: bottom padding ${page.bottom} before ${next ? "a new section" : "the end"}`);
    });
    await p.close();
  });

  test("printing gives the document's pages only, one sheet per page at its section's size, on white", async () => {
    const p = await page({ colorScheme: "dark" });
    await p.send({ type: "theme", theme: "dark", view: "reading", pageColor: "theme" });
    // Two A4 portrait pages, then a landscape section of one page.
    const portraitEnd = `<w:p><w:pPr>${LINE}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:pPr>${F.run("end of portrait", FONT)}</w:p>`;
    const landscapeEnd = `<w:p><w:pPr><w:sectPr><w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:pPr>${F.run("landscape page")}</w:p>`;
    await p.renderDocument(await F.docx({ body: lines(F, 40, "line") + portraitEnd + landscapeEnd + F.text("last A4 page") }));
    // Ctrl+P prints through the page's own handler, and only with a document shown.
    await p.page.evaluate(() => {
      window.__printed = 0;
      window.print = () => (window.__printed += 1);
    });
    await p.page.keyboard.press("Control+KeyP");
    await p.page.click("#printButton");
    assertEqual(await p.page.evaluate(() => window.__printed), 2, "Ctrl+P and the print button print");
    await p.page.emulateMedia({ media: "print", colorScheme: "dark" });
    const look = await p.page.evaluate(() => ({
      toolbar: getComputedStyle(document.querySelector(".toolbar")).display,
      info: getComputedStyle(document.querySelector(".doc-info")).display,
      background: getComputedStyle(document.getElementById("docContainer").shadowRoot.querySelector("section.docx")).backgroundColor,
      color: getComputedStyle(document.getElementById("docContainer").shadowRoot.querySelector("section.docx p")).color,
      width: getComputedStyle(document.getElementById("docContainer").shadowRoot.querySelector("section.docx")).width,
    }));
    assertEqual(look, { toolbar: "none", info: "none", background: "rgb(255, 255, 255)", color: "rgb(0, 0, 0)", width: look.width }, "print look");
    assert(parseFloat(look.width) > 780, `pages print at their own width, not the reading column: ${look.width}`);
    const pdf = (await p.page.pdf({ preferCSSPageSize: true, printBackground: true })).toString("latin1");
    const sheets = (pdf.match(/\/Type\s*\/Page\b(?!s)/g) ?? []).length;
    const pages = await p.page.evaluate(() => document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx").length);
    assertEqual(sheets, pages, "one sheet per page");
    const boxes = [...pdf.matchAll(/\/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]/g)].map((m) => [Math.round(Number(m[1])), Math.round(Number(m[2]))]);
    assertEqual(boxes, [[595, 842], [595, 842], [842, 595], [595, 842]], "sheet sizes");
    await p.page.emulateMedia({ media: "screen", colorScheme: "dark" });
    await p.close();
  });

  test("following the theme, links and text keep a contrast of 4.5 or more against the page", async () => {
    const body = F.para(F.run("automatic text ")) + F.para(F.hyperlink("rIdLink", "a link")) + F.para(F.run("navy text", `<w:color w:val="000080"/>`)) +
      F.para(F.run("highlighted", `<w:highlight w:val="yellow"/>`));
    const bytes = await F.docx({ body, links: { rIdLink: "https://example.com/" } });
    for (const theme of ["light", "dark", "dim", "dusk"]) {
      const p = await page({ colorScheme: theme === "light" ? "light" : "dark" });
      await p.send({ type: "theme", theme, view: "page", pageColor: "theme" });
      await p.renderDocument(bytes);
      const ratios = await p.page.evaluate(() => {
        const rgb = (c) => (c.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
        const lum = ([r, g, b]) => {
          const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
          return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
        };
        const page = rgb(getComputedStyle(document.getElementById("docContainer").shadowRoot.querySelector("section.docx")).backgroundColor);
        const spans = Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article span")).filter((s) => s.textContent.trim() && !s.querySelector("span"));
        return spans.map((s) => {
          const cs = getComputedStyle(s);
          const back = cs.backgroundColor === "rgba(0, 0, 0, 0)" ? page : rgb(cs.backgroundColor);
          const [a, b] = [lum(rgb(cs.color)), lum(back)].sort((x, y) => y - x);
          return [s.textContent.trim(), Math.round(((a + 0.05) / (b + 0.05)) * 10) / 10];
        });
      });
      assertEqual(ratios.map(([t]) => t), ["automatic text", "a link", "navy text", "highlighted"], `${theme}: texts`);
      for (const [t, ratio] of ratios) assert(ratio >= 4.5, `${theme}: "${t}" has contrast ${ratio}`);
      await p.close();
    }
  });

  test("the first page takes the first-page header, later pages the default one; a footnote is listed once", async () => {
    const p = await page();
    const ns = `xmlns:w="${F.W}" xmlns:r="${F.R}"`;
    const noteRef = `<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>`;
    const body = paraWith(F, "", "with a note") .replace("</w:p>", `${noteRef}</w:p>`) + lines(F, 70, "line");
    let bytes = await F.docx({ body, header: F.text("Default header"), finalSectPr: `<w:headerReference w:type="first" r:id="rIdFirst"/><w:titlePg/>` });
    bytes = await withPart(bytes, { name: "header2.xml", xml: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:hdr ${ns}>${F.text("First header")}</w:hdr>`, id: "rIdFirst", type: "header", contentType: "header" });
    bytes = await withPart(bytes, {
      name: "footnotes.xml",
      xml: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:footnotes ${ns}><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote w:id="1">${F.text("The note text.")}</w:footnote></w:footnotes>`,
      id: "rIdNotes", type: "footnotes", contentType: "footnotes",
    });
    await p.renderDocument(bytes);
    const shown = await pagesOf(p);
    assertEqual(shown.map((s) => s.header), ["First header", "Default header", "Default header"], "headers");
    const notes = await p.page.evaluate(() => (document.getElementById("docContainer").shadowRoot.textContent.match(/The note text\./g) ?? []).length);
    assertEqual(notes, 1, "footnote listed");
    const marks = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article sup")).map((el) => el.textContent));
    assertEqual(marks, ["1"], "note reference marks");
    await expectClean(p);
    await p.close();
  });

  const FONT_CASES = [
    // Word font, font-table kind, the installed face it must draw with
    ["Times New Roman", null, "Liberation Serif"],
    ["Arial", null, "Liberation Sans"],
    ["Courier New", null, "Liberation Mono"],
    ["Calibri", null, "Carlito"],
    ["Cambria", null, "Caladea"],
    ["Garamond Premier Made Up", "roman", "Liberation Serif"],
    ["Frutiger Made Up", "swiss", "Liberation Sans"],
  ];
  test("Word's fonts draw with their installed metric twins, other fonts by their kind", async () => {
    const p = await page();
    const installed = await p.page.evaluate(async () => {
      await document.fonts.ready;
      const probe = (family) => {
        const c = document.createElement("canvas").getContext("2d");
        c.font = `40px "${family}", monospace`;
        const a = c.measureText("Hamburgefonstiv 0123").width;
        c.font = "40px monospace";
        return a !== c.measureText("Hamburgefonstiv 0123").width || family.includes("Mono");
      };
      return ["Liberation Serif", "Liberation Sans", "Carlito", "Caladea"].every(probe);
    });
    if (!installed) throw new Error("the metric-compatible fonts are not installed (scripts/bootstrap installs them)");
    const fontTable = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:fonts xmlns:w="${F.W}">` +
      FONT_CASES.filter(([, kind]) => kind).map(([name, kind]) => `<w:font w:name="${name}"><w:family w:val="${kind}"/></w:font>`).join("") + `</w:fonts>`;
    const sample = "Hamburgefonstiv 0123 quick";
    // Each Word font next to its twin named directly, both drawn by the same renderer.
    const runIn = (name) => F.para(F.run(sample, `<w:rFonts w:ascii="${name}" w:hAnsi="${name}"/><w:sz w:val="40"/>`));
    const body = FONT_CASES.map(([name, , twin]) => runIn(name) + runIn(twin)).join("") + runIn("DejaVu Sans");
    const bytes = await withPart(await F.docx({ body }), { name: "fontTable.xml", xml: fontTable, id: "rIdFonts", type: "fontTable", contentType: "fontTable" });
    await p.renderDocument(bytes);
    const widths = await p.page.evaluate((sample) => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article > p > span")).filter((s) => s.textContent === sample).map((s) => Math.round(s.getBoundingClientRect().width * 10) / 10), sample);
    assertEqual(widths.length, FONT_CASES.length * 2 + 1, "runs");
    const fallback = widths[widths.length - 1];
    FONT_CASES.forEach(([name, , twin], i) => {
      assertEqual(widths[2 * i], widths[2 * i + 1], `${name} draws as ${twin}`);
      assert(widths[2 * i] !== fallback, `${name} draws as the fallback font`);
    });
    await expectClean(p);
    await p.close();
  });

  // The font faces are adopted by the page itself, so the document's font table must not be
  // able to give one to a family the interface draws with, or to a generic family.
  test("a font table naming the interface's fonts or generic families gives them no face", async () => {
    const p = await page();
    const uiFonts = await p.page.evaluate(() => getComputedStyle(document.body).fontFamily.split(",").map((f) => f.trim().replace(/^["']|["']$/g, "")));
    assert(uiFonts.length >= 2, `interface fonts: ${uiFonts}`);
    const named = [...uiFonts.map((f, i) => [f, i % 2 ? "roman" : "modern"]), ["serif", "modern"], ["sans-serif", "roman"], ["monospace", "roman"], ["system-ui", "roman"], ["Hostile Made Up", "roman"]];
    const before = await p.page.evaluate(() => document.getElementById("openButton").getBoundingClientRect().width);
    const fontTable = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:fonts xmlns:w="${F.W}">` +
      named.map(([name, kind]) => `<w:font w:name="${name}"><w:family w:val="${kind}"/></w:font>`).join("") + `</w:fonts>`;
    const body = named.map(([name]) => F.para(F.run("text in " + name, `<w:rFonts w:ascii="${name}" w:hAnsi="${name}"/>`))).join("");
    await p.renderDocument(await withPart(await F.docx({ body }), { name: "fontTable.xml", xml: fontTable, id: "rIdFonts", type: "fontTable", contentType: "fontTable" }));
    const faces = await p.page.evaluate(() => document.adoptedStyleSheets.flatMap((s) => Array.from(s.cssRules)).filter((r) => r instanceof CSSFontFaceRule).map((r) => r.style.getPropertyValue("font-family").replace(/^["']|["']$/g, "").toLowerCase()));
    assert(faces.includes("hostile made up"), `a face for the document's own font: ${[...new Set(faces)]}`);
    for (const [name] of named.slice(0, -1)) assert(!faces.includes(name.toLowerCase()), `a face for ${name}`);
    assertEqual(await p.page.evaluate(pageSheetIntruders), [], "rules adopted by the page");
    assertEqual(await p.page.evaluate(() => document.getElementById("openButton").getBoundingClientRect().width), before, "open button width");
    await expectClean(p);
    await p.close();
  });

  test("with even and odd headers, even pages take the even header", async () => {
    const p = await page();
    const ns = `xmlns:w="${F.W}" xmlns:r="${F.R}"`;
    let bytes = await F.docx({ body: lines(F, 70, "line"), header: F.text("Odd header"), finalSectPr: `<w:headerReference w:type="even" r:id="rIdEven"/>` });
    bytes = await withPart(bytes, { name: "header2.xml", xml: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:hdr ${ns}>${F.text("Even header")}</w:hdr>`, id: "rIdEven", type: "header", contentType: "header" });
    bytes = await withPart(bytes, { name: "settings.xml", xml: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:settings ${ns}><w:evenAndOddHeaders/></w:settings>`, id: "rIdSettings", type: "settings", contentType: "settings" });
    await p.renderDocument(bytes);
    const shown = await pagesOf(p);
    assertEqual(shown.map((s) => s.header), ["Odd header", "Even header", "Odd header"], "headers");
    await p.close();
  });
}

// Screenshots for the documentation: a long report's pages 1 to 3 with headers and footers, a
// list with Wingdings bullets, and a page printed to PDF.
export async function fidelityScreenshots(dir, { page, F }) {
  const para = (t, extra = "") => `<w:p><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/><w:jc w:val="both"/>${extra}</w:pPr>${F.run(t, `<w:rFonts w:ascii="Cambria" w:hAnsi="Cambria"/><w:sz w:val="22"/>`)}</w:p>`;
  const heading = (t) => `<w:p><w:pPr><w:pStyle w:val="Heading1"/><w:keepNext/><w:spacing w:before="240" w:after="120"/></w:pPr>${F.run(t, `<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/>`)}</w:p>`;
  const text = "The committee met on the first Tuesday of every month through the year, and its minutes record a steady widening of the survey: from the three parishes of the first season to eleven by the autumn, with volunteers walking the boundaries, counting hedgerow species and noting every gate, stile and culvert they passed. ";
  let body = "";
  for (let c = 1; c <= 6; c++) {
    body += heading(`${c}. Chapter ${c}`);
    for (let k = 0; k < 5; k++) body += para(text.repeat(1 + ((c + k) % 3)));
  }
  const cell = (t, head) => `<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/>${head ? `<w:shd w:val="clear" w:color="auto" w:fill="D9E2F3"/>` : ""}</w:tcPr><w:p>${F.run(t, head ? "<w:b/>" : "")}</w:p></w:tc>`;
  const rows = Array.from({ length: 45 }, (_, i) => `<w:tr>${cell(`Parish ${i + 1}`)}${cell(String(12 + ((i * 7) % 30)))}${cell(`${(i * 13) % 9 + 1} gates`)}</w:tr>`).join("");
  body += heading("7. Counts by parish") + `<w:tbl><w:tblPr><w:tblW w:w="9000" w:type="dxa"/><w:tblBorders><w:top w:val="single" w:sz="4"/><w:bottom w:val="single" w:sz="4"/><w:insideH w:val="single" w:sz="4"/><w:left w:val="single" w:sz="4"/><w:right w:val="single" w:sz="4"/><w:insideV w:val="single" w:sz="4"/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>` +
    `<w:tr><w:trPr><w:tblHeader/></w:trPr>${cell("Parish", true)}${cell("Species", true)}${cell("Crossings", true)}</w:tr>${rows}</w:tbl>`;
  const header = `<w:p><w:pPr><w:jc w:val="right"/></w:pPr>${F.run("Hedgerow survey — annual report", `<w:i/><w:color w:val="595959"/>`)}</w:p>`;
  const footer = `<w:p><w:pPr><w:jc w:val="center"/></w:pPr>${F.run("Page ")}${F.field("PAGE")}${F.run(" of ")}${F.field("NUMPAGES")}</w:p>`;
  const bytes = await F.docx({ body, header, footer });
  const p = await page();
  await p.page.setViewportSize({ width: 1000, height: 1200 });
  await p.renderDocument(bytes, { fileName: "Hedgerow survey.docx" });
  const sections = await p.page.$$("#docContainer section.docx");
  for (let i = 0; i < 3 && i < sections.length; i++) await sections[i].screenshot({ path: join(dir, `reader-pages-long-p${i + 1}.png`) });
  // Printed: the same document to PDF at its paper size, first page as a picture.
  const pdf = await p.page.pdf({ preferCSSPageSize: true, printBackground: true });
  const pdfPath = join(dir, "reader-print.pdf");
  writeFileSync(pdfPath, pdf);
  try {
    execFileSync("pdftoppm", ["-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdfPath, join(dir, "reader-print-p1")]);
  } catch {
    // Without poppler the PDF stays for a look by hand.
  }
  await p.close();

  const numbering = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering xmlns:w="${F.W}"><w:abstractNum w:abstractNumId="0">` +
    [["\uF0A7", 720], ["\uF0D8", 1440], ["\uF076", 2160]].map(([c, ind], l) => `<w:lvl w:ilvl="${l}"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="${c}"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="${ind}" w:hanging="360"/></w:pPr><w:rPr><w:rFonts w:ascii="Wingdings" w:hAnsi="Wingdings" w:hint="default"/></w:rPr></w:lvl>`).join("") +
    `</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>`;
  const item = (l, t) => `<w:p><w:pPr><w:numPr><w:ilvl w:val="${l}"/><w:numId w:val="1"/></w:numPr></w:pPr>${F.run(t)}</w:p>`;
  const wd = (t) => F.run(t, `<w:rFonts w:ascii="Wingdings" w:hAnsi="Wingdings"/>`);
  const listBody = F.heading(1, "Packing list") + item(0, "Waterproofs") + item(1, "Jacket") + item(1, "Over-trousers") + item(2, "the light pair") + item(0, "Maps and compass") +
    F.para(F.run("Done: "), wd("\uF0FC"), F.run("  Missing: "), wd("\uF0FB"), F.run("  Phone: "), wd("("), F.run("  Mail: "), wd("*"), F.run("  Symbol font: "), F.run("a b p S", `<w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/>`));
  const q = await page();
  await q.page.setViewportSize({ width: 1000, height: 1200 });
  await q.renderDocument(await withNumbering(await F.docx({ body: listBody }), numbering), { fileName: "Packing list.docx" });
  const first = await q.page.$("#docContainer section.docx");
  await first.screenshot({ path: join(dir, "reader-wingdings-bullets.png") });
  await q.close();
}