#!/usr/bin/env bash
# Checks the interface of built Windows binaries:
#   check_pe_interface.sh OBJDUMP [--needs=a.dll,b.dll] FILE=EXPORT...
# Each FILE must export exactly EXPORT (by name) and nothing else, import every
# DLL named by --needs, and import nothing but those and the system DLLs below.
set -euo pipefail

objdump="$1"; shift
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
dwmapi.dll msvcrt.dll shlwapi.dll comctl32.dll shcore.dll version.dll ws2_32.dll"
needs=""
checks=()
for arg in "$@"; do
  case "$arg" in
    --needs=*) needs="$needs ${arg#--needs=}" ;;
    *) checks+=("$arg") ;;
  esac
done
lower_lines() { tr ', ' '\n\n' | tr 'A-Z' 'a-z' | sed '/^$/d' | sort -u; }
needs="$(lower_lines <<<"$needs")"
allowed="$( (echo "$system_dlls"; echo "$needs") | lower_lines)"

[ "${#checks[@]}" -gt 0 ] || { echo "nothing to check" >&2; exit 2; }
status=0
for check in "${checks[@]}"; do
  file="${check%%=*}"
  want="${check#*=}"
  ok=1
  dump="$("$objdump" -p "$file")"
  # Exported names: the lines of the name-pointer table, "[  n] name".
  exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
                  on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
                  on {on=0}' <<<"$dump" | sort -u)"
  if [ "$exports" != "$want" ]; then
    echo "FAIL $file: exports [$(tr '\n' ' ' <<<"$exports")], want [$want]"
    ok=0
  fi
  imports="$(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)"
  while read -r dll; do
    [ -z "$dll" ] && continue
    if ! grep -qxF "$dll" <<<"$allowed"; then
      echo "FAIL $file: imports $dll, which is not allowed"
      ok=0
    fi
  done <<<"$imports"
  while read -r dll; do
    [ -z "$dll" ] && continue
    if ! grep -qxF "$dll" <<<"$imports"; then
      echo "FAIL $file: does not import $dll"
      ok=0
    fi
  done <<<"$needs"
  if [ "$ok" -eq 1 ]; then
    echo "ok $file: exports $want; imports $(tr '\n' ' ' <<<"$imports")"
  else
    status=1
  fi
done
exit $status
