#!/usr/bin/env python3
"""Text oracle for the sanitised packages of the corpus.

For every Word package in the corpus, pandoc extracts the plain text of the original (tracked
changes accepted) and of the package tarnleaf-inspect writes; the two texts are compared after
white space is collapsed. Prints one line per mismatch and the match rate.

Usage: text_oracle.py TARNLEAF_INSPECT [CORPUS_DIR]
"""
import json
import os
import re
import subprocess
import sys
import tempfile

WORD_KINDS = {"docx", "dotx", "docm", "dotm"}


def pandoc_text(path):
    try:
        run = subprocess.run(
            ["pandoc", "-f", "docx", "-t", "plain", "--wrap=none", "--track-changes=accept", path],
            capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    if run.returncode != 0:
        return None, run.stderr.decode("utf-8", "replace").strip()[:200]
    return re.sub(r"\s+", " ", run.stdout.decode("utf-8", "replace")).strip(), ""


def report(inspect, path):
    run = subprocess.run([inspect, path], capture_output=True)
    line = run.stdout.decode("utf-8", "replace")
    start = line.find('{"path"')
    return json.loads(line[start:]) if start >= 0 else {}


def main():
    inspect = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(__file__), "..", "..", "..", "shared", "corpus")
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs)
    compared = matched = original_failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.docx")
        for path in files:
            first = report(inspect, path)
            if not first.get("ok") or first.get("kind") not in WORD_KINDS:
                continue
            if os.path.exists(out):
                os.remove(out)
            subprocess.run([inspect, "--write-sanitized", out, path], capture_output=True)
            original, why = pandoc_text(path)
            if original is None:
                original_failed += 1
                print(f"SKIP (pandoc cannot read the original: {why}) {path}")
                continue
            sanitised, why = pandoc_text(out)
            compared += 1
            if sanitised is None:
                print(f"FAIL (pandoc cannot read the package: {why}) {path}")
                continue
            if sanitised == original:
                matched += 1
                continue
            # Show where the texts part ways.
            i = next((k for k in range(min(len(original), len(sanitised)))
                      if original[k] != sanitised[k]), min(len(original), len(sanitised)))
            features = ",".join(f["code"] for f in first.get("features", []))
            print(f"DIFF {path} [{features}]\n  original:  ...{original[max(0, i - 60):i + 80]!r}"
                  f"\n  sanitised: ...{sanitised[max(0, i - 60):i + 80]!r}")
    rate = 100.0 * matched / compared if compared else 0.0
    print(f"compared {compared}, matched {matched} ({rate:.1f}%), "
          f"originals pandoc could not read {original_failed}")


if __name__ == "__main__":
    main()
