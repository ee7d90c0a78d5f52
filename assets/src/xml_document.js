// XML parts as XML documents. The engine's DOMParser spends about 2.5 µs on every element (110 ms
// on the 1.3 MB main part of a 190-page document); saxes reads the same text in script, checking
// well-formedness and resolving namespaces, and the tree is built from its events in well under
// half that. What saxes refuses, and the few kinds of node a Word part has no use for (a
// document type, processing instructions), go to DOMParser instead, which then decides exactly
// as it always did: the same tree, or its parsererror document.
import { SaxesParser } from "saxes";

class NotBuilt extends Error {}

// The part's document built from saxes' reading; throws where DOMParser must decide.
function build(text) {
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
  parser.write(text).close();
  if (!doc.documentElement) throw new NotBuilt();
  return doc;
}

// The document saxes' reading builds, or null where it leaves the decision to DOMParser.
export function builtXmlDocument(text) {
  try {
    return build(text);
  } catch {
    return null;
  }
}

// The part's document; one with a parsererror element when it is not well-formed.
export function parseXmlText(text) {
  return builtXmlDocument(text) ?? new DOMParser().parseFromString(text, "application/xml");
}
