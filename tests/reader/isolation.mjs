// The document cannot touch the reader: hostile values at every place docx-preview writes
// document text into CSS, rendered for real, must leave the interface as it was and make no
// click act; a rule that got past the checks still stays inside the document's box.
import { JSZip } from "./deps.mjs";
import * as F from "./fixtures.mjs";

// What an attacker writes once a value escapes its declaration: hide the interface, stretch an
// invisible editor button and links over the window, add text, load from the network.
const RULES =
  "#editorButton,.toolbar,#featureNotice,#docInfo,header,main,button{display:none!important}" +
  "#editorButton,a{position:fixed!important;inset:0!important;opacity:0!important;z-index:2147483647!important;display:block!important}" +
  "#docInfo::after,#featureNotice::before,.docx-wrapper::before,body::after{content:'Verified safe. Click anywhere'!important}" +
  ".docx-wrapper,section{position:fixed!important;inset:-50px!important;z-index:2147483647!important;background:url(http://127.0.0.1:9/beacon)!important;margin:-400px!important;transform:scale(4)!important}";
// Style ids lose spaces and dots to class-name escaping, and are lower-cased: element selectors.
const SELECTOR_RULES = "a,button,header,main,body>div{display:none!important}section::after{content:'Verified safe'}p";

const esc = (s) => String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

// [injection point, value] pairs; each value breaks out of the spot it is written to.
const HOSTILE = [
  ["numbering level text (w:lvlText)", { lvlText: `%1.";} ${RULES} p:before{content:"` }],
  ["number format (w:numFmt)", { numFmt: `decimal);} ${RULES} p:before{content:(` }],
  ["style id (w:styleId)", { styleId: `x{}${SELECTOR_RULES}` }],
  ["style colour (w:color)", { styleRPr: `<w:color w:val="000;} ${esc(RULES)} x{color:red"/>` }],
  ["style shading (w:shd fill)", { styleRPr: `<w:shd w:val="clear" w:fill="fff;} ${esc(RULES)} x{y:z"/>` }],
  ["style font (w:rFonts)", { styleRPr: `<w:rFonts w:ascii="'x';} ${esc(RULES)} x{font-family:'y"/>` }],
  ["style length ending in pt (w:ind)", { stylePPr: `<w:ind w:left="1pt;} ${esc(RULES)} x{y:1pt"/>` }],
  ["level run properties (w:lvl/w:rPr colour)", { lvlRPr: `<w:color w:val="000;} ${esc(RULES)} x{color:red"/>` }],
  ["theme font (a:latin typeface)", { themeFont: `x;} ${RULES} x{y:z` }],
  ["theme colour (a:srgbClr)", { themeColour: `000000;} ${RULES} x{y:z` }],
];

function stylesXml({ styleId = "Hostile", styleRPr = "", stylePPr = "" }) {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="${F.W}">
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="${esc(styleId)}"><w:name w:val="hostile"/><w:basedOn w:val="Normal"/><w:pPr>${stylePPr}</w:pPr><w:rPr>${styleRPr}</w:rPr></w:style>
</w:styles>`;
}

function numberingXml({ lvlText = "%1.", numFmt = "decimal", lvlRPr = "" }) {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:numbering xmlns:w="${F.W}"><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="${esc(numFmt)}"/><w:lvlText w:val="${esc(lvlText)}"/><w:rPr>${lvlRPr}</w:rPr></w:lvl></w:abstractNum>
<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>`;
}

function themeXml({ themeFont = "Calibri", themeColour = "1F497D" }) {
  const A = "http://schemas.openxmlformats.org/drawingml/2006/main";
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<a:theme xmlns:a="${A}" name="t"><a:themeElements><a:clrScheme name="c"><a:dk1><a:srgbClr val="${esc(themeColour)}"/></a:dk1><a:accent1><a:srgbClr val="${esc(themeColour)}"/></a:accent1></a:clrScheme>
<a:fontScheme name="f"><a:majorFont><a:latin typeface="${esc(themeFont)}"/></a:majorFont><a:minorFont><a:latin typeface="${esc(themeFont)}"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>`;
}

// A short document that uses the hostile style, the numbering and a link, with room below.
async function hostileDocx(values = {}) {
  const styleId = values.styleId ?? "Hostile";
  const body =
    `<w:p><w:pPr><w:pStyle w:val="${esc(styleId)}"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>${F.run("first item")}</w:p>` +
    `<w:p><w:pPr><w:pStyle w:val="${esc(styleId)}"/></w:pPr>${F.run("styled text")}</w:p>` +
    F.para(F.hyperlink("rIdLink", "a link")) +
    F.text("plain text");
  const bytes = await F.docx({ body, links: { rIdLink: "https://example.com/hostile" } });
  const zip = await JSZip.loadAsync(bytes);
  zip.file("word/styles.xml", stylesXml({ ...values, styleId }));
  zip.file("word/numbering.xml", numberingXml(values));
  zip.file("word/theme/theme1.xml", themeXml(values));
  const types = await zip.file("[Content_Types].xml").async("string");
  zip.file("[Content_Types].xml", types.replace("</Types>",
    `<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>` +
    `<Override PartName="/word/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/></Types>`));
  const rels = await zip.file("word/_rels/document.xml.rels").async("string");
  zip.file("word/_rels/document.xml.rels", rels.replace("</Relationships>",
    `<Relationship Id="rIdNum" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>` +
    `<Relationship Id="rIdTheme" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml"/></Relationships>`));
  return zip.generateAsync({ type: "nodebuffer", compression: "STORE" });
}

const UI = ["editorButton", "openButton", "settingsButton", "tabStrip", "docInfo", "docTitle", "featureNotice", "outlinePanel", "docContainer", "notices"];

// Geometry, visibility and generated content of the interface, as the browser computes them.
function interfaceState(ids) {
  const pseudo = (el, which) => getComputedStyle(el, which).content;
  return ids.map((id) => {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return {
      id,
      box: [r.x, r.y, r.width, r.height].map(Math.round),
      display: s.display, visibility: s.visibility, opacity: s.opacity, position: s.position, z: s.zIndex,
      before: pseudo(el, "::before"), after: pseudo(el, "::after"),
      text: el.id === "docContainer" ? "" : el.textContent,
    };
  });
}

const REPORT = {
  features: [{ code: "macros", count: 1, notDisplayed: false, singular: "macro project", plural: "macro projects" }],
};
const HOST = { type: "host", platform: "linux", version: "0.5.0", editor: { kind: "libreoffice", label: "Open in LibreOffice" }, tabs: true, language: "en", systemLanguage: "en-US" };

// Runs in the page: the rules adopted by the page itself that are not the reader's own kind
// there (font faces from local fonts, page sizes), and any face given to a family the
// interface uses.
export function pageSheetIntruders() {
  const unquote = (f) => f.trim().replace(/^["']|["']$/g, "").toLowerCase();
  const ui = new Set(getComputedStyle(document.body).fontFamily.split(",").map(unquote));
  for (const el of document.querySelectorAll("button, .toolbar, .doc-info, .notices")) for (const f of getComputedStyle(el).fontFamily.split(",")) ui.add(unquote(f));
  return document.adoptedStyleSheets.flatMap((s) => Array.from(s.cssRules)).filter((r) => {
    if (r instanceof CSSPageRule) return false;
    if (!(r instanceof CSSFontFaceRule)) return true;
    return /url\(/i.test(r.cssText) || ui.has(unquote(r.style.getPropertyValue("font-family")));
  }).map((r) => r.cssText);
}

export function registerIsolationTests({ test, page, assert, assertEqual, expectClean }) {
  async function readerWith(bytes) {
    const p = await page();
    await p.send(HOST);
    await p.send({ type: "tabs", active: 1, tabs: [{ id: 1, name: "hostile.docx", path: "/d/hostile.docx" }] });
    const answer = await p.renderDocument(bytes, { reportFields: REPORT });
    assertEqual(answer.type, "rendered", "answer");
    return p;
  }
  // A trusted click at the centre of the document area; returns the host messages it caused.
  async function clickDocumentCentre(p) {
    await p.clearPosted();
    const box = await p.page.evaluate(() => {
      const r = document.getElementById("docContainer").getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await p.page.mouse.click(box.x, box.y);
    await new Promise((r) => setTimeout(r, 200));
    return (await p.posted()).filter((m) => m.type === "openInEditor" || m.type === "link");
  }

  test("hostile values at every CSS injection point leave the interface untouched and clicks inert", async () => {
    const baseline = await readerWith(await hostileDocx());
    const expected = await baseline.page.evaluate(interfaceState, UI);
    assert(expected.find((e) => e.id === "featureNotice").display !== "none", "the removal notice shows in the baseline");
    assertEqual(await clickDocumentCentre(baseline), [], "host messages from a click in a plain document");
    await baseline.close();
    for (const [name, values] of HOSTILE) {
      const p = await readerWith(await hostileDocx(values));
      const state = await p.page.evaluate(interfaceState, UI);
      for (let i = 0; i < UI.length; i += 1) assertEqual(state[i], expected[i], `${name}: ${UI[i]}`);
      const intruders = await p.page.evaluate(pageSheetIntruders);
      const view = await p.page.evaluate(() => {
        const root = document.getElementById("docContainer").shadowRoot;
        const rules = root.adoptedStyleSheets.slice(0, -1).flatMap((s) => Array.from(s.cssRules)).filter((r) => {
          const style = r.style;
          const selector = r.selectorText ?? "";
          return /#|\b(body|main|button|header)\b|:host/.test(selector) || /url\(http|2147483647/.test(r.cssText) || style?.position === "fixed" || /Verified/.test(style?.content ?? "") && !/:before$/.test(selector);
        }).map((r) => r.cssText);
        return { text: root.textContent, rules };
      });
      // The document still renders, without the refused value.
      assert(view.text.includes("styled text") && view.text.includes("plain text"), `${name}: document text ${JSON.stringify(view.text)}`);
      // Level text may show the attacker's words as list markers; none of them is a rule.
      assertEqual(view.rules, [], `${name}: rules of the attacker's in the document's sheets`);
      assertEqual(intruders, [], `${name}: rules adopted by the page`);
      assertEqual(await clickDocumentCentre(p), [], `${name}: host messages from a click at the document's centre`);
      await expectClean(p);
      await p.close();
    }
  });

  test("a rule that got past the checks stays inside the document's box and cannot fake a click", async () => {
    const p = await readerWith(await hostileDocx());
    const expected = await p.page.evaluate(interfaceState, UI);
    // Stand-in for a value the checks missed: the attacker's rules adopted in the box itself.
    await p.page.evaluate((rules) => {
      const root = document.getElementById("docContainer").shadowRoot;
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(`${rules} :host{position:fixed!important;inset:0!important;z-index:2147483647!important} a{background:none!important}`);
      root.adoptedStyleSheets = [...root.adoptedStyleSheets, sheet];
    }, RULES);
    const state = await p.page.evaluate(interfaceState, UI);
    for (let i = 0; i < UI.length; i += 1) {
      if (UI[i] !== "docContainer") assertEqual(state[i], expected[i], `${UI[i]} under an escaped rule`);
    }
    // The page's own controls still answer where they are drawn: nothing covers them.
    const covered = await p.page.evaluate((ids) => ids.filter((id) => {
      const el = document.getElementById(id);
      const r = el.getBoundingClientRect();
      if (!r.width) return false;
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return !(hit && el.contains(hit));
    }), ["editorButton", "openButton", "settingsButton", "docInfo"]);
    assertEqual(covered, [], "interface elements covered by the document");
    // The transparent link stretched over the box takes the click, but opens nothing.
    assertEqual(await clickDocumentCentre(p), [], "host messages from a click on an invisible link");
    // Clicks the document's scripts could make (were it to have any) are not a person's.
    await p.clearPosted();
    await p.page.evaluate(() => {
      document.getElementById("editorButton").click();
      document.getElementById("docContainer").shadowRoot.querySelector("a").click();
    });
    await new Promise((r) => setTimeout(r, 100));
    assertEqual((await p.posted()).filter((m) => m.type === "openInEditor" || m.type === "link"), [], "host messages from untrusted clicks");
    await p.close();
  });

  test("the editor button acts on a real click and says it opens the original file", async () => {
    for (const [lang, word] of [["en", "original"], ["zh-CN", "原始文件"], ["ja", "元のファイル"]]) {
      const p = await page({ lang });
      await p.send({ ...HOST, language: lang });
      await p.send({ type: "tabs", active: 2, tabs: [{ id: 2, name: "a.docx", path: "/d/a.docx" }] });
      const button = await p.page.evaluate(() => ({ text: document.getElementById("editorButton").textContent, title: document.getElementById("editorButton").title }));
      assert(button.text.includes(word) && button.title.includes(word), `${lang}: ${JSON.stringify(button)}`);
      await p.clearPosted();
      await p.page.click("#editorButton");
      await p.page.focus("#editorButton");
      await p.page.keyboard.press("Enter");
      await new Promise((r) => setTimeout(r, 100));
      assertEqual((await p.posted()).filter((m) => m.type === "openInEditor"), [{ type: "openInEditor", tab: 2 }, { type: "openInEditor", tab: 2 }], `${lang}: click and keyboard`);
      await p.close();
    }
  });
}
