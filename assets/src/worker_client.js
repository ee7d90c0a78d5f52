// The page's side of the reader's worker (worker.js, served as reader-worker.js). The worker reads
// long XML parts and makes the pictures' blob URLs: work that would otherwise take the page's one
// thread while it lays out the document. Until the worker says it is ready, and without one (not
// offered, refused, or failed since), the page does that work itself: a worker that never starts
// holds nothing up.
const WORKER_URL = "reader-worker.js";

let worker = null;
let ready = false;
let failed = false;
let nextId = 1;
const waiting = new Map();
// Parts being read: the worker reads a part in one go, and whatever is sent meanwhile waits.
let partsInFlight = 0;
let announceReady = () => {};

function fail() {
  failed = true;
  worker?.terminate();
  worker = null;
  ready = false;
  partsInFlight = 0;
  announceReady(false);
  const left = [...waiting.values()];
  waiting.clear();
  for (const done of left) done(undefined);
}

// Starts the worker, so that it is ready by the time a document arrives; resolves with whether it
// is.
export function startWorker() {
  if (worker || failed || typeof Worker !== "function") return Promise.resolve(ready);
  const said = new Promise((resolve) => {
    announceReady = resolve;
  });
  try {
    worker = new Worker(WORKER_URL);
  } catch {
    fail();
    return said;
  }
  worker.onmessage = ({ data }) => {
    if (data?.ready === true) {
      ready = true;
      // In traces, beside the render's own marks.
      performance.mark("tarnleaf:worker-ready");
      announceReady(true);
      return;
    }
    waiting.get(data?.id)?.(data);
  };
  worker.onerror = fail;
  worker.onmessageerror = fail;
  return said;
}

// The worker's answer to a request, or undefined without a worker (or when it fails meanwhile).
function ask(request, transfer) {
  if (!worker || !ready) return Promise.resolve(undefined);
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, (answer) => {
      waiting.delete(id);
      resolve(answer);
    });
    worker.postMessage({ ...request, id }, transfer);
  });
}

// The worker's reading of a long XML text, or null without a worker. Its next() resolves with
// each message of the reading in turn: { piece } for every piece of tokens (xml_tokens.js), then
// { end: true, whole } (whole false where DOMParser must decide); undefined once the worker is
// gone, after which nothing more comes.
export function readingInWorker(text) {
  if (!worker || !ready) return null;
  const id = nextId++;
  const arrived = [];
  let wake = null;
  partsInFlight += 1;
  waiting.set(id, (message) => {
    const last = message === undefined || message.end === true;
    if (last) {
      waiting.delete(id);
      partsInFlight = Math.max(0, partsInFlight - 1);
    }
    arrived.push(message === undefined ? undefined : message.end === true ? { end: true, whole: message.whole === true } : { piece: message.piece });
    wake?.();
  });
  worker.postMessage({ id, text });
  return {
    async next() {
      while (arrived.length === 0) await new Promise((resolve) => (wake = resolve));
      wake = null;
      return arrived.shift();
    },
  };
}

// A blob URL for a picture's bytes as its package entry holds them ({ raw, deflated, size }), of
// the given type, made in the worker; null when the worker could not, undefined when there is no
// worker free to ask at once (a part being read would hold the picture up).
export async function pictureUrlInWorker(entry, type) {
  if (!worker || !ready || partsInFlight > 0) return undefined;
  // Bytes of their own, handed over: a view is sent with the whole buffer it looks into.
  const bytes = entry.raw.slice();
  const answer = await ask({ picture: { bytes, deflated: entry.deflated, size: entry.size, type } }, [bytes.buffer]);
  return answer === undefined ? undefined : typeof answer.url === "string" && answer.url.startsWith("blob:") ? answer.url : null;
}
