// The reader's XML reading against the engine's DOMParser, in the browser: every part it builds
// must be the tree DOMParser gives, and whatever it leaves alone must come out as DOMParser has it.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const require = createRequire(new URL("../../assets/package.json", import.meta.url));
const source = fileURLToPath(new URL("../../assets/src/xml_document.js", import.meta.url));
const workerClient = fileURLToPath(new URL("../../assets/src/worker_client.js", import.meta.url));

// The module, and helpers to compare documents: namespace, prefix and name of every node, and
// attributes in a fixed order, since the engine sorts namespace declarations.
let bundled = null;
function bundle() {
  if (bundled) return bundled;
  const { buildSync } = require("esbuild");
  const out = buildSync({
    stdin: { contents: `export { builtXmlDocument, parseXmlText, readXmlText, startReading } from ${JSON.stringify(source)};\nexport { startWorker } from ${JSON.stringify(workerClient)};`, resolveDir: fileURLToPath(new URL("../../assets/", import.meta.url)) },
    bundle: true,
    format: "iife",
    globalName: "tlXml",
    write: false,
    logLevel: "silent",
  });
  const check = `window.tlXmlCheck = (() => {
    const shape = (n) => {
      if (n.nodeType === Node.ELEMENT_NODE) {
        const attrs = Array.from(n.attributes, (a) => [a.namespaceURI, a.prefix, a.localName, a.value]).sort((x, y) => JSON.stringify(x).localeCompare(JSON.stringify(y)));
        return [n.namespaceURI, n.prefix, n.localName, attrs, Array.from(n.childNodes, shape)];
      }
      return [n.nodeType, n.nodeValue];
    };
    return {
      native: (text) => new DOMParser().parseFromString(text, "application/xml"),
      rejected: (doc) => doc.getElementsByTagName("parsererror").length > 0,
      tree: (doc) => JSON.stringify(Array.from(doc.childNodes, shape)),
    };
  })();`;
  bundled = `${out.outputFiles[0].text}\n${check}`;
  return bundled;
}

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

// Parts the reading must build itself: the shapes Word parts have, and the corners of XML they can use.
const BUILT = [
  ["a Word part: prefixes, xml:space, empty elements, white space between blocks",
    `${DECL}\r\n<w:document xmlns:w="${W}" xmlns:r="urn:r" xmlns:mc="urn:mc" mc:Ignorable="r"><w:body>\n  <w:p w:rsidR="00AB"><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t xml:space="preserve"> two  spaces </w:t></w:r></w:p>\n  <w:sectPr/></w:body></w:document>`],
  ["a default namespace, a prefix bound again inside, xmlns=\"\" and attributes without a prefix",
    `<root xmlns="urn:a" xmlns:p="urn:p" plain="1"><p:x p:y="2" z="3"><inner xmlns:p="urn:q"><p:deep p:k="v"/></inner><none xmlns=""><leaf/></none></p:x></root>`],
  ["entities and character references, in text and in attributes",
    `<w:t xmlns:w="${W}" w:val="&quot;a&apos; &lt;b&gt; &amp;c &#233;&#x1F600;">&amp;&lt;&gt;&quot;&apos; &#233;&#x1F600; ]&gt; ></w:t>`],
  ["line ends in text and white space in attribute values",
    `<a v="x\ty\nz\r\nw">one\r\ntwo\rthree\n</a>`],
  ["character data, comments inside and around the root",
    `<!-- before --><a><![CDATA[<not> &a; tag]]><!-- inside --><b/></a><!-- after -->\n`],
  ["names and text outside ASCII",
    `<x:文書 xmlns:x="urn:x" x:属性="値"><x:é>日本語 ελληνικά</x:é></x:文書>`],
];

// Parts it leaves to DOMParser, well-formed or not.
const LEFT = [
  ["a document type with an internal entity", `<!DOCTYPE a [<!ENTITY e "expanded">]><a>&e;</a>`, false],
  ["a processing instruction", `<a><?target some data?></a>`, false],
  ["an unbound prefix", `<w:p/>`, true],
  ["an unbound attribute prefix", `<a q:b="1"/>`, true],
  ["mismatched end tag", `<a><b></a></b>`, true],
  ["a repeated attribute", `<a x="1" x="2"/>`, true],
  ["the same attribute under two prefixes of one namespace", `<a xmlns:p="urn:p" xmlns:q="urn:p" p:x="1" q:x="2"/>`, true],
  ["a control character", `<a>\u0001</a>`, true],
  ["an entity XML does not define", `<a>&nbsp;</a>`, true],
  ["text after the root", `<a/>text`, true],
  ["a second root", `<a/><b/>`, true],
  ["nothing", ``, true],
  ["an unclosed element", `<a><b>`, true],
  ["< in an attribute value", `<a b="<"/>`, true],
];

export function registerXmlDocumentTests({ test, page, assert, assertEqual }) {
  test("XML parts are read into the tree DOMParser gives, and what the reading leaves goes to DOMParser", async () => {
    const p = await page();
    // Run as the host runs scripts, past the page's content policy.
    await p.page.evaluate(bundle());
    const results = await p.page.evaluate(({ built, left }) => {
      const { native, rejected, tree } = window.tlXmlCheck;
      return {
        built: built.map(([name, text]) => {
          const own = window.tlXml.builtXmlDocument(text);
          const reference = native(text);
          return { name, built: !!own, rejected: rejected(reference), same: !!own && tree(own) === tree(reference), ownTree: own ? tree(own) : null, reference: tree(reference) };
        }),
        left: left.map(([name, text]) => {
          const result = window.tlXml.parseXmlText(text);
          return { name, built: !!window.tlXml.builtXmlDocument(text), rejected: rejected(result), same: tree(result) === tree(native(text)) };
        }),
      };
    }, { built: BUILT, left: LEFT.map(([name, text]) => [name, text]) });
    for (const r of results.built) {
      assert(!r.rejected, `${r.name}: DOMParser rejects the case itself`);
      assert(r.built, `${r.name}: not built by the reading`);
      assert(r.same, `${r.name}: the trees differ\n       own ${r.ownTree}\n       ref ${r.reference}`);
    }
    LEFT.forEach(([name, , rejected], i) => {
      const r = results.left[i];
      assertEqual([r.built, r.rejected, r.same], [false, rejected, true], `${name}: built by the reading, rejected, same as DOMParser`);
    });
    await p.close();
  });

  test("a part is read a piece at a time, a long one in the page pausing between pieces, and a pause that throws stops it", async () => {
    const p = await page();
    await p.page.evaluate(bundle());
    const r = await p.page.evaluate(async ({ cases, W }) => {
      const { native, tree } = window.tlXmlCheck;
      // Pieces of a few characters end at every kind of place: in text, between attributes,
      // right after a character reference.
      const pieces = [];
      for (const [, text] of cases) {
        for (const pieceChars of [1, 5, 17]) {
          const doc = window.tlXml.builtXmlDocument(text, pieceChars);
          pieces.push(!!doc && tree(doc) === tree(native(text)));
        }
      }
      const body = Array.from({ length: 3000 }, (_, i) => `<w:p><w:r><w:t xml:space="preserve">line ${i} &lt;</w:t></w:r></w:p>`).join("");
      const part = `<w:document xmlns:w="${W}"><w:body>${body}</w:body></w:document>`;
      let pauses = 0;
      const doc = await window.tlXml.readXmlText(part, { pieceChars: 16384, pieceOps: 4096, pause: async () => { pauses += 1; } });
      const long = { same: tree(doc) === tree(native(part)), pauses, chars: part.length };
      let stopped = null;
      let stoppedAfter = 0;
      try {
        await window.tlXml.readXmlText(part, { pieceChars: 4096, pause: async () => { if (++stoppedAfter === 2) throw new Error("superseded"); } });
      } catch (error) {
        stopped = error.message;
      }
      return { pieces, long, stopped, stoppedAfter };
    }, { cases: BUILT, W });
    r.pieces.forEach((same, i) => assert(same, `${BUILT[Math.floor(i / 3)][0]}, in pieces of ${[1, 5, 17][i % 3]}: not the tree DOMParser gives`));
    assert(r.long.same, "a long part read in the page: not the tree DOMParser gives");
    assert(r.long.pauses > 1, `a long part of ${r.long.chars} characters was read with ${r.long.pauses} pauses`);
    assertEqual([r.stopped, r.stoppedAfter], ["superseded", 2], "what the throwing pause left");
    await p.close();
  });

  // The worker is served beside the page; one that cannot start leaves the reading to the page.
  test("long parts are read in the worker into the same trees, and in the page when the worker cannot start", async () => {
    for (const workerUrl of [null, "no-such-worker.js"]) {
      const p = await page();
      await p.page.evaluate(bundle());
      const r = await p.page.evaluate(async ({ workerUrl, W }) => {
        const { native, rejected, tree } = window.tlXmlCheck;
        const Real = window.Worker;
        let posted = 0;
        window.Worker = class extends Real {
          constructor(url) {
            super(workerUrl ?? url);
          }
          postMessage(...args) {
            posted += 1;
            return super.postMessage(...args);
          }
        };
        const ready = await window.tlXml.startWorker();
        const paragraph = (i) => `<w:p w:rsidR="00A${i % 10}"><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">line ${i} &amp; more </w:t></w:r></w:p>`;
        const body = Array.from({ length: 3000 }, (_, i) => paragraph(i)).join("");
        const part = `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}"><w:body>${body}</w:body></w:document>`;
        const broken = part.replace("</w:body>", "");
        const out = [];
        for (const text of [part, broken]) {
          const reading = window.tlXml.readXmlText(window.tlXml.startReading(text), { pause: () => new Promise((resolve) => setTimeout(resolve, 0)) });
          const doc = await Promise.race([reading, new Promise((resolve) => setTimeout(() => resolve(null), 10000))]);
          if (!doc) return { out: "no answer within 10 s", posted, ready, long: part.length };
          out.push({ same: tree(doc) === tree(native(text)), rejected: rejected(doc) });
        }
        window.Worker = Real;
        return { out, posted, ready, long: part.length };
      }, { workerUrl, W });
      const how = workerUrl ? "with no worker" : "in the worker";
      assert(r.long >= 64 * 1024, `the part is too short to go to the worker (${r.long} characters)`);
      assertEqual(r.out, [{ same: true, rejected: false }, { same: true, rejected: true }], `${how}: a long part and a broken one, against DOMParser`);
      assertEqual(r.ready, !workerUrl, `${how}: the worker said it is ready`);
      if (!workerUrl) assertEqual(r.posted, 2, "parts read in the worker");
      await p.close();
    }
  });
}
