// The reader's worker: reads the XML parts the page hands it (xml_tokens.js) and hands back what
// they hold. It loads nothing and sees nothing but the texts it is sent.
import { tokensOf } from "./xml_tokens.js";

// Reading a part shaped like a Word part once, as the worker starts, gets the engine to compile
// the reader's code before a document arrives rather than while the page waits for it.
const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const SAMPLE_PARAGRAPH =
  '<w:p w:rsidR="00A1"><w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="both"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val="22"/></w:rPr>' +
  '<w:t xml:space="preserve">sample text &amp; more</w:t></w:r><w:r><w:t>plain</w:t></w:r></w:p>';
tokensOf(`<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}"><w:body>${SAMPLE_PARAGRAPH.repeat(400)}</w:body></w:document>`);
// Only a worker that said so is given parts; until then the page reads them itself.
self.postMessage({ ready: true });

self.onmessage = ({ data }) => {
  let tokens = null;
  try {
    tokens = typeof data?.text === "string" ? tokensOf(data.text) : null;
  } catch {
    tokens = null;
  }
  self.postMessage({ id: data?.id, tokens }, tokens ? [tokens.ops.buffer] : []);
};
