#!/usr/bin/env bash
# Installs the build into a throw-away DESTDIR and checks the result as a user would meet it:
# every piece where the desktop looks for it, the command on PATH finding its reader page with
# no help from the environment, and the desktop files accepted by their validators.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
root=$(mktemp -d /tmp/tli-XXXXXX)
trap 'rm -rf "$root"' EXIT
dest=$root/dest
prefix=/usr
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$root/install.log"
installed=$dest$prefix

for path in bin/tarnleaf bin/tarnleaf-inspect lib/tarnleaf/tarnleaf \
            lib/tarnleaf/assets/reader.html lib/tarnleaf/assets/reader.js \
            lib/tarnleaf/assets/reader.css lib/tarnleaf/assets/reader-worker.js \
            share/applications/tarnleaf.desktop \
            share/icons/hicolor/scalable/apps/tarnleaf.svg \
            share/metainfo/io.github.kestrelbay.Tarnleaf.metainfo.xml \
            share/man/man1/tarnleaf.1 share/man/man1/tarnleaf-inspect.1; do
  [ -e "$installed/$path" ] || fail "$path is not installed"
done
# Relative, so the tree works wherever DESTDIR puts it.
[ "$(readlink "$installed/bin/tarnleaf")" = ../lib/tarnleaf/tarnleaf ] ||
  fail "bin/tarnleaf is not a relative link to the private folder"
if find "$installed/lib/tarnleaf/assets" -name 'CMake*' -o -name '*.cmake' | grep -q .; then
  fail "build files were installed with the reader page"
fi

report=$("$installed/bin/tarnleaf-inspect" "$source/samples/sample.docx")
case $report in
  *'"ok":true'*) ;;
  *) fail "the installed inspector did not read the sample: $report" ;;
esac

if [ -x /usr/lib/chromium/chromium ]; then
  mkdir -p "$root/tmp" "$root/run" "$root/config" "$root/data"
  chmod 700 "$root/run"
  status=0
  verdict=$(env -u TARNLEAF_ASSETS_DIR -u DISPLAY -u WAYLAND_DISPLAY -u TARNLEAF_SMOKE_LANGUAGE \
              TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/run" XDG_CONFIG_HOME="$root/config" \
              XDG_DATA_HOME="$root/data" \
              timeout 60 "$installed/bin/tarnleaf" --smoke-test "$source/samples/sample.docx" \
              2>&1 >/dev/null) || status=$?
  echo "installed viewer: exit $status: $verdict"
  [ "$status" -eq 0 ] || fail "the installed viewer's smoke test exited with $status"
  case $verdict in
    'Tarnleaf Linux smoke: PASS: {"state":"ready",'*) ;;
    *) fail "the installed viewer's smoke test did not pass: $verdict" ;;
  esac
else
  echo "skipped: the installed viewer's smoke test (Chromium is not installed)"
fi

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$installed/share/applications/tarnleaf.desktop" ||
    fail "desktop-file-validate refused the desktop entry"
else
  echo "skipped: desktop-file-validate is not installed"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net \
    "$installed/share/metainfo/io.github.kestrelbay.Tarnleaf.metainfo.xml" >"$root/appstream.log" 2>&1 ||
    { cat "$root/appstream.log" >&2; fail "appstreamcli refused the metainfo"; }
else
  echo "skipped: appstreamcli is not installed"
fi
if command -v man >/dev/null; then
  for page in tarnleaf tarnleaf-inspect; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$installed/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page.1: $warnings"
  done
else
  echo "skipped: man is not installed"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed layout checked"
