// XML parts as XML documents. The engine's DOMParser spends about 2.5 µs on every element (110 ms
// on the 1.3 MB main part of a 190-page document), in one task; saxes reads the same text in
// script, checking well-formedness and resolving namespaces (xml_tokens.js), and the tree is
// built from what it read in well under half that, a piece at a time. A long part is read in a
// worker, started with the page, while the page goes on with the first pages; the page only
// builds the tree, from each piece of the reading as it comes in. What saxes refuses, and the few
// kinds of node a Word part has no use for (a document type, processing instructions), go to
// DOMParser instead, which then decides exactly as it always did: the same tree, or its
// parsererror document.
import { OPEN, CLOSE, TEXT, CDATA, PIECE_CHARS, readTokens, finish } from "./xml_tokens.js";
import { readingInWorker } from "./worker_client.js";

// Shorter parts go to DOMParser: when a document opens, saxes' script has not warmed up yet, and
// on a short part the engine's parser is quicker. Longer ones are read in the worker.
const LONG_CHARS = 64 * 1024;
// About 5 ms of building.
const PIECE_OPS = 64 * 1024;

const native = (text) => new DOMParser().parseFromString(text, "application/xml");

// Builds a document from the pieces of a reading, as readTokens() yields them.
function treeBuilder() {
  const doc = document.implementation.createDocument(null, null, null);
  let parent = doc;
  const names = [];
  return {
    doc,
    // Adds one piece, yielding after every pieceOps of its numbers.
    *add(piece, pieceOps) {
      for (const n of piece.names) names.push(n);
      const { ops, values } = piece;
      let at = 0;
      let next = pieceOps;
      const take = (length) => values.slice(at, (at += length));
      for (let i = 0; i < ops.length; ) {
        const op = ops[i++];
        if (op === OPEN) {
          const el = doc.createElementNS(names[ops[i + 1]] || null, names[ops[i]]);
          const count = ops[i + 2];
          i += 3;
          for (let k = 0; k < count; k += 1, i += 3) el.setAttributeNS(names[ops[i + 1]] || null, names[ops[i]], take(ops[i + 2]));
          parent.appendChild(el);
          parent = el;
        } else if (op === CLOSE) {
          parent = parent.parentNode;
        } else {
          const data = take(ops[i++]);
          parent.appendChild(op === TEXT ? doc.createTextNode(data) : op === CDATA ? doc.createCDATASection(data) : doc.createComment(data));
        }
        if (i >= next) {
          next = i + pieceOps;
          yield;
        }
      }
    },
  };
}

// As finish(), awaiting pause() between pieces.
async function finishPausing(steps, pause) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await pause();
  }
}

// The document saxes' reading builds, or null where it leaves the decision to DOMParser.
export function builtXmlDocument(text, pieceChars = PIECE_CHARS) {
  const tree = treeBuilder();
  const reading = readTokens(text, pieceChars);
  for (;;) {
    const step = reading.next();
    if (step.done) return step.value ? tree.doc : null;
    finish(tree.add(step.value, PIECE_OPS));
  }
}

// The part's document; one with a parsererror element when it is not well-formed.
export function parseXmlText(text) {
  if (typeof text !== "string" || text.length < LONG_CHARS) return native(text);
  return builtXmlDocument(text) ?? native(text);
}

// Starts reading a part, in the worker when it is long and a worker runs; the reading is
// taken up by readXmlText. Asking early lets the page do other work meanwhile.
export function startReading(text) {
  return { text, pieces: typeof text === "string" && text.length >= LONG_CHARS ? readingInWorker(text) : null };
}

// The page's own reading of a text, handing out its pieces as the worker's reading does, after a
// pause between one piece and the next.
function readingInPage(text, pieceChars, pause) {
  const steps = readTokens(text, pieceChars);
  let started = false;
  return {
    async next() {
      if (started) await pause();
      started = true;
      const step = steps.next();
      return step.done ? { end: true, whole: step.value } : { piece: step.value };
    },
  };
}

// The document built from a reading's pieces, DOMParser's where the reading leaves it to it, or
// undefined when the reading stopped before its end (the worker went away).
async function buildFrom(reading, text, pause, pieceOps) {
  const tree = treeBuilder();
  for (;;) {
    const got = await reading.next();
    if (got === undefined) return undefined;
    if (got.end) return got.whole ? tree.doc : native(text);
    await finishPausing(tree.add(got.piece, pieceOps), pause);
  }
}

// As parseXmlText, for a reading started by startReading() (or a text), awaiting pause() between
// pieces of the work left in the page; whatever pause() throws stops it and is thrown on. The
// tree grows as the worker's pieces come in; a long part the worker did not read is read here.
export async function readXmlText(reading, { pause = async () => {}, pieceChars = PIECE_CHARS, pieceOps = PIECE_OPS } = {}) {
  const { text, pieces } = typeof reading === "string" ? { text: reading, pieces: null } : reading;
  if (pieces) {
    const doc = await buildFrom(pieces, text, pause, pieceOps);
    if (doc !== undefined) return doc;
  }
  if (typeof text !== "string" || text.length < LONG_CHARS) return native(text);
  return buildFrom(readingInPage(text, pieceChars, pause), text, pause, pieceOps);
}
