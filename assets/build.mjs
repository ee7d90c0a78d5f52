// Bundles the reader page into one folder the viewer serves: reader.html, reader.js, reader.css.
// Usage: node build.mjs [outdir]   (default: ../build/assets)
import { build } from "esbuild";
import { mkdirSync, copyFileSync, readdirSync, statSync, rmSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outdir = resolve(process.argv[2] ?? join(here, "..", "build", "assets"));

// The server only answers names made of these characters with one of these suffixes,
// and refuses files over 64 MiB; a bundle that breaks the rule would fail at run time.
const SEGMENT = /^[A-Za-z0-9._-]+$/;
const SUFFIXES = [".html", ".css", ".js", ".mjs", ".json", ".woff2", ".woff", ".ttf", ".svg", ".png"];
const MAX_BYTES = 64 * 1024 * 1024;

// docx-preview keeps its package, parser and renderer classes to itself. The page opens and
// prepares the package once and hands docx-preview the parsed parts, and builds the pages a few
// blocks at a time, so the bundle exports those classes as well.
const docxPreviewInternals = {
  name: "docx-preview-internals",
  setup(b) {
    b.onLoad({ filter: /docx-preview[\\/]dist[\\/]docx-preview\.mjs$/ }, (args) => ({
      contents: `${readFileSync(args.path, "utf8")}\nexport { WordDocument, OpenXmlPackage, DocumentParser, HtmlRenderer, topLevelRels };\n`,
      loader: "js",
    }));
  },
};

rmSync(outdir, { recursive: true, force: true });
mkdirSync(outdir, { recursive: true });

// Both scripts are built alike: minified, for the browser the viewer ships with.
const script = { bundle: true, platform: "browser", target: ["chrome110"], minify: true, legalComments: "none", sourcemap: false, logLevel: "warning" };
await build({
  ...script,
  entryPoints: [join(here, "src", "main.js")],
  format: "esm",
  outfile: join(outdir, "reader.js"),
  plugins: [docxPreviewInternals],
});
// The worker that reads long XML parts and makes pictures' URLs; a classic script, as the page's
// policy allows it.
await build({
  ...script,
  entryPoints: [join(here, "src", "worker.js")],
  format: "iife",
  outfile: join(outdir, "reader-worker.js"),
});
await build({
  entryPoints: [join(here, "styles", "reader.css")],
  bundle: true,
  minify: true,
  outfile: join(outdir, "reader.css"),
  logLevel: "warning",
});
copyFileSync(join(here, "reader.html"), join(outdir, "reader.html"));

function check(dir, rel) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const relPath = rel ? `${rel}/${name}` : name;
    if (!SEGMENT.test(name) || name === "." || name === "..")
      throw new Error(`asset name not servable: ${relPath}`);
    const st = statSync(path);
    if (st.isDirectory()) { check(path, relPath); continue; }
    if (!SUFFIXES.some((s) => name.length > s.length && name.endsWith(s)))
      throw new Error(`asset suffix not servable: ${relPath}`);
    if (st.size > MAX_BYTES) throw new Error(`asset too large: ${relPath}`);
  }
}
check(outdir, "");
console.log(`reader assets written to ${outdir}`);
