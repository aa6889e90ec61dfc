#!/usr/bin/env bash
# release_test.sh SOURCE_DIR BUILD_DIR
#
# A whole release as a user gets it, under Wine in a prefix of its own (so
# no other test's kinly.exe writes the logs and heartbeat files it watches):
#
#  1. scripts/package makes three releases of the built binaries: this
#     version (from VERSION) with keys it makes itself (test-signed), a newer
#     and an older one (--version) with keys given through the environment
#     (an encrypted signing key and its password, the feed's DSA key).
#  2. Each release: SHA256SUMS holds; every signed binary and the MSI pass
#     osslsigncode verify, and a changed byte fails it; the feed entry's DSA
#     signature verifies with the public key read back out of the packaged
#     kinly.exe and fails for a changed MSI; every shipped binary's version
#     block carries the release's version; the hardening table holds.
#  3. Install (msiexec /qn) -> the installed kinly.exe runs the demo script
#     and writes today's heartbeat -> the newer MSI upgrades in place (one
#     uninstall entry, the new version in kinly.exe, heartbeat and log files
#     unchanged) -> the older MSI is refused -> the installed kinly.exe
#     crashes on purpose (platform thread and another thread) and
#     scripts/dump-stack names the crash function and its caller from the
#     symbols archive alone -> uninstall leaves no installed file, folder,
#     shortcut or registry value, and the user's data.
# Every msiexec exit code is checked (Wine passes on its low 8 bits).
set -uo pipefail
root="$1"
build="$2"
work="$build/release/release_test"
prefix="$build/release/wineprefix"
wine_run="$root/cmake/wine-run"
manifest="$build/release/package_manifest.txt"
nm="$(sed -n 's/^nm=//p' "$manifest")"
allow="$(sed -n 's/^allow=//p' "$manifest")"
pe() { python3 "$root/release/pe_file.py" "$@"; }
winpath() { local p="$1"; echo "Z:${p//\//\\}"; }

failures=0
step() { printf '\n== [%ss] %s\n' "$SECONDS" "$*"; }
ok() { printf 'ok   %s\n' "$*"; }
bad() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
# Ends the test: the rest depends on what just failed.
fatal() { printf 'FAIL %s\n' "$*"; exit 1; }
expect_eq() {  # what, got, want
  if [ "$2" = "$3" ]; then ok "$1: $2"; else bad "$1: got '$2', want '$3'"; fi
}

rm -rf "$work"
mkdir -p "$work"
cleanup() { "$wine_run" --prefix "$prefix" --stop >/dev/null 2>&1 || true; }
trap cleanup EXIT

# ---- 1 and 2: three releases, each checked as published ----
version_now="$(sed -n 's/^version=//p' "$manifest")"
version_new="$(awk -F'[.+]' '{ printf "%d.%d.%d+%d", $1, $2, $3 + 1, $4 + 1 }' <<<"$version_now")"
version_old="$(awk -F'[.+]' '{ printf "%d.%d.%d+%d", $1, $2 - ($3 == 0 ? 1 : 0), ($3 == 0 ? 0 : $3 - 1), 1 }' <<<"$version_now")"

check_release() {  # dist version ca test_signed
  local dist="$1" version="$2" ca="$3" test_signed="$4"
  local msi="$dist/kinly-$version-x64.msi" symbols="$dist/kinly-$version-symbols.tar.xz"
  local feed="$dist/kinly-$version-appcast-item.xml"
  for f in "$msi" "$symbols" "$feed" "$dist/SHA256SUMS"; do
    [ -s "$f" ] || fatal "$version: $(basename "$f") missing"
  done
  if [ "$test_signed" = 1 ]; then
    [ -s "$dist/TEST-SIGNED" ] && ok "$version: marked TEST-SIGNED" || bad "$version: not marked TEST-SIGNED"
  else
    [ ! -e "$dist/TEST-SIGNED" ] && ok "$version: signed with the given certificate" || bad "$version: marked TEST-SIGNED"
  fi
  (cd "$dist" && sha256sum --quiet -c SHA256SUMS) && ok "$version: SHA256SUMS holds" || bad "$version: SHA256SUMS"
  if ls "$dist" | grep -q -i -E 'key|\.pem|\.p12|\.pfx'; then bad "$version: key material in dist/"; fi

  # The binaries as the MSI installs them, and the symbols archive.
  local files="$work/$version/files" syms="$work/$version/symbols"
  mkdir -p "$files" "$syms"
  msiextract -C "$files" "$msi" >/dev/null || fatal "$version: msiextract failed"
  local installed
  installed="$(find "$files" -name kinly.exe -printf '%h\n' | head -n1)"
  [ -n "$installed" ] || fatal "$version: no kinly.exe in the MSI"
  tar -C "$syms" -xJf "$symbols" || fatal "$version: symbols archive unreadable"
  local symdir="$syms/kinly-$version-symbols"
  if grep -r -l -a 'PRIVATE KEY' "$dist" "$syms" "$files"; then bad "$version: a private key in the release"; else ok "$version: no private key in the release"; fi

  # Signatures: the MSI and every shipped binary; a changed byte fails.
  local signed=0 unsigned=0
  for f in "$msi" "$installed"/*.exe "$installed"/*.dll; do
    if osslsigncode verify -CAfile "$ca" -in "$f" >"$work/verify.log" 2>&1; then
      signed=$((signed + 1))
    else
      unsigned=$((unsigned + 1)); bad "$version: osslsigncode verify $(basename "$f")"; cat "$work/verify.log"
    fi
  done
  ok "$version: $signed files verify ($unsigned fail)"
  cp "$installed/kinly.exe" "$work/changed.exe"
  printf '\x90' | dd of="$work/changed.exe" bs=1 seek=$((0x1100)) conv=notrunc 2>/dev/null
  if osslsigncode verify -CAfile "$ca" -in "$work/changed.exe" >/dev/null 2>&1; then
    bad "$version: a changed kinly.exe still verifies"
  else
    ok "$version: a changed kinly.exe fails verification"
  fi
  if cmp -s "$installed/kinly.exe" "$symdir/kinly.exe"; then ok "$version: symbols archive holds the shipped kinly.exe"; else bad "$version: symbols archive's kinly.exe differs"; fi

  # Feed entry: length, version, signature with the key out of kinly.exe.
  pe "$installed/kinly.exe" resource DSAPEM DSAPUB | tr -d '\r' >"$work/$version/feed_key.pem"
  grep -q 'BEGIN PUBLIC KEY' "$work/$version/feed_key.pem" || fatal "$version: kinly.exe has no DSA public key"
  local length signature
  length="$(sed -n 's/.*length="\([0-9]*\)".*/\1/p' "$feed")"
  signature="$(sed -n 's/.*sparkle:dsaSignature="\([^"]*\)".*/\1/p' "$feed")"
  expect_eq "$version: feed length" "$length" "$(stat -c %s "$msi")"
  grep -q "sparkle:version=\"$version\"" "$feed" && ok "$version: feed version" || bad "$version: feed version"
  grep -q "url=\"[^\"]*/kinly-$version-x64.msi\"" "$feed" && ok "$version: feed url" || bad "$version: feed url"
  base64 -d <<<"$signature" >"$work/signature.der" || bad "$version: signature is not base64"
  feed_verify() {
    openssl dgst -sha1 -binary "$1" >"$work/digest.bin" &&
      openssl dgst -sha1 -verify "$work/$version/feed_key.pem" -signature "$work/signature.der" "$work/digest.bin" >/dev/null 2>&1
  }
  if feed_verify "$msi"; then ok "$version: feed signature verifies with kinly.exe's key"; else bad "$version: feed signature does not verify"; fi
  cp "$msi" "$work/changed.msi"
  printf 'x' | dd of="$work/changed.msi" bs=1 seek=$((length / 2)) conv=notrunc 2>/dev/null
  if feed_verify "$work/changed.msi"; then bad "$version: feed signature verifies a changed MSI"; else ok "$version: feed signature fails for a changed MSI"; fi

  # Version blocks of every shipped binary.
  local numbers="${version/+/.}" wrong=0 count=0
  for f in "$installed"/*.exe "$installed"/*.dll; do
    count=$((count + 1))
    got="$(pe "$f" version 2>&1)"
    [ "$got" = "$version $numbers" ] || { wrong=$((wrong + 1)); bad "$version: $(basename "$f") version block: $got"; }
  done
  [ "$wrong" = 0 ] && ok "$version: $count binaries carry version $version"

  # Hardening of the shipped (signed) binaries, with their debug files (once:
  # the releases differ only in their resources).
  [ "$test_signed" = 1 ] || return 0
  local names=()
  for f in "$symdir"/*.exe "$symdir"/*.dll; do names+=("$f"); done
  if python3 "$root/release/check_hardening.py" --nm "$nm" --allow "$allow" "${names[@]}" >"$work/$version/hardening.txt"; then
    ok "$version: hardening table holds"
  else
    bad "$version: hardening"; cat "$work/$version/hardening.txt"
  fi
}

package() {  # version dist [VAR=value...]
  local version="$1" dist="$2"; shift 2
  step "scripts/package --version $version"
  env "$@" "$root/scripts/package" --no-build --build-dir "$build" --out "$dist" --version "$version" \
    >"$work/package-$version.log" 2>&1 || { cat "$work/package-$version.log"; fatal "scripts/package --version $version failed"; }
  tail -n 12 "$work/package-$version.log"
}

# The first release with the keys scripts/package makes itself (test-signed),
# into a folder that holds a file of the user's and an older release's MSI...
mkdir -p "$work/dist-now"
echo "mine" >"$work/dist-now/notes.txt"
echo "old" >"$work/dist-now/kinly-0.9.0+1-x64.msi"
package "$version_now" "$work/dist-now"
[ "$(cat "$work/dist-now/notes.txt" 2>/dev/null)" = mine ] && ! grep -q notes.txt "$work/dist-now/SHA256SUMS" &&
  ok "a file of the user's in the output folder stays, unlisted" || bad "the user's file in the output folder was lost or listed"
[ ! -e "$work/dist-now/kinly-0.9.0+1-x64.msi" ] && ok "an earlier release's file is replaced" || bad "an earlier release's MSI is left"
keys="$work/keys"
mkdir -p "$keys"
cp "$build/package/keys/test_signing.crt" "$build/package/keys/dsa_private.pem" "$keys/"
check_release "$work/dist-now" "$version_now" "$keys/test_signing.crt" 1
cat "$work/$version_now/hardening.txt"
# ... the others with keys given as a release engineer gives them: the
# certificate with an encrypted key and its password, the feed's DSA key.
password="pw-$RANDOM$RANDOM-not-to-be-seen"
KINLY_TEST_PASSWORD="$password" openssl pkey -in "$build/package/keys/test_signing.key" -aes256 \
  -passout env:KINLY_TEST_PASSWORD -out "$keys/signing_encrypted.key"
given=(KINLY_SIGN_CERT="$keys/test_signing.crt" KINLY_SIGN_KEY="$keys/signing_encrypted.key"
       KINLY_SIGN_PASSWORD="$password" KINLY_DSA_PRIVATE_KEY="$keys/dsa_private.pem")
package "$version_new" "$work/dist-new" "${given[@]}"
check_release "$work/dist-new" "$version_new" "$keys/test_signing.crt" 0
if grep -r -q -F "$password" "$work/dist-new" "$work/package-$version_new.log" "$build/package" 2>/dev/null; then
  bad "the signing password was written somewhere"
else
  ok "the signing password appears in no output, log or work file"
fi
cmp -s <(pe "$work/$version_now/files/kinly/kinly.exe" resource DSAPEM DSAPUB) \
       <(pe "$work/$version_new/files/kinly/kinly.exe" resource DSAPEM DSAPUB) &&
  ok "the given feed key's public half is in kinly.exe" || bad "kinly.exe does not carry the given feed key"
package "$version_old" "$work/dist-old" "${given[@]}"
msiinfo export "$work/dist-old/kinly-$version_old-x64.msi" LaunchCondition | grep -q 'A newer version of kinly is already installed' &&
  ok "the older MSI carries the refusal message" || bad "the older MSI has no refusal message"

# ---- 3: install, run, upgrade, refuse, crash, uninstall ----
step "Wine prefix of the test: $prefix"
"$wine_run" --prefix "$prefix" --start >/dev/null || fatal "cannot start the prefix"
eval "$("$wine_run" --prefix "$prefix" --env)"
local_app_data="$(ls -1d "$prefix"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -n1)"
program_dir="$prefix/drive_c/Program Files/kinly"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# kinly's uninstall entries: "ProductCode<TAB>DisplayVersion<TAB>Publisher" lines.
entries() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { if (name == "kinly") print code "\t" version "\t" publisher; n = split($0, p, "\\"); code = p[n]; name = version = publisher = "" }
    $1 == "DisplayName" { name = $3 }
    $1 == "DisplayVersion" { version = $3 }
    $1 == "Publisher" { publisher = substr($0, index($0, "REG_SZ") + 10) }
    END { if (name == "kinly") print code "\t" version "\t" publisher }'
}
msiexec_expect() {  # want what args...
  local want="$1" what="$2"; shift 2
  wine msiexec "$@" /qn /l*v "$(winpath "$work/msiexec-$what.log")" >/dev/null 2>&1
  local rc=$?
  # Wine passes on the low 8 bits of the exit code (1603 -> 67).
  if [ "$rc" = "$((want & 255))" ]; then ok "msiexec $what: exit code $rc (want $want)"; else
    bad "msiexec $what: exit code $rc, want $want"; tail -n 30 "$work/msiexec-$what.log"; return 1; fi
}
start_menu_links() {
  find "$prefix/drive_c/users" "$prefix/drive_c/ProgramData" -path '*Start Menu*' -iname 'kinly*.lnk' 2>/dev/null
}

# A prefix left by an interrupted run: remove kinly and the user's data first.
while IFS=$'\t' read -r code _ _; do
  [ -z "$code" ] || msiexec_expect 0 "leftover-$code" /x "$code"
done <<<"$(entries)"
rm -rf "$local_app_data/nimbus-heartbeat" "$local_app_data/kinly"

step "install $version_now"
msiexec_expect 0 install /i "$(winpath "$work/dist-now/kinly-$version_now-x64.msi")" || fatal "install failed"
expected_files="$(cd "$work/$version_now/files" && find . -path '*/kinly/*' -type f | sed 's|.*/kinly/||' | sort)"
got_files="$(cd "$program_dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)"
[ -n "$expected_files" ] && [ "$got_files" = "$expected_files" ] &&
  ok "Program Files\\kinly holds the $(wc -l <<<"$got_files") files of the MSI" || bad "installed files differ from the MSI's"
[ -n "$(start_menu_links)" ] && ok "Start-menu shortcut: $(start_menu_links | sed 's|.*/drive_c/|C:/|')" || bad "no Start-menu shortcut"
expect_eq "uninstall entries" "$(entries | cut -f2,3)" "${version_now/+/.}	kinly developers"
wine reg query 'HKCR\Installer\Products' /s 2>/dev/null | grep -q 'ProductIcon.*kinly.ico' &&
  ok "the uninstall entry has kinly's icon" || bad "no product icon"

step "the installed kinly.exe runs the demo and writes today's heartbeat"
heartbeat="$local_app_data/nimbus-heartbeat/heartbeats-__NIMAPP_DEFAULT"
{ grep -v -E '^(wait|quit)' "$root/demo/nimbus_demo_script.txt"; echo "waitfile 30000 $(winpath "$heartbeat")"; echo quit; } >"$work/demo.txt"
run_installed() {  # script log
  (cd "$program_dir" && FLUTTER_STANDIN_SCRIPT="$(winpath "$1")" FLUTTER_STANDIN_LOG="$(winpath "$2")" \
     timeout 120 wine kinly.exe >"$work/kinly.out" 2>&1)
}
run_installed "$work/demo.txt" "$work/demo.log"; rc=$?
expect_eq "kinly.exe exit code" "$rc" 0
grep -q '^waitfile ' "$work/demo.log" && ok "heartbeat file written" || bad "no heartbeat file: $(cat "$work/demo.log")"
today="$(date -u +%Y-%m-%d)"
grep -q "$today" "$heartbeat" 2>/dev/null && ok "heartbeat holds today ($today)" || bad "heartbeat lacks $today"
[ -f "$local_app_data/kinly/logs/kinly.log" ] && ok "log file there" || bad "no log file"
user_data() { (cd "$local_app_data" && find nimbus-heartbeat kinly -type f -exec sha256sum {} + 2>/dev/null | sort); }
before_upgrade="$(user_data)"

step "upgrade to $version_new"
msiexec_expect 0 upgrade /i "$(winpath "$work/dist-new/kinly-$version_new-x64.msi")"
expect_eq "uninstall entries after the upgrade" "$(entries | cut -f2)" "${version_new/+/.}"
expect_eq "installed kinly.exe's version block" "$(pe "$program_dir/kinly.exe" version)" "$version_new ${version_new/+/.}"
expect_eq "user data after the upgrade" "$(user_data)" "$before_upgrade"

step "an older MSI ($version_old) is refused"
msiexec_expect 1603 downgrade /i "$(winpath "$work/dist-old/kinly-$version_old-x64.msi")"
expect_eq "uninstall entries after the refusal" "$(entries | cut -f2)" "${version_new/+/.}"
expect_eq "kinly.exe after the refusal" "$(pe "$program_dir/kinly.exe" version)" "$version_new ${version_new/+/.}"

step "a crash of the installed kinly.exe, read with the symbols archive alone"
for where in "" " thread"; do
  rm -f "$local_app_data/kinly/crashes/"*.dmp
  printf 'crash access-violation%s\nquit\n' "$where" >"$work/crash.txt"
  run_installed "$work/crash.txt" "$work/crash.log"
  dump="$(ls -1 "$local_app_data/kinly/crashes/"*.dmp 2>/dev/null | head -n1)"
  [ -n "$dump" ] || { bad "no dump for access-violation$where"; continue; }
  "$root/scripts/dump-stack" "$dump" "$work/dist-new/kinly-$version_new-symbols.tar.xz" >"$work/stack.txt" 2>&1
  rc=$?
  sed 's/^/     /' "$work/stack.txt" | head -n 14
  # Frame 0 is the crash function; its caller (Crash, perhaps inlined into
  # the thread's start routine) comes right after it.
  frame0="$(grep -m1 '^#0 ' "$work/stack.txt")"
  caller="$(sed -n '/^#0 /,$p' "$work/stack.txt" | sed -n '2,3p')"
  [ "$rc" = 0 ] && [[ "$frame0" == *flutter_windows.dll*CrashWithAccessViolation*script_runner.cc:* ]] &&
    ok "access-violation$where: #0 is CrashWithAccessViolation with file and line" || bad "access-violation$where: frame 0: $frame0"
  grep -q -E '(^|[ :])Crash(\(.*\))? +[^ ]*script_runner\.cc:[0-9]+' <<<"$caller" &&
    ok "access-violation$where: its caller Crash" || bad "access-violation$where: caller: $caller"
  [ "$(grep -c '^#' "$work/stack.txt")" -ge 3 ] && ok "access-violation$where: the walk goes on past the caller" ||
    bad "access-violation$where: the walk stops early"
  if [ -z "$where" ]; then
    # The same dump with another release's symbols (the same sources, packaged
    # again): no frame may be named from binaries of another build.
    "$root/scripts/dump-stack" "$dump" "$work/dist-now/kinly-$version_now-symbols.tar.xz" >"$work/other.txt" 2>&1
    rc=$?
    [ "$rc" = 3 ] && grep -q 'another build' "$work/other.txt" && ! grep -q 'CrashWithAccessViolation' "$work/other.txt" &&
      ok "another release's symbols are refused" || bad "another release's symbols: $(cat "$work/other.txt")"
  fi
done
# Bad input: a message and an exit code, no stack.
dump_stack_case() {  # want-code want-text args...
  local want="$1" text="$2"; shift 2
  "$root/scripts/dump-stack" "$@" >"$work/case.txt" 2>&1
  local rc=$?
  [ "$rc" = "$want" ] && grep -q -F "$text" "$work/case.txt" && ok "dump-stack $*: $text" ||
    bad "dump-stack $*: exit $rc, $(cat "$work/case.txt")"
}
symbols_new="$work/dist-new/kinly-$version_new-symbols.tar.xz"
head -c 100 "$symbols_new" >"$work/cut.tar.xz"
head -c 200 "$dump" >"$work/cut.dmp"
dump_stack_case 2 usage "$symbols_new"
dump_stack_case 1 "not a minidump" "$work/stack.txt" "$symbols_new"
dump_stack_case 1 "cut short" "$work/cut.dmp" "$symbols_new"
dump_stack_case 1 "cannot unpack" "$dump" "$work/cut.tar.xz"
dump_stack_case 1 "no build-ids.txt" "$dump" "$work"
user_before_uninstall="$(user_data)"

step "uninstall"
msiexec_expect 0 uninstall /x "$(winpath "$work/dist-new/kinly-$version_new-x64.msi")"
[ ! -e "$program_dir" ] && ok "Program Files\\kinly is gone" || bad "left behind: $(find "$program_dir" | head)"
[ -z "$(start_menu_links)" ] && ok "no Start-menu shortcut" || bad "shortcut left: $(start_menu_links)"
expect_eq "uninstall entries" "$(entries)" ""
if wine reg query 'HKLM\Software\kinly developers' >/dev/null 2>&1; then bad "HKLM\\Software\\kinly developers left"; else ok "no registry key of kinly left"; fi
if wine reg query 'HKCR\Installer\Products' /s 2>/dev/null | grep -q -i 'kinly'; then bad "the product is still registered"; else ok "the product is unregistered"; fi
expect_eq "user data after uninstall" "$(user_data)" "$user_before_uninstall"
[ -s "$heartbeat" ] && ok "heartbeat kept" || bad "heartbeat gone"

echo
if [ "$failures" = 0 ]; then echo "release test: every check holds"; else echo "release test: $failures checks failed"; fi
[ "$failures" = 0 ]
