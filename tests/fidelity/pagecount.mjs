// Compares the reader's page count with LibreOffice's for the Word documents of a corpus.
// Run by hand (not in CI); needs a tarnleaf-inspect build, a bundled reader, Debian's chromium,
// soffice (libreoffice-writer-nogui) and pdfinfo (poppler-utils).
//
// Usage: node tests/fidelity/pagecount.mjs [--inspect BIN] [--assets DIR] [--corpus DIR]
//                                          [--json OUT] [--worst N]
// A document agrees when the counts differ by at most max(1, 15% of LibreOffice's count).
import { mkdtempSync, rmSync, existsSync, readdirSync, statSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname, relative } from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { HostServer, launchBrowser, ReaderPage } from "../reader/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..");
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const inspect = resolve(arg("--inspect", join(repo, "build", "inspector", "tarnleaf-inspect")));
const assets = resolve(arg("--assets", join(repo, "build", "assets")));
const corpus = resolve(arg("--corpus", join(repo, "..", "shared", "corpus")));
const jsonOut = arg("--json", null);
const worstN = Number(arg("--worst", 10));

for (const [what, path] of [["tarnleaf-inspect", inspect], ["reader bundle", join(assets, "reader.html")], ["corpus", corpus]]) {
  if (!existsSync(path)) {
    console.error(`pagecount: no ${what} at ${path}`);
    process.exit(2);
  }
}

const WORD_KINDS = new Set(["docx", "docm", "dotx", "dotm"]);
const files = [];
const walk = (d) => {
  for (const n of readdirSync(d).sort()) {
    const f = join(d, n);
    const st = statSync(f);
    if (st.isDirectory()) walk(f);
    else if (st.size < 64 * 1024 * 1024) files.push(f);
  }
};
walk(corpus);

const scratch = mkdtempSync(join(tmpdir(), "pagecount-"));
const docs = [];
for (const file of files) {
  let report;
  try {
    report = JSON.parse(execFileSync(inspect, [file], { stdio: ["ignore", "pipe", "ignore"], timeout: 30000 }).toString());
  } catch {
    continue;
  }
  if (!report.ok || !WORD_KINDS.has(report.kind)) continue;
  const out = join(scratch, "in", `d${docs.length}.docx`);
  mkdirSync(dirname(out), { recursive: true });
  try {
    execFileSync(inspect, ["--write-sanitized", out, file], { stdio: "ignore", timeout: 30000 });
  } catch {
    continue;
  }
  if (existsSync(out)) docs.push({ file: relative(corpus, file), pkg: out, report });
}

// LibreOffice, all at once (one start-up).
const pdfDir = join(scratch, "pdf");
mkdirSync(pdfDir);
try {
  execFileSync("soffice", ["--headless", "--norestore", `-env:UserInstallation=file://${scratch}/profile`, "--convert-to", "pdf", "--outdir", pdfDir, ...docs.map((d) => d.pkg)], { stdio: "ignore", timeout: 30 * 60 * 1000 });
} catch {
  // Whatever converted is counted.
}
for (const d of docs) {
  const pdf = join(pdfDir, d.pkg.split("/").pop().replace(/\.docx$/, ".pdf"));
  try {
    const info = execFileSync("pdfinfo", [pdf], { stdio: ["ignore", "pipe", "ignore"] }).toString();
    d.libreoffice = Number(/^Pages:\s+(\d+)/m.exec(info)?.[1] ?? NaN);
  } catch {
    d.libreoffice = NaN;
  }
}

// The reader, in the same harness as the page tests.
const server = await new HostServer(assets).start();
const context = await launchBrowser(join(scratch, "chromium"));
const reader = new ReaderPage(context, server);
await reader.open();
let generation = 0;
for (const d of docs) {
  generation += 1;
  try {
    const answer = await reader.renderDocument(readFileSync(d.pkg), { generation, reportFields: d.report, delayMs: 0 });
    d.viewer = answer.type === "rendered" ? answer.pages : NaN;
  } catch {
    d.viewer = NaN;
    await reader.close();
    await reader.open();
  }
}
await reader.close();
await context.close();
await server.stop();
rmSync(scratch, { recursive: true, force: true });

const compared = docs.filter((d) => Number.isFinite(d.libreoffice) && Number.isFinite(d.viewer));
const agrees = (d) => Math.abs(d.viewer - d.libreoffice) <= Math.max(1, 0.15 * d.libreoffice);
const agreeing = compared.filter(agrees);
const badness = (d) => Math.abs(d.viewer - d.libreoffice) / Math.max(1, d.libreoffice);
console.log(`documents: ${docs.length} Word packages, ${compared.length} counted by both`);
console.log(`agreement within max(1, 15%): ${agreeing.length}/${compared.length} = ${compared.length ? ((100 * agreeing.length) / compared.length).toFixed(1) : "n/a"}%`);
const exact = compared.filter((d) => d.viewer === d.libreoffice).length;
console.log(`exactly equal: ${exact}/${compared.length}`);
// Most test documents are one page either way; the ones with more say more about pagination.
const multi = compared.filter((d) => d.libreoffice >= 2 || d.viewer >= 2);
if (multi.length) console.log(`documents of 2+ pages in either: ${multi.filter(agrees).length}/${multi.length} agree, ${multi.filter((d) => d.viewer === d.libreoffice).length} exactly`);
console.log(`worst ${worstN}:`);
for (const d of [...compared].sort((a, b) => badness(b) - badness(a)).slice(0, worstN)) {
  console.log(`  viewer ${String(d.viewer).padStart(4)}  libreoffice ${String(d.libreoffice).padStart(4)}  ${d.file}`);
}
const missing = docs.filter((d) => !Number.isFinite(d.libreoffice) || !Number.isFinite(d.viewer));
if (missing.length) console.log(`not counted: ${missing.map((d) => `${d.file} (${Number.isFinite(d.viewer) ? "" : "viewer"}${Number.isFinite(d.libreoffice) ? "" : " libreoffice"})`).join(", ")}`);
if (jsonOut) writeFileSync(jsonOut, JSON.stringify(docs.map(({ file, viewer, libreoffice }) => ({ file, viewer, libreoffice })), null, 1));
