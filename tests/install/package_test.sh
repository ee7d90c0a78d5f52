#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it as apt would meet it: its name,
# every file in place under /usr and nothing elsewhere, the command link, the version carried
# by the man pages and the metainfo, and dependencies that name what the binaries link plus
# Chromium. Skipped (exit 77) where the Debian tools are missing.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
# cpack reads the binaries' type with file(1) before it asks dpkg-shlibdeps.
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg file; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
root=$(mktemp -d /tmp/tlp-XXXXXX)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

(cd "$root" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$root/out" >"$root/cpack.log" 2>&1) ||
  { cat "$root/cpack.log" >&2; echo "FAIL: cpack could not build the package" >&2; exit 1; }
deb=$root/out/tarnleaf_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  ls "$root/out" >&2
  echo "FAIL: no $(basename "$deb")" >&2
  exit 1
fi

# Contents: one path per line, as "TYPE PATH[ -> TARGET]".
dpkg-deb -c "$deb" | awk '{ t = substr($1, 1, 1); $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print t, $0 }' \
  >"$root/contents"
for path in ./usr/bin/tarnleaf-inspect ./usr/lib/tarnleaf/tarnleaf \
            ./usr/lib/tarnleaf/assets/reader.html ./usr/lib/tarnleaf/assets/reader.js \
            ./usr/lib/tarnleaf/assets/reader.css ./usr/lib/tarnleaf/assets/reader-worker.js \
            ./usr/share/applications/tarnleaf.desktop \
            ./usr/share/icons/hicolor/scalable/apps/tarnleaf.svg \
            ./usr/share/metainfo/io.github.kestrelbay.Tarnleaf.metainfo.xml \
            ./usr/share/man/man1/tarnleaf.1 ./usr/share/man/man1/tarnleaf-inspect.1; do
  grep -qxF -- "- $path" "$root/contents" || fail "$path is not a file in the package"
done
grep -qxF -- "l ./usr/bin/tarnleaf -> ../lib/tarnleaf/tarnleaf" "$root/contents" ||
  fail "./usr/bin/tarnleaf is not a relative link to the viewer"
if grep -v '^[-dl] \./usr/' "$root/contents" | grep -vxF 'd ./' | grep -q .; then
  fail "the package holds paths outside /usr: $(grep -v '^[-dl] \./usr/' "$root/contents" | grep -vxF 'd ./' | head -3)"
fi
if grep -Eq 'CMake|\.cmake$' "$root/contents"; then
  fail "build files were packaged: $(grep -E 'CMake|\.cmake$' "$root/contents" | head -3)"
fi

# The unpacked files: executables stripped and runnable, the version where the user sees it.
dpkg-deb -x "$deb" "$root/tree"
for page in tarnleaf tarnleaf-inspect; do
  head -n 1 "$root/tree/usr/share/man/man1/$page.1" | grep -qF "\"Tarnleaf $version\"" ||
    fail "man page $page.1 does not carry version $version"
done
grep -qF "<release version=\"$version\"" \
  "$root/tree/usr/share/metainfo/io.github.kestrelbay.Tarnleaf.metainfo.xml" ||
  fail "the metainfo's release is not $version"
grep -qaF "$version" "$root/tree/usr/lib/tarnleaf/tarnleaf" || fail "the viewer does not carry $version"
report=$("$root/tree/usr/bin/tarnleaf-inspect" "$(dirname "$0")/../../samples/sample.docx") || true
case $report in
  *'"ok":true'*) ;;
  *) fail "the packaged inspector did not read the sample: $report" ;;
esac

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tarnleaf ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "Depends: $depends"
# Each library the binaries link must be named by the package that ships it.
names=$(tr ',' '\n' <<<"$depends" | sed 's/([^)]*)//; s/^ *//; s/ *$//')
for lib in libc6 libstdc++6 libcurl4 libdeflate0 libsystemd0 chromium fonts-liberation2 \
  fonts-crosextra-carlito fonts-crosextra-caladea fonts-dejavu-core fonts-noto-core fonts-symbola; do
  grep -qxF "$lib" <<<"$names" || fail "Depends does not name $lib"
done
# pugixml is either the system's, and then a dependency, or built in, and then its licence ships.
pugixml_license="$root/tree/usr/share/doc/tarnleaf/pugixml-LICENSE.md"
if grep -qx 'TARNLEAF_SYSTEM_PUGIXML:BOOL=ON' "$build/CMakeCache.txt"; then
  grep -qxF libpugixml1v5 <<<"$names" || fail "Depends does not name libpugixml1v5"
else
  grep -qxF libpugixml1v5 <<<"$names" && fail "Depends names libpugixml1v5, which is built in"
  grep -q 'MIT License' "$pugixml_license" 2>/dev/null || fail "the built-in pugixml's licence is not shipped"
fi
dpkg-deb -I "$deb" >"$root/info"
grep -q '^ Description: read untrusted Word documents safely$' "$root/info" ||
  fail "the description's summary is missing"
# Every line of the long description is a continuation line with real text.
field Description | tail -n +2 | grep -v '^ [^ ;.]' | grep -q . &&
  fail "the long description has malformed lines: $(field Description | tail -n +2 | head -2)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") checked"
