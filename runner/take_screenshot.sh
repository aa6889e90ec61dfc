#!/usr/bin/env bash
# Takes a screenshot of kinly.exe running under Wine's virtual desktop (so the
# window frame is drawn) on a fresh Xvfb, and checks that the Flutter view is
# visible in it.
#
#   runner/take_screenshot.sh BUILD_DIR [OUT.png]     (BUILD_DIR: e.g. build/windows)
#
# Uses BUILD_DIR/wineprefix; stops that prefix's Wine server first, since the
# X display is fixed when the server starts.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: take_screenshot.sh BUILD_DIR [OUT.png]}" && pwd)"
out="$(realpath -m "${2:-kinly-screenshot.png}")"
exe_dir="$build/runner"
[ -f "$exe_dir/kinly.exe" ] || { echo "no kinly.exe in $exe_dir" >&2; exit 1; }
prefix="$build/wineprefix"
"$root/cmake/wine-run" --prefix "$prefix" --start   # creates and configures the prefix if needed
"$root/cmake/wine-run" --prefix "$prefix" --stop

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'args\nwait 6000\nquit\n' >"$work/script.txt"

cat >"$work/inside.sh" <<INSIDE
set -u
export WINEPREFIX='$prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export FLUTTER_STANDIN_SCRIPT="Z:$work/script.txt" FLUTTER_STANDIN_LOG="Z:$work/log.txt"
wineserver -p
wine wineboot >/dev/null 2>&1
cd '$exe_dir'
wine explorer /desktop=kinly,1340x800 kinly.exe a "b c" >/dev/null 2>&1 &
# The window is shown after its first frame; the script then logs "args".
for _ in \$(seq 1 200); do [ -s '$work/log.txt' ] && break; sleep 0.1; done
sleep 1
import -window root '$out'
wait
wineserver -k
INSIDE
xvfb-run -a -s "-screen 0 1400x900x24" bash "$work/inside.sh"

# The view paints its own background inside the window; the desktop around it
# has another colour.
view="$(convert "$out" -format '%[pixel:p{600,400}]' info:)"
desktop="$(convert "$out" -format '%[pixel:p{1330,790}]' info:)"
echo "screenshot: $out (view pixel $view, desktop pixel $desktop)"
cat "$work/log.txt" 2>/dev/null || true
if [ "$view" = "$desktop" ]; then
  echo "the view is not visible" >&2
  exit 1
fi
