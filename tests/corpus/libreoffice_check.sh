#!/bin/sh
# Converts the sanitised package of every Word document in the corpus to PDF with LibreOffice
# headless and reports the packages that did not convert.
# Usage: libreoffice_check.sh TARNLEAF_INSPECT [CORPUS_DIR]
set -eu
inspect=$1
corpus=${2:-$(dirname "$0")/../../../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
n=0
find "$corpus" -type f | sort > "$work/files"
while IFS= read -r file; do
    case $("$inspect" "$file") in
        *'"ok":true'*'"kind":"docx"'* | *'"ok":true'*'"kind":"dotx"'* | \
        *'"ok":true'*'"kind":"docm"'* | *'"ok":true'*'"kind":"dotm"'*) ;;
        *) continue ;;
    esac
    n=$((n + 1))
    "$inspect" --write-sanitized "$work/in/p$n.docx" "$file" > /dev/null
    printf 'p%s\t%s\n' "$n" "$file" >> "$work/map"
done < "$work/files"
[ "$n" -gt 0 ] || { echo "no Word packages found under $corpus"; exit 0; }
soffice --headless --norestore "-env:UserInstallation=file://$work/profile" \
    --convert-to pdf --outdir "$work/out" "$work"/in/*.docx > "$work/log" 2>&1 || true
failed=0
while IFS="$(printf '\t')" read -r id file; do
    if [ ! -s "$work/out/$id.pdf" ]; then
        echo "NOT CONVERTED $file"
        failed=$((failed + 1))
    fi
done < "$work/map"
echo "packages $n, converted $((n - failed)), not converted $failed"
[ "$failed" -eq 0 ]
