// XML parts as XML documents. The engine's DOMParser spends about 2.5 µs on every element (110 ms
// on the 1.3 MB main part of a 190-page document), in one task; saxes reads the same text in
// script, checking well-formedness and resolving namespaces, and the tree is built from its
// events in well under half that, a piece of the text at a time. What saxes refuses, and the few
// kinds of node a Word part has no use for (a document type, processing instructions), go to
// DOMParser instead, which then decides exactly as it always did: the same tree, or its
// parsererror document.
import { SaxesParser } from "saxes";

// About 10 ms of reading.
const PIECE_CHARS = 256 * 1024;

class NotBuilt extends Error {}

// Builds the part's document, yielding after each piece of the text; returns the document, or
// null where DOMParser must decide. Pieces end before a "<", so no character is ever cut in two.
function* build(text, pieceChars) {
  const doc = document.implementation.createDocument(null, null, null);
  let parent = doc;
  const parser = new SaxesParser({ xmlns: true, position: false });
  // No error handler: saxes then throws at the first fault, and nothing more is read.
  parser.on("opentag", (tag) => {
    const el = doc.createElementNS(tag.uri || null, tag.name);
    // Namespace declarations come with the xmlns namespace, as the DOM wants them.
    for (const key in tag.attributes) {
      const a = tag.attributes[key];
      el.setAttributeNS(a.uri || null, a.name, a.value);
    }
    parent.appendChild(el);
    parent = el;
  });
  parser.on("closetag", () => {
    parent = parent.parentNode;
  });
  // Outside the root only white space can come, which no document keeps.
  parser.on("text", (data) => {
    if (parent !== doc) parent.appendChild(doc.createTextNode(data));
  });
  parser.on("cdata", (data) => parent.appendChild(doc.createCDATASection(data)));
  parser.on("comment", (data) => parent.appendChild(doc.createComment(data)));
  parser.on("doctype", () => {
    throw new NotBuilt();
  });
  parser.on("processinginstruction", () => {
    throw new NotBuilt();
  });
  let at = 0;
  for (;;) {
    let end = Math.min(text.length, at + pieceChars);
    if (end < text.length) {
      const lt = text.indexOf("<", end);
      end = lt < 0 ? text.length : lt;
    }
    try {
      parser.write(text.slice(at, end));
      if (end === text.length) parser.close();
    } catch {
      return null;
    }
    if (end === text.length) return doc.documentElement ? doc : null;
    at = end;
    yield;
  }
}

const native = (text) => new DOMParser().parseFromString(text, "application/xml");

// The document saxes' reading builds, or null where it leaves the decision to DOMParser.
export function builtXmlDocument(text, pieceChars = PIECE_CHARS) {
  const steps = build(text, pieceChars);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// The part's document; one with a parsererror element when it is not well-formed.
export function parseXmlText(text) {
  return builtXmlDocument(text) ?? native(text);
}

// As parseXmlText, awaiting pause() between pieces of a long text; whatever pause() throws stops
// the reading and is thrown on.
export async function readXmlText(text, { pause = async () => {}, pieceChars = PIECE_CHARS } = {}) {
  const steps = build(text, pieceChars);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value ?? native(text);
    await pause();
  }
}
