// The reader's worker: reads the XML parts the page hands it (xml_tokens.js) and hands back what
// they hold. It loads nothing and sees nothing but the texts it is sent.
import { tokensOf } from "./xml_tokens.js";

self.onmessage = ({ data }) => {
  let tokens = null;
  try {
    tokens = typeof data?.text === "string" ? tokensOf(data.text) : null;
  } catch {
    tokens = null;
  }
  self.postMessage({ id: data?.id, tokens }, tokens ? [tokens.ops.buffer] : []);
};
