// An XML part read by saxes into a compact list of what it holds, which the page turns into an
// XML document (xml_document.js). Reading needs no DOM, so a long part is read in a worker while
// the page goes on; the list crosses over as one typed array and two strings' worth of tables.
import { SaxesParser } from "saxes";

// The list: OPEN name uri attributeCount (attrName attrUri valueLength)*, CLOSE, and TEXT,
// CDATA or COMMENT followed by the length of its value. Names and namespaces are indexes into
// `names`; values follow one another in `values`.
export const OPEN = 1;
export const CLOSE = 2;
export const TEXT = 3;
export const CDATA = 4;
export const COMMENT = 5;

// About 10 ms of reading.
export const PIECE_CHARS = 256 * 1024;

class NotRead extends Error {}

// Reads the text a piece at a time and yields, after each piece, what it added to the list:
// { ops (Int32Array), names (the names first met in the piece), values }. Returns whether the
// text was read whole; false where DOMParser must decide: whatever saxes refuses, and the kinds
// of node a Word part has no use for (a document type, processing instructions). Pieces end
// before a "<", so no character is ever cut in two and no tag is either.
export function* readTokens(text, pieceChars = PIECE_CHARS) {
  // The list grows as a typed array: a plain array of a long part's numbers would take twice the
  // memory, and a copy at the end.
  let ops = new Int32Array(4096);
  let length = 0;
  const room = (n) => {
    if (length + n <= ops.length) return;
    const grown = new Int32Array(Math.max(ops.length * 2, length + n));
    grown.set(ops.subarray(0, length));
    ops = grown;
  };
  const names = [];
  let namesSent = 0;
  const index = new Map();
  const name = (s) => {
    let i = index.get(s);
    if (i === undefined) {
      i = names.length;
      names.push(s);
      index.set(s, i);
    }
    return i;
  };
  let values = [];
  const value = (op, data) => {
    room(2);
    ops[length++] = op;
    ops[length++] = data.length;
    values.push(data);
  };
  // What the piece added; the next piece starts a list of its own.
  const piece = () => {
    const added = { ops: ops.slice(0, length), names: names.slice(namesSent), values: values.join("") };
    length = 0;
    values = [];
    namesSent = names.length;
    return added;
  };
  let depth = 0;
  let roots = 0;
  const parser = new SaxesParser({ xmlns: true, position: false });
  // No error handler: saxes then throws at the first fault, and nothing more is read.
  parser.on("opentag", (tag) => {
    const attributes = tag.attributes;
    let count = 0;
    for (const key in attributes) count += 1;
    room(4 + 3 * count);
    ops[length++] = OPEN;
    ops[length++] = name(tag.name);
    ops[length++] = name(tag.uri);
    ops[length++] = count;
    // Namespace declarations come with the xmlns namespace, as the DOM wants them.
    for (const key in attributes) {
      const a = attributes[key];
      ops[length++] = name(a.name);
      ops[length++] = name(a.uri);
      ops[length++] = a.value.length;
      values.push(a.value);
    }
    if (depth === 0) roots += 1;
    depth += 1;
  });
  parser.on("closetag", () => {
    room(1);
    ops[length++] = CLOSE;
    depth -= 1;
  });
  // Outside the root only white space can come, which no document keeps.
  parser.on("text", (data) => {
    if (depth > 0) value(TEXT, data);
  });
  parser.on("cdata", (data) => value(CDATA, data));
  parser.on("comment", (data) => value(COMMENT, data));
  parser.on("doctype", () => {
    throw new NotRead();
  });
  parser.on("processinginstruction", () => {
    throw new NotRead();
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
      return false;
    }
    yield piece();
    if (end === text.length) return roots === 1;
    at = end;
  }
}

// Runs work that yields between pieces to its end; returns what it returns.
export function finish(steps) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}
