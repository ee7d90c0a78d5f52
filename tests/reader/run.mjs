// Page tests: the bundled reader in real headless Chromium, driven with host messages.
// Usage: node run.mjs <assets dir> [--screenshots <dir>]
import { mkdtempSync, rmSync, existsSync, readFileSync, readdirSync, statSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { HostServer, launchBrowser, ReaderPage } from "./harness.mjs";
import * as F from "./fixtures.mjs";
import { registerIsolationTests, pageSheetIntruders } from "./isolation.mjs";
import { registerFidelityTests, fidelityScreenshots } from "./fidelity_tests.mjs";
import { registerXmlDocumentTests } from "./xml_document_tests.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..");
const assetsDir = resolve(process.argv[2] ?? join(repo, "build", "assets"));
const shotsAt = process.argv.indexOf("--screenshots");
const screenshotDir = shotsAt > 0 ? resolve(process.argv[shotsAt + 1]) : null;
const only = process.env.READER_TEST_FILTER ?? "";

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
class Skip extends Error {}
const skip = (why) => {
  throw new Skip(why);
};

function assert(condition, message) {
  if (!condition) throw new Error(message);
}
function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

let server;
let context;
async function page(options) {
  const p = new ReaderPage(context, server);
  await p.open(options);
  return p;
}
async function expectClean(p) {
  const csp = await p.csp();
  assertEqual(csp.count, 0, `content-security-policy violations (${csp.details.join("; ")})`);
  assertEqual(p.offOrigin, [], "requests that left the reader's origin");
  const probe = await p.probe();
  assertEqual(probe.offOrigin, 0, "off-origin resource entries");
}
const text = (p, selector) => p.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const isVisible = (p, selector) => p.page.evaluate((s) => {
  const el = document.querySelector(s);
  return !!el && !el.closest("[hidden]") && el.getClientRects().length > 0;
}, selector);

// ---------------------------------------------------------------- start-up and language

test("posts ready first, once it listens, with the page in English by default", async () => {
  const p = await page();
  const posted = await p.posted();
  assertEqual(posted[0], { type: "ready" }, "first message");
  assertEqual(posted.length, 1, "messages before any host message");
  const probe = await p.probe();
  assertEqual([probe.lang, probe.open, probe.state], ["en", "Open", "idle"], "lang, open button, state");
  await expectClean(p);
  await p.close();
});

const LANGS = [
  ["en", "en", "Open"],
  ["zh-CN", "zh-CN", "打开"],
  ["ja", "ja", "開く"],
  ["zh-cn", "zh-CN", "打开"],
  ["fr", "en", "Open"],
  ["", "en", "Open"],
];
test("the ?lang= query sets the page language and the Open button's text", async () => {
  for (const [query, lang, open] of LANGS) {
    const p = await page({ lang: query });
    const probe = await p.probe();
    assertEqual([probe.lang, probe.open], [lang, open], `lang=${query}`);
    await p.close();
  }
});

test("a rendered fixture satisfies the host's smoke probe in every language", async () => {
  const bytes = await F.docx({ body: F.heading(1, "Smoke") + F.para(F.run("x "), F.equation(0, F.omath(F.mr("a+b")))) });
  for (const [lang, open] of [["en", "Open"], ["zh-CN", "打开"], ["ja", "開く"]]) {
    const p = await page({ lang });
    const answer = await p.renderDocument(bytes);
    const probe = await p.probe();
    assertEqual([answer.type, probe.state, probe.lang, probe.open, probe.offOrigin, probe.csp], ["rendered", "ready", lang, open, 0, 0], lang);
    assert(probe.pages >= 1 && probe.text >= 1, `${lang}: pages ${probe.pages}, text ${probe.text}`);
    await p.close();
  }
});

test("translations are complete in zh-CN and ja, with the same placeholders as English", async () => {
  const load = (l) => JSON.parse(readFileSync(join(repo, "assets", "i18n", `${l}.json`), "utf8"));
  const en = load("en");
  for (const lang of ["zh-CN", "ja"]) {
    const other = load(lang);
    const missing = Object.keys(en).filter((k) => typeof other[k] !== "string" || other[k].trim() === "");
    assertEqual(missing, [], `keys missing in ${lang}`);
    const extra = Object.keys(other).filter((k) => !(k in en));
    assertEqual(extra, [], `keys in ${lang} that English lacks`);
    const params = (s) => (s.match(/\{\w+\}/g) ?? []).sort();
    const mismatched = Object.keys(en).filter((k) => JSON.stringify(params(en[k])) !== JSON.stringify(params(other[k])));
    assertEqual(mismatched, [], `placeholders differ in ${lang}`);
  }
  // Every key the markup asks for exists.
  const html = readFileSync(join(repo, "assets", "reader.html"), "utf8");
  const used = [...html.matchAll(/data-i18n(?:-label|-title)?="([^"]+)"/g)].map((m) => m[1]);
  assertEqual(used.filter((k) => !(k in en)), [], "markup keys without a text");
});

test("no English text is left on the start, fallback and document views in zh-CN and ja", async () => {
  for (const lang of ["zh-CN", "ja"]) {
    const p = await page({ lang });
    const english = (text) => text.replace(/Tarnleaf|Word|docx|DTD|XML|RTF|OpenDocument|\.odt|\.doc|test\.docx|SmartArt|ActiveX|DDE|Ctrl|F5/g, "").match(/[A-Za-z]{4,}/g);
    await p.send({ type: "empty", recent: [] });
    assertEqual(english(await p.page.evaluate(() => document.body.innerText)), null, `${lang} start view`);
    for (const kind of ["legacy-doc", "encrypted-ooxml", "rtf", "odt"]) {
      await p.send({ type: "fallback", tab: 1, generation: 1, fileName: "f", displayPath: "/f", report: F.report({ kind }) });
      assertEqual(english(await p.page.evaluate(() => document.body.innerText)), null, `${lang} fallback ${kind}`);
    }
    const features = [{ code: "chart", count: 2, notDisplayed: true, singular: "chart", plural: "charts" }, { code: "macros", count: 1, notDisplayed: false, singular: "macro project", plural: "macro projects" }];
    await p.renderDocument(await F.docx({ body: F.text("") }), { reportFields: { features } });
    assertEqual(english(await p.page.evaluate(() => document.body.innerText)), null, `${lang} document view`);
    await p.close();
  }
});

const POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; font-src 'self' blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-src 'none'";
test("the bundle holds only servable files and the page carries the content policy", async () => {
  const bad = [];
  const walk = (dir, rel) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const relPath = rel ? `${rel}/${name}` : name;
      if (statSync(path).isDirectory()) {
        walk(path, relPath);
        continue;
      }
      const servable = /^[A-Za-z0-9._-]+$/.test(name) && [".html", ".css", ".js", ".mjs", ".json", ".woff2", ".woff", ".ttf", ".svg", ".png"].some((x) => name.endsWith(x) && name.length > x.length) && statSync(path).size <= 64 * 1024 * 1024;
      if (!servable) bad.push(relPath);
    }
  };
  walk(assetsDir, "");
  assertEqual(bad, [], "files the host would not serve");
  const p = await page();
  const policy = await p.page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content);
  assertEqual(policy, POLICY, "content policy");
  // The policy is in force: an inline style element is refused and counted.
  await p.page.evaluate(() => {
    const probe = document.createElement("style");
    probe.textContent = "body { color: red }";
    document.head.append(probe);
  });
  await new Promise((r) => setTimeout(r, 100));
  assertEqual((await p.csp()).count, 1, "violations after an inline style element");
  await p.close();
});

// ---------------------------------------------------------------- rendering contract

const PAGE_CASES = [
  ["one page", F.text("alone"), 1],
  ["explicit page break", F.para(F.run("a"), F.pageBreak(), F.run("b")), 2],
  // Another program's recorded break is not a page of ours: two short lines fit on one page.
  ["Word's recorded page break", F.text("a") + F.para(F.run("b"), F.renderedBreak()), 1],
  ["section break", F.sectionEnd("first") + F.text("second"), 2],
  ["recorded break right after a hard break", F.para(F.run("a"), F.pageBreak()) + F.para(F.renderedBreak()), 2],
  ["recorded break opening a new section", F.sectionEnd("a") + F.para(F.renderedBreak()), 2],
  ["continuous section", F.sectionEnd("a", `<w:type w:val="continuous"/>`) + F.text("b"), 1],
  ["page break before", F.text("a") + `<w:p><w:pPr><w:pageBreakBefore/></w:pPr>${F.run("b")}</w:p>`, 2],
  ["two breaks and a section", F.para(F.run("a"), F.pageBreak(), F.run("b"), F.pageBreak(), F.run("c")) + F.sectionEnd("d") + F.text("e"), 4],
];
test("rendered reports tab, generation, pages and ms; the root carries state and page count", async () => {
  const p = await page();
  let generation = 0;
  for (const [name, body, pages] of PAGE_CASES) {
    generation += 1;
    const answer = await p.renderDocument(await F.docx({ body }), { tab: 3, generation });
    assertEqual([answer.type, answer.tab, answer.generation, answer.pages], ["rendered", 3, generation, pages], name);
    assert(Number.isInteger(answer.ms) && answer.ms >= 0, `${name}: ms is ${answer.ms}`);
    const probe = await p.probe();
    assertEqual([probe.state, probe.pages], ["ready", pages], `${name}: probe`);
    assertEqual(await p.page.evaluate(() => document.documentElement.dataset.pages), String(pages), `${name}: data-pages`);
  }
  await expectClean(p);
  await p.close();
});

const FAIL_CASES = [
  ["package URL answers 404", async (p) => ({ packageUrl: `${server.origin}/pkg/7/9/document.docx` })],
  ["bytes are not a ZIP", async (p) => ({ packageUrl: server.offer(7, 9, Buffer.from("not a zip at all")) })],
  ["no package URL", async (p) => ({ packageUrl: undefined })],
  ["package URL on another origin", async (p) => ({ packageUrl: "https://example.invalid/pkg/7/9/document.docx" })],
];
test("a package that cannot be fetched or read gives renderFailed and the failed state", async () => {
  for (const [name, make] of FAIL_CASES) {
    const p = await page();
    const { packageUrl } = await make(p);
    await p.send({ type: "document", tab: 7, generation: 9, fileName: "x.docx", displayPath: "/x.docx", packageUrl, report: F.report() });
    const answer = await p.waitPosted((m) => m.type === "renderFailed" || m.type === "rendered");
    assertEqual([answer.type, answer.tab, answer.generation], ["renderFailed", 7, 9], name);
    assert(typeof answer.message === "string" && answer.message.length > 0, `${name}: message`);
    assertEqual(await p.page.evaluate(() => document.documentElement.dataset.renderState), "failed", `${name}: state`);
    assertEqual(p.offOrigin, [], `${name}: off-origin requests`);
    await p.close();
  }
});

test("a slow older document never replaces the newer one", async () => {
  const p = await page();
  const slow = await F.docx({ body: F.text("OLD DOCUMENT") });
  const fast = await F.docx({ body: F.text("NEW DOCUMENT") });
  const oldUrl = server.offer(1, 1, slow, 1200);
  await p.send({ type: "document", tab: 1, generation: 1, fileName: "a.docx", displayPath: "/a.docx", packageUrl: oldUrl, report: F.report() });
  await new Promise((r) => setTimeout(r, 100));
  const answer = await p.renderDocument(fast, { tab: 1, generation: 2 });
  assertEqual(answer.type, "rendered", "newer document");
  await new Promise((r) => setTimeout(r, 1700));
  const shown = await p.page.evaluate(() => document.getElementById("docContainer").shadowRoot.textContent);
  assert(shown.includes("NEW DOCUMENT") && !shown.includes("OLD DOCUMENT"), `shown: ${shown}`);
  const about = (await p.posted()).filter((m) => m.type === "rendered" || m.type === "renderFailed");
  assertEqual(about.map((m) => m.generation), [2], "render answers");
  await p.close();
});

test("a fallback or empty view that arrives during a render wins over it", async () => {
  for (const later of [{ type: "empty", recent: [] }, { type: "fallback", tab: 1, generation: 2, fileName: "a.doc", displayPath: "/a.doc", report: F.report({ kind: "legacy-doc" }) }]) {
    const p = await page();
    const url = server.offer(1, 1, await F.docx({ body: F.text("LATE") }), 800);
    await p.send({ type: "document", tab: 1, generation: 1, fileName: "a.docx", displayPath: "/a.docx", packageUrl: url, report: F.report() });
    await new Promise((r) => setTimeout(r, 100));
    await p.send(later);
    await new Promise((r) => setTimeout(r, 1200));
    const state = await p.page.evaluate(() => ({ doc: document.getElementById("documentView").hidden, text: document.getElementById("docContainer").shadowRoot.textContent, render: document.documentElement.dataset.renderState }));
    assert(state.doc && !state.text.includes("LATE"), `${later.type}: the late document was shown`);
    assert(state.render !== "ready", `${later.type}: render state ${state.render}`);
    assertEqual((await p.posted()).filter((m) => m.type === "rendered").length, 0, `${later.type}: rendered messages`);
    await p.close();
  }
});

// ---------------------------------------------------------------- long documents

// Body text of n short paragraphs, each naming its number.
const manyParagraphs = (label, n) => Array.from({ length: n }, (_, i) => F.text(`${label} ${i} lorem ipsum dolor sit amet consectetur`)).join("");
const sendDocument = (p, bytes, tab, generation) =>
  p.send({ type: "document", tab, generation, fileName: "long.docx", displayPath: "/long.docx", packageUrl: server.offer(tab, generation, bytes), report: F.report() });
// Resolves once the page has nothing left to run; false when it stayed busy for 20 s. A frame is
// asked for first: a headless page that has nothing to draw may get no idle period until one is.
const pageIdle = (p) => p.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestIdleCallback((d) => resolve(!d.didTimeout), { timeout: 20000 }))));
const stageMarks = (p, name) => p.page.evaluate((n) => performance.getEntriesByName(`tarnleaf:${n}`).length, name);

test("a long document posts firstPage before rendered, and rendered carries both times", async () => {
  const p = await page();
  // The browser writes a warning for every layout it is made to do inside a hidden subtree.
  const warnings = [];
  const onConsole = (m) => warnings.push(m.text());
  p.page.on("console", onConsole);
  await sendDocument(p, await F.docx({ body: manyParagraphs("LONG", 1500) }), 2, 5);
  const done = await p.waitPosted((m) => m.type === "rendered" || m.type === "renderFailed", 90000);
  p.page.off("console", onConsole);
  assertEqual(warnings.length, 0, `console messages while rendering, the first: ${warnings[0]}`);
  const posted = (await p.posted()).filter((m) => m.type !== "ready");
  assertEqual(posted.map((m) => m.type), ["firstPage", "rendered"], "messages");
  const [first] = posted;
  assertEqual([first.tab, first.generation, done.tab, done.generation], [2, 5, 2, 5], "tab and generation");
  assert(done.pages > 10, `pages: ${done.pages}`);
  assertEqual(done.firstPageMs, first.ms, "firstPageMs");
  assert(Number.isInteger(first.ms) && first.ms < done.ms, `first page at ${first.ms} ms, all at ${done.ms} ms`);
  assertEqual((await p.probe()).pages, done.pages, "pages shown");
  await expectClean(p);
  await p.close();
});

// Finished pages are laid out only near the view; out of it they must still take their paper's
// height, or the scroll bar and every jump to a heading would be wrong.
test("out of view, a long document's pages keep their paper height and are drawn once scrolled to", async () => {
  const p = await page();
  await sendDocument(p, await F.docx({ body: manyParagraphs("LONG", 1500) }), 1, 1);
  const done = await p.waitPosted((m) => m.type === "rendered" || m.type === "renderFailed", 90000);
  assertEqual(done.type, "rendered", "answer");
  const state = () =>
    p.page.evaluate(() => {
      const box = document.getElementById("docContainer");
      const pages = Array.from(box.shadowRoot.querySelectorAll("section.docx"));
      const last = pages[pages.length - 1];
      return {
        scrollHeight: box.scrollHeight,
        heights: pages.map((s) => Math.round(s.getBoundingClientRect().height)),
        paper: pages.map((s) => Math.round(parseFloat(getComputedStyle(s).minHeight))),
        lastDrawn: last.querySelector("p").checkVisibility({ contentVisibilityAuto: true }),
      };
    });
  const before = await state();
  assert(before.heights.length > 10, `pages: ${before.heights.length}`);
  assertEqual(before.heights, before.paper, "page heights out of view");
  assert(!before.lastDrawn, "the last page was laid out while far out of view");
  await p.page.evaluate(async () => {
    const box = document.getElementById("docContainer");
    for (let y = 0; y <= box.scrollHeight; y += box.clientHeight) {
      box.scrollTop = y;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
  });
  const after = await state();
  assert(after.lastDrawn, "the last page is not drawn once scrolled to");
  assertEqual([after.scrollHeight, after.heights], [before.scrollHeight, before.heights], "scroll height and page heights after scrolling through");
  await expectClean(p);
  await p.close();
});

// The first page a long document shows ahead of the rest is the page the whole render ends with:
// styles, header with its page fields, picture, equation, and the margins of its first section, which
// ends pages later.
test("the first page shown ahead of a long document is its final first page", async () => {
  const p = await page();
  const headerRef = `<w:headerReference w:type="default" r:id="rIdHeader"/>`;
  const body =
    F.heading(1, "Opening") +
    F.para(F.run("Picture "), F.image("rIdImg")) +
    F.para(F.run("Energy "), F.equation(0, F.omath(F.mr("E=m"), sup("c", "2")))) +
    F.para(F.run("This is page "), F.field("PAGE")) +
    manyParagraphs("FIRST", 300) +
    F.sectionEnd("end of the first section", headerRef) +
    manyParagraphs("LONG", 1500);
  const header = F.para(F.run("Page "), F.field("PAGE"), F.run(" of "), F.field("NUMPAGES"));
  // What the box holds when the page tells the host that the first page is there.
  await p.page.evaluate(() => {
    const webview = window.chrome.webview;
    const post = webview.postMessage;
    webview.postMessage = (message) => {
      if (message?.type === "firstPage") {
        const first = document.getElementById("docContainer").shadowRoot.querySelector("section.docx");
        window.__firstShown = first ? { page: first.cloneNode(true), drawn: !first.closest(".tl-behind") && first.getClientRects().length > 0 } : null;
      }
      return post.call(webview, message);
    };
  });
  await sendDocument(p, await F.docx({ body, header, withImage: true }), 1, 1);
  const done = await p.waitPosted((m) => m.type === "rendered" || m.type === "renderFailed", 90000);
  assertEqual(done.type, "rendered", "answer");
  assertEqual(await stageMarks(p, "preview-built"), 1, "first pages rendered ahead");
  const compared = await p.page.evaluate(() => {
    const shown = window.__firstShown;
    const final = document.getElementById("docContainer").shadowRoot.querySelector("section.docx").cloneNode(true);
    const headers = [shown.page, final].map((s) => s.querySelector("header")?.textContent.trim());
    // Pictures load from each render's own blob URLs (their attributes set in whichever order
    // they arrive), a count is left blank until the whole is paginated, and the final pages are
    // named for printing. Apart from those, the two are the same.
    const blank = new Set(Array.from(shown.page.querySelectorAll("span.tl-page-field"), (f) => (f.textContent === "" ? f.dataset.field : null)));
    for (const f of final.querySelectorAll("span.tl-page-field")) if (blank.has(f.dataset.field)) f.textContent = "";
    final.classList.remove(...Array.from(final.classList).filter((c) => c.startsWith("tl-paper-")));
    const html = (n) => {
      if (n.nodeType === Node.TEXT_NODE) return n.data;
      if (n.nodeType !== Node.ELEMENT_NODE) return "";
      const attributes = Array.from(n.attributes, (a) => ` ${a.name}="${a.value.startsWith("blob:") ? "blob:" : a.value}"`).sort();
      return `<${n.localName}${attributes.join("")}>${Array.from(n.childNodes, html).join("")}</${n.localName}>`;
    };
    return { drawn: shown.drawn, headers, same: html(shown.page) === html(final), images: [shown.page, final].map((s) => s.querySelectorAll("img[src^='blob:']").length), maths: [shown.page, final].map((s) => s.querySelectorAll("math").length) };
  });
  assert(compared.drawn, "the first page was on screen when the host was told");
  assertEqual(compared.headers, ["Page 1 of", `Page 1 of ${done.pages}`], "headers of the first page shown and of the final one");
  assertEqual([compared.images, compared.maths], [[1, 1], [1, 1]], "pictures and equations on both");
  assert(compared.same, "the first page shown differs from the final first page");
  await expectClean(p);
  await p.close();
});

test("a newer document during a long render wins and the older render stops at once", async () => {
  const p = await page();
  await sendDocument(p, await F.docx({ body: manyParagraphs("OLD", 20000) }), 1, 1);
  await p.waitPosted((m) => m.type === "firstPage" && m.generation === 1, 60000);
  const answer = await p.renderDocument(await F.docx({ body: F.text("NEW DOCUMENT") }), { tab: 1, generation: 2 });
  assertEqual([answer.type, answer.generation], ["rendered", 2], "newer document");
  assert(await pageIdle(p), "the page stayed busy after the newer document rendered");
  // Had the old render gone on, it would have finished its build (and posted) before the page idled.
  assertEqual(await stageMarks(p, "built"), 1, "renders that built their whole document");
  const about = (await p.posted()).filter((m) => m.type === "rendered" || m.type === "renderFailed");
  assertEqual(about.map((m) => m.generation), [2], "render answers");
  const shown = await p.page.evaluate(() => document.getElementById("docContainer").shadowRoot.textContent);
  assert(shown.includes("NEW DOCUMENT") && !shown.includes("OLD"), "the newer document is shown alone");
  await p.close();
});

test("a tab switch is handled while a long document is still rendering", async () => {
  const p = await page();
  await p.send({ type: "tabs", active: 1, tabs: [{ id: 1, name: "long.docx", path: "/d/long.docx" }, { id: 2, name: "b.docx", path: "/d/b.docx" }] });
  // Where the other tab is, found before the render starts: what is timed is the click alone,
  // not the round trips a locator's checks would add.
  const at = await p.page.evaluate(() => {
    const r = document.querySelector("#tabStrip .tab[data-id='2'] .tab-button").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await sendDocument(p, await F.docx({ body: manyParagraphs("LONG", 20000) }), 1, 1);
  await p.waitPosted((m) => m.type === "firstPage", 60000);
  await p.page.mouse.click(at.x, at.y);
  await p.waitPosted((m) => m.type === "selectTab", 5000);
  const posted = (await p.posted()).map((m) => m.type);
  assertEqual(posted.filter((type) => type === "rendered" || type === "selectTab"), ["selectTab"], "selectTab came while the document was rendering");
  // The host answers by making the other tab active; the long render stops there.
  await p.send({ type: "tabs", active: 2, tabs: [{ id: 1, name: "long.docx", path: "/d/long.docx" }, { id: 2, name: "b.docx", path: "/d/b.docx" }] });
  assert(await pageIdle(p), "the page stayed busy after the tab switch");
  assertEqual(await stageMarks(p, "built"), 0, "renders that built their whole document");
  assertEqual(await p.page.evaluate(() => document.documentElement.dataset.renderState), "loading", "state of the new tab");
  await p.close();
});

// Word starts a new run at every edit; runs that look alike draw as one span, runs that differ in
// anything, or hold more than text, stay apart.
test("neighbouring runs that look alike draw as one, and every run that differs keeps its own", async () => {
  const p = await page();
  const body =
    F.para(F.run("one "), F.run("two "), F.run("bold ", "<w:b/>"), F.run("bolder ", "<w:b/>"), F.run("italic ", "<w:i/>"), F.run("French ", '<w:lang w:val="fr-FR"/>'),
      F.run("English "), `<w:r><w:t xml:space="preserve">tab</w:t><w:tab/></w:r>`, F.run("after "), F.run("raised", '<w:vertAlign w:val="superscript"/>'), F.run("raised too", '<w:vertAlign w:val="superscript"/>')) +
    F.para(F.run("A "), `<w:bookmarkStart w:id="5" w:name="mark"/>`, F.run("B "), F.run("C"));
  const answer = await p.renderDocument(await F.docx({ body }));
  assertEqual(answer.type, "rendered", "answer");
  const drawn = await p.page.evaluate(() =>
    Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("article > p"), (para) =>
      Array.from(para.children, (c) => [c.localName, c.textContent, getComputedStyle(c).fontWeight, getComputedStyle(c).fontStyle, c.lang]).filter((c, i) => !para.children[i].id.startsWith("_tarnleaf_"))),
  );
  assertEqual(drawn[0].map(([tag, text]) => [tag, text]), [
    ["span", "one two "], ["span", "bold bolder "], ["span", "italic "], ["span", "French "], ["span", "English "], ["span", "tab\u2003"], ["span", "after "], ["span", "raised"], ["span", "raised too"],
  ], "first paragraph's spans");
  assertEqual([drawn[0][1][2], drawn[0][2][3], drawn[0][3][4]], ["700", "italic", "fr-FR"], "bold, italic and language kept");
  assertEqual(drawn[1].map(([tag, text]) => [tag, text]), [["span", "A "], ["span", ""], ["span", "B C"]], "a bookmark between runs keeps them apart");
  await expectClean(p);
  await p.close();
});

// ---------------------------------------------------------------- content policy and links

test("images, links and styles render with no policy violation and no off-origin request", async () => {
  const p = await page();
  const body = F.heading(1, "Title") + F.para(F.image("rIdImg")) + F.para(F.hyperlink("rIdLink", "a link")) + F.text("plain");
  const answer = await p.renderDocument(await F.docx({ body, withImage: true, links: { rIdLink: "https://example.com/page" } }));
  assertEqual(answer.type, "rendered", "answer");
  const img = await p.page.evaluate(() => {
    const i = document.getElementById("docContainer").shadowRoot.querySelector("img");
    return i ? { src: i.src.slice(0, 5), w: i.naturalWidth } : null;
  });
  assertEqual(img, { src: "blob:", w: 1 }, "image from a blob URL");
  // The document's sheets apply inside its own box, never to the page.
  // The page itself holds only font faces and page sizes, none for the interface's fonts.
  const sheets = await p.page.evaluate(() => document.getElementById("docContainer").shadowRoot.adoptedStyleSheets.length);
  assert(sheets >= 3, `adopted stylesheets in the box: ${sheets}`);
  assertEqual(await p.page.evaluate(pageSheetIntruders), [], "rules adopted by the page");
  const inlineStyles = await p.page.evaluate(() => document.querySelectorAll("style").length);
  assertEqual(inlineStyles, 0, "style elements in the page");
  await expectClean(p);
  await p.close();
});

test("pictures show whether the package stores them as they are or deflated, with the worker or without", async () => {
  const cases = [
    { compression: "STORE", width: 1, height: 1 },
    { compression: "DEFLATE", width: 1, height: 1 },
    { compression: "DEFLATE", width: 900, height: 700 },
  ];
  const WORKER = "**/reader-worker.js";
  for (const worker of [true, false]) {
    const p = await page();
    try {
      if (!worker) {
        // A dedicated worker's script is fetched outside the tab's own routes.
        await p.context.route(WORKER, (route) => route.fulfill({ status: 404, body: "" }));
        await p.open();
      }
      if (worker) await p.page.waitForFunction(() => performance.getEntriesByName("tarnleaf:worker-ready").length > 0);
      // Picture URLs the page itself makes; with a worker free, it makes none.
      await p.page.evaluate(() => {
        window.__pageUrls = 0;
        const make = URL.createObjectURL;
        URL.createObjectURL = (blob) => {
          window.__pageUrls += 1;
          return make(blob);
        };
      });
      let generation = 0;
      for (const c of cases) {
        generation += 1;
        const name = `${c.compression}, ${c.width}x${c.height}, ${worker ? "worker" : "no worker"}`;
        const imageBytes = c.width === 1 ? undefined : F.solidPng(c.width, c.height);
        const body = F.para(F.image("rIdImg")) + F.text("after") + F.para(F.image("rIdImg"));
        const answer = await p.renderDocument(await F.docx({ body, withImage: true, imageBytes, compression: c.compression }), { generation });
        assertEqual(answer.type, "rendered", `answer (${name})`);
        const shown = await p.page.evaluate(async () => {
          const imgs = Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("img"));
          await Promise.all(imgs.map((i) => i.decode().catch(() => {})));
          return imgs.map((i) => ({ src: i.src.slice(0, 5), width: i.naturalWidth, height: i.naturalHeight, same: i.src === imgs[0].src }));
        });
        const picture = { src: "blob:", width: c.width, height: c.height, same: true };
        assertEqual(shown, [picture, picture], `the picture, twice from one URL (${name})`);
      }
      assertEqual(await p.page.evaluate(() => window.__pageUrls), worker ? 0 : cases.length, "picture URLs made by the page");
      await expectClean(p);
    } finally {
      if (!worker) await p.context.unroute(WORKER);
    }
    await p.close();
  }
});

test("a large styles part is cut to the styles the document uses, and those still apply", async () => {
  const p = await page();
  // A template's worth of table styles nothing uses, around the few the document does: one named
  // only through another (basedOn), one only from the header, and the default.
  const unused = Array.from({ length: 300 }, (_, i) => `<w:style w:type="table" w:styleId="Unused${i}"><w:name w:val="Unused ${i}"/><w:rPr><w:color w:val="00AA00"/></w:rPr><w:tblPr><w:tblBorders><w:top w:val="single" w:sz="4" w:space="0" w:color="00AA00"/></w:tblBorders></w:tblPr><w:tblStylePr w:type="firstRow"><w:rPr><w:b/></w:rPr></w:tblStylePr></w:style>`);
  const styles = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="${F.W}">${unused.slice(0, 150).join("")}
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Base"><w:name w:val="Base"/><w:basedOn w:val="Normal"/><w:rPr><w:color w:val="FF0000"/></w:rPr></w:style>
<w:style w:type="paragraph" w:styleId="Title1"><w:name w:val="Title 1"/><w:basedOn w:val="Base"/></w:style>
<w:style w:type="character" w:styleId="HeaderChar"><w:name w:val="Header Char"/><w:rPr><w:b/></w:rPr></w:style>
${unused.slice(150).join("")}</w:styles>`;
  assert(styles.length > 80000, `styles part of ${styles.length} characters`);
  const body = `<w:p><w:pPr><w:pStyle w:val="Title1"/></w:pPr>${F.run("TITLE")}</w:p>` + F.text("plain");
  const header = `<w:p>${F.run("HEAD", '<w:rStyle w:val="HeaderChar"/>')}</w:p>`;
  const answer = await p.renderDocument(await F.docx({ body, header, styles }));
  assertEqual(answer.type, "rendered", `answer (${answer.message ?? ""})`);
  const seen = await p.page.evaluate(() => {
    const root = document.getElementById("docContainer").shadowRoot;
    const spanWith = (text) => Array.from(root.querySelectorAll("span")).find((s) => s.textContent === text);
    const rules = root.adoptedStyleSheets.flatMap((sheet) => Array.from(sheet.cssRules, (r) => r.cssText)).join("\n");
    return {
      title: getComputedStyle(spanWith("TITLE")).color,
      head: getComputedStyle(spanWith("HEAD")).fontWeight,
      plain: getComputedStyle(spanWith("plain")).fontSize,
      unusedRules: /unused/i.test(rules),
      titleRules: /title1/i.test(rules),
    };
  });
  assertEqual(seen, { title: "rgb(255, 0, 0)", head: "700", plain: "20px", unusedRules: false, titleRules: true }, "styles in use");
  await expectClean(p);
  await p.close();
});

test("a picture whose image was removed leaves no broken image behind", async () => {
  const p = await page();
  // As the sanitiser leaves a remote picture: the drawing stays, its blip loses the reference.
  const removed = F.image("rIdGone").replace(/ r:embed="rIdGone"/, "");
  const body = F.para(F.image("rIdImg")) + F.para(removed) + F.text("after");
  const answer = await p.renderDocument(await F.docx({ body, withImage: true }));
  assertEqual(answer.type, "rendered", "answer");
  const sources = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("img"), (i) => i.getAttribute("src")?.slice(0, 5) ?? null));
  assertEqual(sources, ["blob:"], "images left in the document");
  await expectClean(p);
  await p.close();
});

test("the images of a replaced document are released", async () => {
  const p = await page();
  await p.renderDocument(await F.docx({ body: F.para(F.image("rIdImg")), withImage: true }), { generation: 1 });
  const oldSrc = await p.page.evaluate(() => document.getElementById("docContainer").shadowRoot.querySelector("img").src);
  const readable = (src) => p.page.evaluate((u) => new Promise((done) => {
    const probe = new Image();
    probe.onload = () => done(true);
    probe.onerror = () => done(false);
    probe.src = u;
  }), src);
  assertEqual(await readable(oldSrc), true, "image readable while shown");
  await p.renderDocument(await F.docx({ body: F.text("next") }), { generation: 2 });
  assertEqual(await readable(oldSrc), false, "image readable after the document was replaced");
  await p.close();
});

test("a click on a link posts its href and never navigates", async () => {
  const p = await page();
  await p.renderDocument(await F.docx({ body: F.para(F.hyperlink("rIdLink", "go there")), links: { rIdLink: "https://example.com/x?y=1" } }));
  const before = p.page.url();
  await p.clearPosted();
  await p.page.click("#docContainer a");
  const link = await p.waitPosted((m) => m.type === "link");
  assertEqual(link, { type: "link", href: "https://example.com/x?y=1" }, "link message");
  await new Promise((r) => setTimeout(r, 200));
  assertEqual(p.page.url(), before, "page URL");
  await expectClean(p);
  await p.close();
});

test("an in-document link scrolls to its bookmark without telling the host", async () => {
  const p = await page();
  const filler = Array.from({ length: 60 }, (_, i) => F.text(`line ${i}`)).join("");
  const body = `<w:p><w:hyperlink w:anchor="far">${F.run("jump")}</w:hyperlink></w:p>` + filler + `<w:p><w:bookmarkStart w:id="1" w:name="far"/>${F.run("target")}<w:bookmarkEnd w:id="1"/></w:p>`;
  await p.renderDocument(await F.docx({ body }));
  await p.clearPosted();
  const before = await p.page.evaluate(() => document.getElementById("docContainer").scrollTop);
  await p.page.click("#docContainer a");
  await new Promise((r) => setTimeout(r, 200));
  const after = await p.page.evaluate(() => document.getElementById("docContainer").scrollTop);
  assert(after > before, `scrolled from ${before} to ${after}`);
  assertEqual((await p.posted()).filter((m) => m.type === "link"), [], "link messages");
  await p.close();
});

test("an outline entry scrolls its heading into view", async () => {
  const p = await page();
  const filler = Array.from({ length: 60 }, (_, i) => F.text(`line ${i}`)).join("");
  // Paragraphs in tables count; the same heading text twice makes the number the only guide.
  const table = `<w:tbl><w:tr><w:tc>${F.text("cell one")}${F.text("cell two")}</w:tc></w:tr></w:tbl>`;
  const body = F.heading(1, "Top") + table + F.heading(2, "Bottom") + filler + F.heading(2, "Bottom") + F.text("end");
  await p.renderDocument(await F.docx({ body }), { reportFields: { outline: [{ level: 1, text: "Top", paragraph: 0 }, { level: 2, text: "Bottom", paragraph: 3 }, { level: 2, text: "Bottom", paragraph: 64 }] } });
  const marks = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("span[id^='_tarnleaf_paragraph_']")).map((m) => `${m.id}:${m.closest("p")?.textContent}`));
  assertEqual(marks, ["_tarnleaf_paragraph_0:Top", "_tarnleaf_paragraph_3:Bottom", "_tarnleaf_paragraph_64:Bottom"], "marked paragraphs");
  await p.page.click("#outlineList li:nth-child(3) button");
  await new Promise((r) => setTimeout(r, 200));
  const offset = await p.page.evaluate(() => {
    const heading = Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("p")).filter((el) => el.textContent === "Bottom")[1];
    const box = document.getElementById("docContainer").getBoundingClientRect();
    const r = heading.getBoundingClientRect();
    return { top: r.top - box.top, height: box.height };
  });
  assert(offset.top >= 0 && offset.top < offset.height, `heading at ${offset.top} of ${offset.height}`);
  await p.close();
});

test("the system theme follows the system's colour scheme", async () => {
  for (const scheme of ["light", "dark"]) {
    const p = await page({ colorScheme: scheme });
    await p.send({ type: "theme", theme: "system", view: "page", pageColor: "paper" });
    assertEqual(await p.page.evaluate(() => document.documentElement.dataset.theme), scheme, scheme);
    await p.close();
  }
});

// ---------------------------------------------------------------- equations

const sup = (b, s) => `<m:sSup><m:e>${F.mr(b)}</m:e><m:sup>${F.mr(s)}</m:sup></m:sSup>`;
const EQUATIONS = [
  ["fraction", `<m:f><m:num>${F.mr("a")}</m:num><m:den>${F.mr("b")}</m:den></m:f>`, "mfrac"],
  ["superscript", sup("x", "2"), "msup"],
  ["subscript", `<m:sSub><m:e>${F.mr("x")}</m:e><m:sub>${F.mr("i")}</m:sub></m:sSub>`, "msub"],
  ["sub and superscript", `<m:sSubSup><m:e>${F.mr("x")}</m:e><m:sub>${F.mr("i")}</m:sub><m:sup>${F.mr("2")}</m:sup></m:sSubSup>`, "msubsup"],
  ["square root", `<m:rad><m:radPr><m:degHide m:val="1"/></m:radPr><m:deg/><m:e>${F.mr("x")}</m:e></m:rad>`, "msqrt"],
  ["cube root", `<m:rad><m:deg>${F.mr("3")}</m:deg><m:e>${F.mr("x")}</m:e></m:rad>`, "mroot"],
  ["sum with limits", `<m:nary><m:naryPr><m:chr m:val="∑"/></m:naryPr><m:sub>${F.mr("i=1")}</m:sub><m:sup>${F.mr("n")}</m:sup><m:e>${F.mr("i")}</m:e></m:nary>`, "mrow>munderover"],
  ["integral", `<m:nary><m:sub>${F.mr("0")}</m:sub><m:sup>${F.mr("1")}</m:sup><m:e>${F.mr("x")}</m:e></m:nary>`, "mrow>msubsup"],
  ["brackets", `<m:d><m:dPr><m:begChr m:val="["/><m:endChr m:val="]"/></m:dPr><m:e>${F.mr("a")}</m:e><m:e>${F.mr("b")}</m:e></m:d>`, "mrow>mo"],
  ["matrix", `<m:m><m:mr><m:e>${F.mr("1")}</m:e><m:e>${F.mr("0")}</m:e></m:mr><m:mr><m:e>${F.mr("0")}</m:e><m:e>${F.mr("1")}</m:e></m:mr></m:m>`, "mtable"],
  ["accent", `<m:acc><m:accPr><m:chr m:val="̃"/></m:accPr><m:e>${F.mr("x")}</m:e></m:acc>`, "mover"],
  ["bar", `<m:bar><m:barPr><m:pos m:val="top"/></m:barPr><m:e>${F.mr("x")}</m:e></m:bar>`, "mover"],
  ["function", `<m:func><m:fName>${F.mr("sin")}</m:fName><m:e>${F.mr("x")}</m:e></m:func>`, "mrow"],
  ["lower limit", `<m:limLow><m:e>${F.mr("lim")}</m:e><m:lim>${F.mr("n→∞")}</m:lim></m:limLow>`, "munder"],
  ["group character", `<m:groupChr><m:e>${F.mr("a+b")}</m:e></m:groupChr>`, "munder"],
  ["pre-scripts", `<m:sPre><m:sub>${F.mr("1")}</m:sub><m:sup>${F.mr("2")}</m:sup><m:e>${F.mr("X")}</m:e></m:sPre>`, "mmultiscripts"],
  ["equation array", `<m:eqArr><m:e>${F.mr("a&=1")}</m:e><m:e>${F.mr("b&=2")}</m:e></m:eqArr>`, "mtable"],
  ["phantom", `<m:phant><m:phantPr><m:show m:val="0"/></m:phantPr><m:e>${F.mr("x")}</m:e></m:phant>`, "mphantom"],
];
test("equations become MathML Core with a size, and no [Equation] is left", async () => {
  const p = await page();
  const body = EQUATIONS.map(([, omml], i) => F.para(F.run("E: "), F.equation(i, F.omath(omml)))).join("") +
    F.para(F.equation(EQUATIONS.length, `<m:oMathPara>${F.omath(sup("e", "x"))}</m:oMathPara>`));
  const answer = await p.renderDocument(await F.docx({ body }));
  assertEqual(answer.type, "rendered", "answer");
  const maths = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("math")).map((m) => {
    const r = m.getBoundingClientRect();
    const first = m.firstElementChild;
    return { ns: m.namespaceURI, display: m.getAttribute("display"), w: r.width, h: r.height, shape: first ? (first.localName === "mrow" && first.firstElementChild ? `mrow>${first.firstElementChild.localName}` : first.localName) : "" };
  }));
  assertEqual(maths.length, EQUATIONS.length + 1, "math elements");
  EQUATIONS.forEach(([name, , shape], i) => {
    const m = maths[i];
    assert(m.ns === "http://www.w3.org/1998/Math/MathML", `${name}: namespace ${m.ns}`);
    assert(m.w > 0 && m.h > 0, `${name}: size ${m.w}x${m.h}`);
    assert(m.shape === shape || (shape === "mrow" && m.shape.startsWith("mrow")), `${name}: ${m.shape} instead of ${shape}`);
  });
  assertEqual(maths[EQUATIONS.length].display, "block", "display equation");
  const leftovers = await p.page.evaluate(() => document.getElementById("docContainer").shadowRoot.textContent.includes("[Equation]"));
  assertEqual(leftovers, false, "[Equation] text left");
  const ampersands = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("math")).some((m) => m.textContent.includes("&")));
  assertEqual(ampersands, false, "alignment marks shown as text");
  const forbidden = await p.page.evaluate(() => document.getElementById("docContainer").shadowRoot.querySelectorAll("mfenced, menclose, mstyle[displaystyle]").length);
  assertEqual(forbidden, 0, "elements outside MathML Core");
  await expectClean(p);
  await p.close();
});

const styled = (scr, sty, t) => `<m:r><m:rPr>${scr ? `<m:scr m:val="${scr}"/>` : ""}${sty ? `<m:sty m:val="${sty}"/>` : ""}</m:rPr><m:t>${t}</m:t></m:r>`;
const MATH_TEXT = [
  ["numbers and operators", F.mr("f(1,2)=3.5"), "f ( 1 , 2 ) = 3.5", "mi mo mn mo mn mo mo mn"],
  ["double-struck", styled("double-struck", "p", "RZ1"), "ℝ ℤ 𝟙", "mi mi mi"],
  ["script with holes", styled("script", "", "Be"), "ℬ ℯ", "mi mi"],
  ["fraktur", styled("fraktur", "", "g"), "𝔤", "mi"],
  ["bold", styled("", "b", "x"), "𝐱", "mi"],
  ["plain text", `<m:r><m:rPr><m:nor/></m:rPr><m:t>if x</m:t></m:r>`, "if x", "mtext"],
  ["hat accent in its spacing form", `<m:acc><m:accPr><m:chr m:val="\u0302"/></m:accPr><m:e>${F.mr("x")}</m:e></m:acc>`, "x \u02C6", "mi mo"],
  ["vector arrow", `<m:acc><m:accPr><m:chr m:val="\u20D7"/></m:accPr><m:e>${F.mr("v")}</m:e></m:acc>`, "v →", "mi mo"],
];
test("equation text becomes numbers, operators, identifiers and styled letters", async () => {
  const p = await page();
  const body = MATH_TEXT.map(([, omml], i) => F.para(F.equation(i, F.omath(omml)))).join("");
  await p.renderDocument(await F.docx({ body }));
  const got = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("math")).map((m) => {
    const leaves = Array.from(m.querySelectorAll("mi, mn, mo, mtext"));
    return [leaves.map((l) => l.textContent).join(" "), leaves.map((l) => l.localName).join(" ")];
  }));
  MATH_TEXT.forEach(([name, , textWanted, tags], i) => assertEqual(got[i], [textWanted, tags], name));
  await p.close();
});

test("equation arrays split their rows into aligned columns at &", async () => {
  const p = await page();
  const arr = `<m:eqArr><m:e>${F.mr("x&=1")}</m:e><m:e>${F.mr("y+2&=3")}</m:e><m:e>${sup("z", "a&b")}</m:e></m:eqArr>`;
  await p.renderDocument(await F.docx({ body: F.para(F.equation(0, F.omath(arr))) }));
  const rows = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("mtable > mtr")).map((tr) => Array.from(tr.children).map((td) => `${td.className}:${td.textContent}`)));
  assertEqual(rows, [["tl-math-right:x", "tl-math-left:=1"], ["tl-math-right:y+2", "tl-math-left:=3"], ["tl-math-right:zab", "tl-math-left:"]], "rows");
  await p.close();
});

test("an equation that cannot be converted keeps its [Equation] placeholder", async () => {
  const p = await page();
  const body = F.para(F.equation(0, F.omath(`<m:unknownThing>${F.mr("x")}</m:unknownThing>`))) + F.para(F.equation(1, F.omath(F.mr("y"))));
  await p.renderDocument(await F.docx({ body }));
  const shown = await p.page.evaluate(() => ({ text: document.getElementById("docContainer").shadowRoot.textContent, maths: document.getElementById("docContainer").shadowRoot.querySelectorAll("math").length }));
  assertEqual(shown.maths, 1, "converted equations");
  assertEqual(shown.text.split("[Equation]").length - 1, 1, "placeholders left");
  await p.close();
});

test("document text cannot pose as an equation or a page number", async () => {
  const p = await page();
  const forged = "\uE0F0m0\uE0F1\uE0F0f0\uE0F1";
  const body = F.para(F.run(forged)) + F.para(F.equation(0, F.omath(F.mr("z")))) + F.para(F.run("n"), F.field("PAGE"));
  await p.renderDocument(await F.docx({ body }));
  const view = await p.page.evaluate(() => ({ maths: document.getElementById("docContainer").shadowRoot.querySelectorAll("math").length, text: document.getElementById("docContainer").shadowRoot.querySelector("article").textContent }));
  assertEqual(view.maths, 1, "math elements");
  assert(view.text.includes(forged), "the document's own text was replaced");
  assert(view.text.includes("n1"), `page number: ${view.text}`);
  await p.close();
});

test("equations in a header are drawn on every page", async () => {
  const p = await page();
  const header = F.para(F.run("H "), F.equation(0, F.omath(sup("y", "2"))));
  const answer = await p.renderDocument(await F.docx({ body: F.para(F.run("a"), F.pageBreak(), F.run("b")), header }));
  assertEqual(answer.pages, 2, "pages");
  const perPage = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx")).map((s) => s.querySelectorAll("header math msup").length));
  assertEqual(perPage, [1, 1], "header equations per page");
  await p.close();
});

// ---------------------------------------------------------------- page-number fields

test("PAGE and NUMPAGES in a header show each page's own number", async () => {
  const p = await page();
  const header = F.para(F.run("Page "), F.field("PAGE"), F.run(" of "), F.field("NUMPAGES"));
  const body = F.para(F.run("a"), F.pageBreak(), F.run("b"), F.pageBreak(), F.run("c"));
  const answer = await p.renderDocument(await F.docx({ body, header }));
  assertEqual(answer.pages, 3, "pages");
  const headers = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx")).map((s) => s.querySelector("header")?.textContent.trim()));
  assertEqual(headers, ["Page 1 of 3", "Page 2 of 3", "Page 3 of 3"], "header texts");
  await p.close();
});

test("SECTIONPAGES counts the section's pages and a section can restart numbering", async () => {
  const p = await page();
  const headerRef = `<w:headerReference w:type="default" r:id="rIdHeader"/>`;
  const header = F.para(F.field("PAGE \\* roman"), F.run("/"), F.field("SECTIONPAGES"), F.run("/"), F.field("NUMPAGES"));
  const body = F.para(F.run("a"), F.pageBreak(), F.run("b")) + F.sectionEnd("c", headerRef) + F.para(F.run("d"), F.pageBreak(), F.run("e"));
  const answer = await p.renderDocument(await F.docx({ body, header, finalSectPr: `<w:pgNumType w:start="1"/>` }));
  assertEqual(answer.pages, 4, "pages");
  const headers = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx")).map((s) => s.querySelector("header")?.textContent.trim()));
  assertEqual(headers, ["i/2/4", "ii/2/4", "i/2/4", "ii/2/4"], "header texts");
  await p.close();
});

const SECTION_FORMAT_CASES = [
  ["upper roman, restarting at 4", `<w:pgNumType w:fmt="upperRoman" w:start="4"/>`, "PAGE", ["IV", "V"]],
  ["lower letters", `<w:pgNumType w:fmt="lowerLetter"/>`, "PAGE", ["a", "b"]],
  ["the field's switch wins", `<w:pgNumType w:fmt="upperRoman"/>`, "PAGE \\* arabic", ["1", "2"]],
  ["NUMPAGES stays arabic", `<w:pgNumType w:fmt="upperRoman"/>`, "NUMPAGES", ["2", "2"]],
];
test("the section's number format and start apply to PAGE", async () => {
  const p = await page();
  let generation = 0;
  for (const [name, pgNumType, instruction, expected] of SECTION_FORMAT_CASES) {
    generation += 1;
    const bytes = await F.docx({ body: F.para(F.run("a"), F.pageBreak(), F.run("b")), header: F.para(F.field(instruction)), finalSectPr: pgNumType });
    await p.renderDocument(bytes, { generation });
    const headers = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx header")).map((h) => h.textContent.trim()));
    assertEqual(headers, expected, name);
  }
  await p.close();
});

test("a page field in the body shows its page, other fields keep their result", async () => {
  const p = await page();
  const body = F.para(F.run("p"), F.field("PAGE")) + F.para(F.run("r"), F.field("REF x", "kept")) + F.para(F.pageBreak(), F.run("q"), F.field("PAGE"));
  await p.renderDocument(await F.docx({ body }));
  const pages = await p.page.evaluate(() => Array.from(document.getElementById("docContainer").shadowRoot.querySelectorAll("section.docx article")).map((a) => a.textContent.replace(/\s+/g, "")));
  assertEqual(pages, ["p1rkept", "q2"], "page texts");
  await p.close();
});

// ---------------------------------------------------------------- interface messages

const FALLBACKS = [
  ["legacy-doc", { kind: "legacy-doc" }, "This is an older Word document"],
  ["encrypted", { kind: "encrypted-ooxml" }, "This document is password-protected"],
  ["rtf", { kind: "rtf" }, "This is a Rich Text file"],
  ["odt", { kind: "odt" }, "This is an OpenDocument text"],
  ["corrupt", { ok: false, kind: "docx", errorCode: "corrupt-zip", errorMessage: "This document's ZIP structure is damaged." }, "Tarnleaf cannot show this document"],
  ["too large", { ok: false, kind: "not-a-document", errorCode: "too-large", errorMessage: "This file is larger than Tarnleaf's 256 MB limit." }, "Tarnleaf cannot show this document"],
];
test("a fallback explains the report in plain words", async () => {
  const p = await page();
  for (const [name, fields, heading] of FALLBACKS) {
    await p.send({ type: "fallback", tab: 2, generation: 1, fileName: "f.bin", displayPath: "/f.bin", report: F.report(fields) });
    const view = await p.page.evaluate(() => ({ heading: document.getElementById("fallbackHeading").textContent, text: document.getElementById("fallbackExplanation").textContent, detail: document.getElementById("fallbackDetail").textContent, visible: !document.getElementById("fallbackView").hidden }));
    assertEqual([view.heading, view.visible], [heading, true], name);
    assert(view.text.length > 10, `${name}: explanation`);
    if (fields.errorMessage) assert(view.detail.includes(fields.errorMessage), `${name}: detail ${view.detail}`);
  }
  const errorCodes = ["read-failed", "too-large", "not-a-zip", "missing-main-part", "corrupt-zip", "too-many-entries", "part-too-large", "compression-ratio", "unsafe-entry-name", "duplicate-entry", "encrypted-entry", "xml-malformed", "xml-doctype", "xml-too-deep"];
  const texts = new Set();
  for (const code of errorCodes) {
    await p.send({ type: "fallback", tab: 2, generation: 1, fileName: "f", displayPath: "/f", report: F.report({ ok: false, errorCode: code, errorMessage: "m" }) });
    texts.add(await text(p, "#fallbackExplanation"));
  }
  assertEqual(texts.size, errorCodes.length, "a distinct explanation per error code");
  await p.close();
});

const FEATURE_CASES = [
  ["en", [{ code: "text-box", count: 1 }, { code: "chart", count: 3 }], ["1 text box", "3 charts"], []],
  ["en", [{ code: "macros", count: 1 }, { code: "comments", count: 2 }], [], ["1 macro project", "2 comments"]],
  ["ja", [{ code: "equation", count: 2 }], ["数式 2 件"], []],
  ["zh-CN", [{ code: "embedded-fonts", count: 1 }], [], ["1 个嵌入字体"]],
];
test("the document view lists what was removed or not displayed with singular and plural labels", async () => {
  for (const [lang, items, notShown, removed] of FEATURE_CASES) {
    const p = await page({ lang });
    const labels = { "text-box": ["text box", "text boxes"], chart: ["chart", "charts"], macros: ["macro project", "macro projects"], comments: ["comment", "comments"], equation: ["equation", "equations"], "embedded-fonts": ["embedded font", "embedded fonts"] };
    const notDisplayedCodes = ["text-box", "equation", "chart", "smartart", "shape", "ole-object", "activex", "alt-chunk"];
    const features = items.map((f) => ({ ...f, notDisplayed: notDisplayedCodes.includes(f.code), singular: labels[f.code][0], plural: labels[f.code][1] }));
    await p.renderDocument(await F.docx({ body: F.text("x") }), { reportFields: { features } });
    const groups = await p.page.evaluate(() => Array.from(document.querySelectorAll("#featureNotice .feature-group")).map((g) => Array.from(g.querySelectorAll("li")).map((li) => li.textContent)));
    const expected = [notShown, removed].filter((g) => g.length);
    assertEqual(groups, expected, `${lang} ${items.map((i) => i.code)}`);
    await p.close();
  }
});

test("title, creator, outline and reading direction come from the report", async () => {
  const p = await page();
  const body = F.heading(1, "Intro") + F.text("x") + F.heading(2, "Details") + F.text("y");
  await p.renderDocument(await F.docx({ body }), {
    reportFields: { outline: [{ level: 1, text: "Intro", paragraph: 0 }, { level: 2, text: "Details", paragraph: 2 }], properties: { title: "A title", creator: "Ann Author", rightToLeft: true } },
  });
  const view = await p.page.evaluate(() => ({
    title: document.getElementById("docTitle").textContent,
    creator: document.getElementById("docCreator").textContent,
    outline: Array.from(document.querySelectorAll("#outlineList li")).map((li) => `${li.className}:${li.textContent}`),
    dir: document.getElementById("docContainer").dir,
  }));
  assertEqual(view, { title: "A title", creator: "By Ann Author", outline: ["outline-level-1:Intro", "outline-level-2:Details"], dir: "rtl" }, "document view");
  await p.close();
});

test("tabs, empty, status, host, theme, update and firstRun messages update the interface", async () => {
  const p = await page();
  await p.send({ type: "host", platform: "linux", version: "0.5.0", editor: { kind: "libreoffice", label: "Open in LibreOffice" }, tabs: true, language: "system", systemLanguage: "en-US", updateCheck: { available: true, enabled: false } });
  await p.send({ type: "tabs", active: 5, tabs: [{ id: 4, name: "a.docx", path: "/d/a.docx" }, { id: 5, name: "b.docx", path: "/d/b.docx" }, { id: 6, name: "c.docx", path: "/d/c.docx" }] });
  const tabs = await p.page.evaluate(() => Array.from(document.querySelectorAll("#tabStrip [role=tab]")).map((b) => `${b.textContent}:${b.getAttribute("aria-selected")}`));
  assertEqual(tabs, ["a.docx:false", "b.docx:true", "c.docx:false"], "tab strip");
  assertEqual(await text(p, "#editorButton"), "Open original in LibreOffice", "editor button");
  assertEqual(await text(p, "#versionLine"), "Tarnleaf version 0.5.0", "version line");
  assert(await isVisible(p, "#editorButton"), "editor button visible");

  await p.send({ type: "empty", recent: [{ path: "/d/r1.docx", name: "r1.docx" }, { path: "/d/r2.docx", name: "r2.docx" }] });
  assert(await isVisible(p, "#startView"), "start view visible");
  assertEqual(await p.page.evaluate(() => document.querySelectorAll("#recentList li").length), 2, "recent entries");
  assert(await isVisible(p, "#clearRecentButton"), "clear button");
  await p.send({ type: "empty", recent: [] });
  assert(await isVisible(p, "#recentEmpty"), "no-recent text");

  for (const tone of ["info", "warning", "error"]) {
    await p.send({ type: "status", message: `note ${tone}`, tone });
    assertEqual(await p.page.evaluate((t) => document.querySelector(`#notices .notice-${t}`)?.textContent.includes(`note ${t}`), tone), true, `status ${tone}`);
  }
  await p.send({ type: "status", message: "no tone" });
  assert(await p.page.evaluate(() => [...document.querySelectorAll("#notices .notice-info")].some((n) => n.textContent.includes("no tone"))), "status without tone is info");

  for (const [theme, expected] of [["dark", "dark"], ["dim", "dim"], ["dusk", "dusk"], ["light", "light"], ["system", "light"]]) {
    await p.send({ type: "theme", theme, view: "reading", pageColor: "theme" });
    const root = await p.page.evaluate(() => ({ ...document.documentElement.dataset }));
    assertEqual([root.theme, root.view, root.pageColor], [expected, "reading", "theme"], `theme ${theme}`);
  }

  assert(!(await isVisible(p, "#updateBanner")), "no update banner before the message");
  await p.send({ type: "update", version: "0.6.0", command: "winget upgrade kestrelbay.Tarnleaf" });
  assert(await isVisible(p, "#updateBanner"), "update banner");
  assert((await text(p, "#updateText")).includes("0.6.0"), "update version");
  assertEqual(await text(p, "#updateCommand"), "winget upgrade kestrelbay.Tarnleaf", "update command");
  await p.send({ type: "update", version: "0.7.0" });
  assert(!(await isVisible(p, "#updateCommandRow")), "no command row without a command");

  await p.send({ type: "firstRun", updateCheck: true, defaultApp: false });
  assert(await isVisible(p, "#firstRunBanner"), "first-run prompt");
  assert(await isVisible(p, "#firstRunUpdateRow") && !(await isVisible(p, "#firstRunDefaultRow")), "first-run rows");
  await p.close();
});

const ACTIONS = [
  ["Open button", (p) => p.page.click("#openButton"), { type: "open" }],
  ["Ctrl+O", (p) => p.page.keyboard.press("Control+o"), { type: "open" }],
  ["tab click", (p) => p.page.click("#tabStrip .tab[data-id='6'] .tab-button"), { type: "selectTab", id: 6 }],
  ["tab close", (p) => p.page.click("#tabStrip .tab[data-id='4'] .tab-close"), { type: "closeTab", id: 4 }],
  ["Ctrl+W", (p) => p.page.keyboard.press("Control+w"), { type: "closeTab", id: 5 }],
  ["Ctrl+PageDown", (p) => p.page.keyboard.press("Control+PageDown"), { type: "selectTab", id: 6 }],
  ["Ctrl+PageUp", (p) => p.page.keyboard.press("Control+PageUp"), { type: "selectTab", id: 4 }],
  ["F5", (p) => p.page.keyboard.press("F5"), { type: "reload" }],
  ["arrow key on a tab", async (p) => { await p.page.focus("#tabStrip .tab[data-id='5'] .tab-button"); await p.page.keyboard.press("ArrowRight"); }, { type: "selectTab", id: 6 }],
  ["End on a tab", async (p) => { await p.page.focus("#tabStrip .tab[data-id='5'] .tab-button"); await p.page.keyboard.press("End"); }, { type: "selectTab", id: 6 }],
  ["Home on a tab", async (p) => { await p.page.focus("#tabStrip .tab[data-id='5'] .tab-button"); await p.page.keyboard.press("Home"); }, { type: "selectTab", id: 4 }],
  ["Delete on a tab", async (p) => { await p.page.focus("#tabStrip .tab[data-id='5'] .tab-button"); await p.page.keyboard.press("Delete"); }, { type: "closeTab", id: 5 }],
  ["editor button", (p) => p.page.click("#editorButton"), { type: "openInEditor", tab: 5 }],
  ["recent entry", async (p) => { await p.send({ type: "empty", recent: [{ path: "/d/r1.docx", name: "r1.docx" }] }); await p.page.click("#recentList button"); }, { type: "openRecent", path: "/d/r1.docx" }],
  ["clear recent", async (p) => { await p.send({ type: "empty", recent: [{ path: "/d/r1.docx", name: "r1.docx" }] }); await p.page.click("#clearRecentButton"); }, { type: "clearRecent" }],
  ["theme choice", async (p) => { await p.page.click("#settingsButton"); await p.page.selectOption("#themeSelect", "dusk"); }, { type: "setTheme", theme: "dusk" }],
  ["page colour choice", async (p) => { await p.page.click("#settingsButton"); await p.page.selectOption("#pageColorSelect", "theme"); }, { type: "setPageColor", pageColor: "theme" }],
  ["view choice", async (p) => { await p.page.click("#settingsButton"); await p.page.selectOption("#viewSelect", "reading"); }, { type: "setView", view: "reading" }],
  ["language choice", async (p) => { await p.page.click("#settingsButton"); await p.page.selectOption("#languageSelect", "ja"); }, { type: "setLanguage", language: "ja" }],
  ["update check switch", async (p) => { await p.page.click("#settingsButton"); await p.page.click("#updateCheckBox"); }, { type: "setUpdateCheck", enabled: true }],
  ["update release", async (p) => { await p.send({ type: "update", version: "0.6.0" }); await p.page.click("#updateOpenButton"); }, { type: "openRelease", version: "0.6.0" }],
  ["update dismiss", async (p) => { await p.send({ type: "update", version: "0.6.0" }); await p.page.click("#updateDismissButton"); }, { type: "dismissUpdate", version: "0.6.0" }],
  ["update switch off", async (p) => { await p.send({ type: "update", version: "0.6.0" }); await p.page.click("#updateOffButton"); }, { type: "setUpdateCheck", enabled: false }],
  ["first run later", async (p) => { await p.send({ type: "firstRun", updateCheck: true, defaultApp: true }); await p.page.click("#firstRunLater"); }, { type: "firstRunAnswer", choice: "later" }],
  ["first run never", async (p) => { await p.send({ type: "firstRun", updateCheck: true, defaultApp: true }); await p.page.click("#firstRunNever"); }, { type: "firstRunAnswer", choice: "never" }],
];
// Runs independent cases a few pages at a time; each case still has a page of its own.
async function inBatches(items, size, fn) {
  for (let i = 0; i < items.length; i += size) await Promise.all(items.slice(i, i + size).map(fn));
}

// The host's labels are English phrases; the button words them in the page's language.
const EDITOR_LABELS = [
  ["en", { kind: "word", label: "Open in Word" }, "Open original in Word"],
  ["en", { kind: "libreoffice", label: "Open in LibreOffice" }, "Open original in LibreOffice"],
  ["en", { kind: "default", label: "Open in Text Editor" }, "Open original in Text Editor"],
  ["en", { kind: "default", label: "Open with default app" }, "Open original with default app"],
  ["en", { kind: "web", label: "Open Word for the web" }, "Open original in Word for the web"],
  ["ja", { kind: "libreoffice", label: "Open in LibreOffice" }, "元のファイルを LibreOffice で開く"],
  ["ja", { kind: "default", label: "Open in Text Editor" }, "元のファイルを Text Editor で開く"],
  ["zh-CN", { kind: "web", label: "Open Word for the web" }, "在 Word 网页版中打开原始文件"],
  ["zh-CN", { kind: "default", label: "Open with default app" }, "用默认应用打开原始文件"],
];

test("the editor button words the host's editor in the page language", async () => {
  for (const [lang, editor, expected] of EDITOR_LABELS) {
    const p = await page({ lang });
    await p.send({ type: "host", platform: "linux", version: "0.5.0", editor, tabs: true, language: lang, systemLanguage: "en-US" });
    await p.send({ type: "tabs", active: 1, tabs: [{ id: 1, name: "a.docx", path: "/d/a.docx" }] });
    assertEqual(await text(p, "#editorButton"), expected, `${lang} ${editor.kind} ${editor.label}`);
    await p.close();
  }
});

test("user actions post the matching host messages", async () => {
  await inBatches(ACTIONS, 4, async ([name, act, expected]) => {
    const p = await page();
    await p.send({ type: "host", platform: "linux", version: "0.5.0", editor: { kind: "word", label: "Open in Word" }, tabs: true, language: "en", systemLanguage: "en-US", updateCheck: { available: true, enabled: false } });
    await p.send({ type: "tabs", active: 5, tabs: [{ id: 4, name: "a.docx", path: "/a" }, { id: 5, name: "b.docx", path: "/b" }, { id: 6, name: "c.docx", path: "/c" }] });
    await p.clearPosted();
    await act(p);
    const got = await p.waitPosted((m) => m.type === expected.type, 10000).catch(() => null);
    await p.close();
    assertEqual(got, expected, name);
  });
});

test("choosing a language translates the page at once and keeps the choice shown", async () => {
  const p = await page();
  await p.send({ type: "host", platform: "linux", version: "0.5.0", editor: { kind: "word", label: "Open in Word" }, tabs: true, language: "system", systemLanguage: "ja-JP" });
  await p.page.click("#settingsButton");
  for (const [choice, lang, open] of [["zh-CN", "zh-CN", "打开"], ["system", "ja", "開く"], ["en", "en", "Open"]]) {
    await p.page.selectOption("#languageSelect", choice);
    const view = await p.page.evaluate(() => ({ lang: document.documentElement.lang, open: document.getElementById("openButton").textContent, chosen: document.getElementById("languageSelect").value }));
    assertEqual(view, { lang, open, chosen: choice }, choice);
  }
  await p.close();
});

test("first-run save sends the chosen answers", async () => {
  const p = await page();
  await p.send({ type: "firstRun", updateCheck: true, defaultApp: true });
  // The update check is opt-in: its box starts unticked.
  assert(!(await p.page.evaluate(() => document.getElementById("firstRunUpdateBox").checked)), "update box unticked");
  await p.page.click("#firstRunUpdateBox");
  await p.page.click("#firstRunDefaultBox");
  await p.page.click("#firstRunSave");
  await p.waitPosted((m) => m.type === "firstRunAnswer");
  const sent = (await p.posted()).filter((m) => m.type !== "ready");
  assertEqual(sent, [{ type: "setUpdateCheck", enabled: true }, { type: "openDefaultApps" }, { type: "firstRunAnswer", choice: "save" }], "messages");
  assert(!(await isVisible(p, "#firstRunBanner")), "prompt closed");
  await p.close();
});

test("tabs that do not fit get an overflow menu that selects them", async () => {
  const p = await page();
  const tabs = Array.from({ length: 30 }, (_, i) => ({ id: i + 1, name: `document-${i + 1}.docx`, path: `/d/${i + 1}` }));
  await p.send({ type: "tabs", active: 1, tabs });
  assert(await isVisible(p, "#tabOverflowButton"), "overflow button");
  await p.page.click("#tabOverflowButton");
  await p.page.click("#tabOverflowMenu button:nth-child(27)");
  assertEqual(await p.waitPosted((m) => m.type === "selectTab"), { type: "selectTab", id: 27 }, "selected from the menu");
  await p.clearPosted();
  await p.page.click("#tabOverflowButton");
  await p.page.keyboard.press("ArrowDown");
  await p.page.keyboard.press("ArrowDown");
  await p.page.keyboard.press("Enter");
  assertEqual(await p.waitPosted((m) => m.type === "selectTab"), { type: "selectTab", id: 3 }, "selected with the keyboard");
  await p.close();
});

// ---------------------------------------------------------------- real packages

function inspector() {
  for (const dir of readdirSync(repo).filter((d) => d.startsWith("build")).sort()) {
    const bin = join(repo, dir, "inspector", "tarnleaf-inspect");
    if (existsSync(bin)) return bin;
  }
  return null;
}
function sanitize(bin, input, scratch) {
  const out = join(scratch, `s${Math.random().toString(36).slice(2)}.docx`);
  try {
    execFileSync(bin, ["--write-sanitized", out, input], { stdio: "pipe", timeout: 20000 });
  } catch {
    try {
      execFileSync(bin, [input, "--write-sanitized", out], { stdio: "pipe", timeout: 20000 });
    } catch {
      return null;
    }
  }
  return existsSync(out) ? readFileSync(out) : null;
}

test("the sanitised sample document renders cleanly with its equation as MathML", async () => {
  const bin = inspector();
  if (!bin) skip("no tarnleaf-inspect build");
  const scratch = mkdtempSync(join(tmpdir(), "reader-sample-"));
  try {
    const bytes = sanitize(bin, join(repo, "samples", "sample.docx"), scratch);
    if (!bytes) skip("the inspector could not write the sanitised sample");
    const p = await page();
    const answer = await p.renderDocument(bytes);
    assertEqual(answer.type, "rendered", "answer");
    assert(answer.pages >= 1, "pages");
    const view = await p.page.evaluate(() => ({ maths: document.getElementById("docContainer").shadowRoot.querySelectorAll("math").length, placeholder: document.getElementById("docContainer").shadowRoot.textContent.includes("[Equation]") }));
    assert(view.maths >= 1 && !view.placeholder, `equations: ${JSON.stringify(view)}`);
    await expectClean(p);
    await p.close();
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});

test("corpus documents render with no policy violation and no off-origin request", async () => {
  const corpus = resolve(repo, "..", "shared", "corpus");
  const bin = inspector();
  if (!existsSync(corpus)) skip("no corpus");
  if (!bin) skip("no tarnleaf-inspect build");
  const files = [];
  const walk = (d) => {
    for (const n of readdirSync(d).sort()) {
      const f = join(d, n);
      const st = statSync(f);
      if (st.isDirectory()) walk(f);
      else if (/\.docx$/i.test(n) && st.size < 2_000_000) files.push(f);
    }
  };
  walk(corpus);
  // A spread over the whole corpus, bounded so the run stays short.
  const limit = Number(process.env.READER_CORPUS_LIMIT ?? 24);
  const step = Math.max(1, Math.floor(files.length / limit));
  const chosen = files.filter((_, i) => i % step === 0).slice(0, limit);
  const scratch = mkdtempSync(join(tmpdir(), "reader-corpus-"));
  const p = await page();
  let rendered = 0;
  let generation = 0;
  try {
    for (const file of chosen) {
      const bytes = sanitize(bin, file, scratch);
      if (!bytes) continue;
      generation += 1;
      const answer = await p.renderDocument(bytes, { generation });
      if (answer.type === "rendered") {
        rendered += 1;
        assert(answer.pages >= 1, `${file}: no pages`);
      }
      const csp = await p.csp();
      assertEqual(csp.count, 0, `${file}: policy violations ${csp.details.join("; ")}`);
      assertEqual(p.offOrigin, [], `${file}: off-origin requests`);
    }
    assert(rendered > 0 || chosen.length === 0, "no corpus document rendered");
    console.log(`    corpus: ${rendered} of ${chosen.length} rendered`);
  } finally {
    await p.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});

// ---------------------------------------------------------------- screenshots

async function screenshots(dir) {
  mkdirSync(dir, { recursive: true });
  const host = { type: "host", platform: "linux", version: "0.5.0", editor: { kind: "libreoffice", label: "Open in LibreOffice" }, tabs: true, language: "en", systemLanguage: "en-US", updateCheck: { available: true, enabled: true } };
  const tabs = { type: "tabs", active: 2, tabs: [{ id: 1, name: "Quarterly report.docx", path: "/home/ann/Quarterly report.docx" }, { id: 2, name: "Physics notes.docx", path: "/home/ann/Physics notes.docx" }, { id: 3, name: "old-letter.doc", path: "/home/ann/old-letter.doc" }] };
  const sup2 = (b, s) => `<m:sSup><m:e>${F.mr(b)}</m:e><m:sup>${F.mr(s)}</m:sup></m:sSup>`;
  const body = F.heading(1, "Physics notes") + F.text("Energy and mass are related by") +
    F.para(F.equation(0, `<m:oMathPara>${F.omath(F.mr("E="), `<m:r><m:t>m</m:t></m:r>`, sup2("c", "2"))}</m:oMathPara>`)) +
    F.heading(2, "Sums") + F.para(F.run("The sum "), F.equation(1, F.omath(`<m:nary><m:naryPr><m:chr m:val="∑"/></m:naryPr><m:sub>${F.mr("k=1")}</m:sub><m:sup>${F.mr("n")}</m:sup><m:e>${F.mr("k")}</m:e></m:nary>`, F.mr("="), `<m:f><m:num>${F.mr("n(n+1)")}</m:num><m:den>${F.mr("2")}</m:den></m:f>`)), F.run(" is easy to remember.")) +
    F.para(F.run("See "), F.hyperlink("rIdLink", "the lecture page"), F.run(" for more.")) + F.para(F.pageBreak(), F.run("Second page."));
  const bytes = await F.docx({ body, header: F.para(F.run("Physics notes — page "), F.field("PAGE"), F.run(" of "), F.field("NUMPAGES")), links: { rIdLink: "https://example.com/lecture" } });
  const features = [{ code: "text-box", count: 1, notDisplayed: true, singular: "text box", plural: "text boxes" }, { code: "macros", count: 1, notDisplayed: false, singular: "macro project", plural: "macro projects" }, { code: "remote-image", count: 2, notDisplayed: false, singular: "remote image", plural: "remote images" }];
  const outline = [{ level: 1, text: "Physics notes", paragraph: 0 }, { level: 2, text: "Sums", paragraph: 3 }];
  for (const [scheme, theme] of [["light", "light"], ["dark", "dark"]]) {
    for (const lang of scheme === "light" ? ["en", "ja"] : ["en"]) {
      const p = await page({ lang, colorScheme: scheme });
      await p.send(host);
      await p.send({ type: "theme", theme, view: "page", pageColor: "paper" });
      await p.send({ type: "tabs", active: 0, tabs: [] });
      await p.send({ type: "empty", recent: [{ path: "/home/ann/Quarterly report.docx", name: "Quarterly report.docx" }, { path: "/home/ann/Physics notes.docx", name: "Physics notes.docx" }] });
      await p.page.screenshot({ path: join(dir, `reader-start-${theme}${lang === "en" ? "" : `-${lang}`}.png`) });
      await p.send(tabs);
      await p.renderDocument(bytes, { tab: 2, generation: 1, fileName: "Physics notes.docx", reportFields: { features, outline, equations: 2, properties: { title: "Physics notes", creator: "Ann Author", rightToLeft: false } } });
      await p.page.screenshot({ path: join(dir, `reader-document-${theme}${lang === "en" ? "" : `-${lang}`}.png`) });
      if (lang === "en") {
        await p.send({ type: "update", version: "0.6.0", command: "winget upgrade kestrelbay.Tarnleaf" });
        await p.send({ ...tabs, active: 3 });
        await p.send({ type: "fallback", tab: 3, generation: 1, fileName: "old-letter.doc", displayPath: "/home/ann/old-letter.doc", report: F.report({ kind: "legacy-doc" }) });
        await p.send({ type: "status", message: "Tarnleaf could not start the editor.", tone: "error" });
        await p.page.screenshot({ path: join(dir, `reader-fallback-${theme}.png`) });
      }
      await p.close();
    }
  }
}

registerIsolationTests({ test, page, assert, assertEqual, expectClean });
registerFidelityTests({ test, page, F, assert, assertEqual, expectClean });
registerXmlDocumentTests({ test, page, assert, assertEqual });

// ---------------------------------------------------------------- runner

async function main() {
  if (!existsSync(join(assetsDir, "reader.html"))) {
    console.error(`no bundled reader in ${assetsDir}`);
    process.exit(2);
  }
  const profile = mkdtempSync(join(tmpdir(), "reader-chromium-"));
  server = await new HostServer(assetsDir).start();
  context = await launchBrowser(profile);
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  const started = Date.now();
  try {
    if (screenshotDir) {
      await screenshots(screenshotDir);
      await fidelityScreenshots(screenshotDir, { page, F });
      console.log(`screenshots written to ${screenshotDir}`);
      return;
    }
    const describe = (error) => String(error?.stack ?? error).split("\n").slice(0, 3).join("\n     ");
    for (const { name, fn } of tests) {
      if (only && !name.includes(only)) continue;
      // A failure is tried once more, as the C++ suites are (ctest --repeat until-pass:2): a few
      // of these tests judge timing on a machine that others share. The first failure is still
      // printed, so a test that needs its second try shows in the log.
      for (let attempt = 1; ; attempt += 1) {
        const t0 = Date.now();
        try {
          await fn();
          passed += 1;
          console.log(`ok   ${name} (${Date.now() - t0} ms${attempt > 1 ? ", on its second try" : ""})`);
        } catch (error) {
          if (error instanceof Skip) {
            skipped += 1;
            console.log(`skip ${name}: ${error.message}`);
          } else if (attempt === 1) {
            console.log(`retry ${name}\n     ${describe(error)}`);
            // What the failed try left open must not slow the second one down.
            await Promise.all(context.pages().map((open) => open.close().catch(() => {})));
            continue;
          } else {
            failed += 1;
            console.log(`FAIL ${name}\n     ${describe(error)}`);
          }
        }
        break;
      }
    }
  } finally {
    await context.close().catch(() => {});
    await server.stop();
    rmSync(profile, { recursive: true, force: true });
  }
  if (!screenshotDir) {
    console.log(`page tests took ${((Date.now() - started) / 1000).toFixed(1)} s`);
    console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
    process.exitCode = failed ? 1 : 0;
  }
}

await main().catch((error) => {
  console.log(`FAIL the page tests could not start: ${error?.message ?? error}`);
  console.log("0 passed, 1 failed");
  process.exitCode = 1;
});
