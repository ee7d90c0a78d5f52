// The page tests use the reader's own npm packages (assets/node_modules), installed by `npm ci`.
import { createRequire } from "node:module";

const require = createRequire(new URL("../../assets/package.json", import.meta.url));
export const { chromium } = require("playwright-core");
export const JSZip = require("jszip");
