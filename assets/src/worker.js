// The reader's worker: reads the XML parts the page hands it (xml_tokens.js) and hands back what
// they hold, and makes blob URLs for the pictures' bytes it is sent. It loads nothing and sees
// nothing but what it is sent.
import { readTokens, finish } from "./xml_tokens.js";
import { inflated } from "./zip_entry.js";

// Reading a part shaped like a Word part once, as the worker starts, gets the engine to compile
// the reader's code before a document arrives rather than while the page waits for it.
const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const SAMPLE_PARAGRAPH =
  '<w:p w:rsidR="00A1"><w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="both"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val="22"/></w:rPr>' +
  '<w:t xml:space="preserve">sample text &amp; more</w:t></w:r><w:r><w:t>plain</w:t></w:r></w:p>';
finish(readTokens(`<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}"><w:body>${SAMPLE_PARAGRAPH.repeat(400)}</w:body></w:document>`));
// Only a worker that said so is given work; until then the page does it itself.
self.postMessage({ ready: true });

// Pieces are sent as they are read, for the page to build its tree from while the rest is read.
const PIECE_CHARS = 128 * 1024;

function readPart(id, text) {
  let whole = false;
  try {
    const reading = readTokens(text, PIECE_CHARS);
    for (;;) {
      const step = reading.next();
      if (step.done) {
        whole = step.value;
        break;
      }
      self.postMessage({ id, piece: step.value }, [step.value.ops.buffer]);
    }
  } catch {
    whole = false;
  }
  self.postMessage({ id, end: true, whole });
}

// Blob URLs made here belong to the page's origin and live as long as the worker, which lives as
// long as the page; the page revokes them when it lets their document go.
async function pictureUrl(id, { bytes, deflated, size, type }) {
  let url = null;
  try {
    if (bytes instanceof Uint8Array && Number.isInteger(size)) {
      url = URL.createObjectURL(await inflated({ raw: bytes, deflated: deflated === true, size }, typeof type === "string" ? type : ""));
    }
  } catch {
    url = null;
  }
  self.postMessage({ id, url });
}

self.onmessage = ({ data }) => {
  if (typeof data?.text === "string") readPart(data.id, data.text);
  else if (data?.picture && typeof data.picture === "object") pictureUrl(data.id, data.picture);
  else self.postMessage({ id: data?.id });
};
