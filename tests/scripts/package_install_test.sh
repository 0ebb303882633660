#!/usr/bin/env bash
# What ships, end to end: tools/package.sh refuses keys it cannot use, then packages with
# throw-away keys made here; the program folder holds exactly what the installer expects, stripped
# (the debug information beside it), signed, importing Windows system DLLs only. In a fresh Wine
# prefix laid out as an LV1 machine, the packaged Kestrune.exe --install builds Kestrune.bundle,
# and the LV1 stand-in loads the installed Kestrune.dll, which loads both packaged console modules
# and skips a newer one signed with the release tree's own test key.
# Usage: package_install_test.sh <source root> <Windows build folder>
# Runs inside a private network namespace (the Windows tier's).
set -u
src=$1
win=$2
work=${KS_TEST_TEMP:-$(mktemp -d -t ks-package-test.XXXXXX)}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail=0
say() { echo "$*"; }
bad() {
  say "FAIL $*"
  fail=$((fail + 1))
}
# Says "ok <what>" when nothing failed since the count was <mark>.
ok_since() {  # <mark> <what>
  [ "$fail" -ne "$1" ] || say "ok $2"
}
own_work=${KS_TEST_TEMP:+no}
cleanup() {
  if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    WINEPREFIX=$prefix wineserver -w 2>/dev/null
  fi
  rm -rf "$prefix"
  [ "$own_work" = no ] || rm -rf "$work"
}
trap cleanup EXIT

keys=$work/keys
mkdir -p "$keys"
for k in signing profiles; do
  openssl genpkey -algorithm ed25519 -out "$keys/$k.pem" 2>/dev/null || { bad "openssl genpkey"; exit 1; }
done
openssl pkey -in "$keys/signing.pem" -pubout -out "$keys/signing.pub.pem"
openssl pkey -in "$keys/profiles.pem" -pubout -out "$keys/profiles.pub.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$keys/ec.pem" 2>/dev/null
echo "not a key" >"$keys/text.pem"

# ---- Keys the command cannot use: it says why and lays nothing out. --------------------------
out=$work/out
host=localhost:8443
refusals=(
  "no signing key|--key $keys/missing.pem --profiles-key $keys/profiles.pem --update-host $host|no signing key at"
  "a text file as the key|--key $keys/text.pem --profiles-key $keys/profiles.pem --update-host $host|is not a private key"
  "a public key as the signing key|--key $keys/signing.pub.pem --profiles-key $keys/profiles.pem --update-host $host|is not a private key"
  "a P-256 key|--key $keys/ec.pem --profiles-key $keys/profiles.pem --update-host $host|is not an Ed25519 key"
  "no profiles key|--key $keys/signing.pem --profiles-key $keys/missing.pem --update-host $host|no profiles key at"
  "the signing key as the profiles key|--key $keys/signing.pem --profiles-key $keys/signing.pub.pem --update-host $host|needs a key of its own"
  "no update host|--key $keys/signing.pem --profiles-key $keys/profiles.pem|usage: tools/package.sh"
  "a malformed update host|--key $keys/signing.pem --profiles-key $keys/profiles.pem --update-host https://u|KS_UPDATE_HOST must be host or host:port"
)
refused() {  # <what> <arguments> <words the refusal must hold> <folder that must stay as it is>
  local rc=0 said before
  before=$(find "$4" 2>/dev/null | LC_ALL=C sort)
  # shellcheck disable=SC2086
  said=$("$src/tools/package.sh" $2 --out "$4" 2>&1) || rc=$?
  if [ "$rc" -eq 0 ]; then
    bad "package with $1: exit 0"
  elif [[ $said != *"$3"* ]]; then
    bad "package with $1: said '$said', not '$3'"
  elif [ "$(find "$4" 2>/dev/null | LC_ALL=C sort)" != "$before" ]; then
    bad "package with $1: changed $4"
  else
    say "ok package refuses $1: $(grep -m 1 -F -- "$3" <<<"$said")"
  fi
}
for row in "${refusals[@]}"; do
  IFS='|' read -r what args expect <<<"$row"
  refused "$what" "$args" "$expect" "$out"
done

# ---- The package. --------------------------------------------------------------------------
rc=0
"$src/tools/package.sh" --key "$keys/signing.pem" --profiles-key "$keys/profiles.pub.pem" \
  --update-host "$host" --out "$out" --jobs 3 >"$work/package.txt" 2>&1 || rc=$?
cat "$work/package.txt"
[ "$rc" -eq 0 ] || { bad "tools/package.sh exited $rc"; exit 1; }
prog=$out/Kestrune
# The key a test build trusts can never be a release's.
refused "the release tree's own test key" "--key $src/build/release/test-keys/module-signing.pem \
  --profiles-key $keys/profiles.pem --update-host $host" "a release build cannot trust it" "$out"
version=$(sed -n 's/^project(Kestrune VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
expected="Kestrune.dll
Kestrune.dll.sig
Kestrune.exe
modules/wing-$version.dll
modules/wing-$version.dll.sig
modules/x32-$version.dll
modules/x32-$version.dll.sig"
got=$(cd "$prog" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort)
if [ "$got" = "$expected" ]; then
  say "ok the program folder holds exactly what the installer expects"
else
  bad "the program folder holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
fi

# Shipped binaries: no debug sections, a link to their debug file (which has them), Windows
# system DLLs only, and a signature by the signing key (the loader and the modules). The API set
# of WaitOnAddress is part of every Windows since 8.
declare -A system_dll
for dll in kernel32 msvcrt ntdll user32 advapi32 bcrypt ws2_32 iphlpapi version shell32 gdi32 \
  comctl32 ole32 gdiplus winhttp wevtapi uxtheme dwmapi shlwapi api-ms-win-core-synch-l1-2-0; do
  system_dll[$dll.dll]=1
done
# The .gnu_debuglink section: the debug file's name, NUL padding, and the CRC-32 of its bytes.
debuglink_names() {  # <binary> <debug file>
  x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$1" "$work/scratch" &&
    python3 - "$work/link" "$2" <<'PY'
import os, sys, zlib
link = open(sys.argv[1], "rb").read()
debug = open(sys.argv[2], "rb").read()
name = link[:link.index(b"\0")].decode()
crc = int.from_bytes(link[-4:], "little")
sys.exit(0 if name == os.path.basename(sys.argv[2]) and crc == zlib.crc32(debug) else 1)
PY
}
mark=$fail
for f in Kestrune.exe Kestrune.dll "modules/wing-$version.dll" "modules/x32-$version.dll"; do
  file=$prog/$f name=$(basename "$f")
  [ -f "$file" ] || continue
  sections=$(x86_64-w64-mingw32-objdump -h "$file")
  [[ $sections != *.debug_* ]] || bad "$f carries debug sections"
  [[ $sections == *.gnu_debuglink* ]] || bad "$f has no link to its debug file"
  x86_64-w64-mingw32-objdump -h "$out/debug/$name.debug" 2>/dev/null | grep -q '\.debug_info' ||
    bad "$out/debug/$name.debug holds no debug information"
  debuglink_names "$file" "$out/debug/$name.debug" || bad "$f does not link to $name.debug"
  imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]')
  [ -n "$imports" ] || bad "$f imports nothing?"
  for dll in $imports; do
    [ -n "${system_dll[$dll]-}" ] || bad "$f imports $dll"
  done
  if [ "$name" != Kestrune.exe ]; then
    openssl pkeyutl -verify -rawin -pubin -inkey "$keys/signing.pub.pem" -in "$file" \
      -sigfile "$file.sig" >/dev/null 2>&1 || bad "$f.sig is not a signature by the signing key"
  fi
done
ok_since "$mark" "the shipped binaries: no debug information but a link to it, system DLLs only, signed"

# ---- A fresh Wine prefix laid out as an LV1 machine. ----------------------------------------
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$src/tools/wine-prefix.sh" "$prefix" || { bad "the Wine prefix could not be made"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
io='C:\ProgramData\Waves Audio\SoundGrid IO Modules'
io_host="$prefix/drive_c/ProgramData/Waves Audio/SoundGrid IO Modules"
wine "$win/sim/lv1machine/lv1machine.exe" "$io" 'C:\ProgramData\Kestrune\Disabled' \
  "$(winpath "$win/sim/waves/waves_module.dll")" </dev/null ||
  { bad "lv1machine could not lay out the LV1 machine"; exit 1; }

# The program folder as a user extracts it, then the unattended install.
cp -r "$prog" "$prefix/drive_c/Kestrune"
rc=0
wine 'C:\Kestrune\Kestrune.exe' --install </dev/null >/dev/null 2>&1 || rc=$?
tray_log=$(find "$prefix/drive_c/users" -name kestrune-tray.log -print -quit)
if [ "$rc" -ne 0 ]; then
  bad "Kestrune.exe --install exited $rc"
  [ -n "$tray_log" ] && cat "$tray_log"
  exit 1
fi
mark=$fail
grep -q -- '--install: OK' "$tray_log" 2>/dev/null || bad "the tray log does not say --install: OK"
win64="$io_host/Kestrune.bundle/Contents/Win64"
for f in Kestrune.dll "modules/wing-$version.dll" "modules/wing-$version.dll.sig" \
  "modules/x32-$version.dll" "modules/x32-$version.dll.sig"; do
  cmp -s "$prog/$f" "$win64/$f" || bad "the installed $f is not the packaged one"
done
ok_since "$mark" "Kestrune.exe --install exited 0 (the tray log says so) and installed the packaged files"

# A newer WING module signed with the release tree's own test key: a release build trusts only
# the key it was given, so the loader must skip it.
test_key=$src/build/release/test-keys/module-signing.pem
cp "$prog/modules/wing-$version.dll" "$win64/modules/wing-9.9.9.dll"
openssl pkeyutl -sign -rawin -inkey "$test_key" -in "$win64/modules/wing-9.9.9.dll" \
  -out "$win64/modules/wing-9.9.9.dll.sig" || bad "cannot sign with $test_key"

# ---- LV1 loads the installed Kestrune.dll. --------------------------------------------------
mark=$fail
lv1=$prefix/drive_c/lv1
mkdir -p "$lv1/temp"
cat >"$lv1/script.txt" <<EOF
env TEMP "C:\\lv1\\temp"
env TMP "C:\\lv1\\temp"
load "$io\\Kestrune.bundle\\Contents\\Win64\\Kestrune.dll"
factory "$io\\Kestrune.bundle"
version
wait-file "C:\\lv1\\go-end" 60000
EOF
wine "$win/sim/lv1/lv1sim.exe" 'C:\lv1\journal.txt' 'C:\lv1\script.txt' </dev/null >/dev/null 2>&1 &
lv1_pid=$!
wing_loaded="[loader] wing module $version loaded from $io\\Kestrune.bundle\\Contents\\Win64\\modules\\wing-$version.dll"
x32_loaded="[loader] x32 module $version loaded from $io\\Kestrune.bundle\\Contents\\Win64\\modules\\x32-$version.dll"
skipped="[loader] wing-9.9.9.dll is not signed by Kestrune - skipped"
for _ in $(seq 600); do
  grep -qF "$wing_loaded" "$lv1/temp/kestrune.log" 2>/dev/null &&
    grep -qF "$x32_loaded" "$lv1/temp/kestrune-x32.log" 2>/dev/null && break
  kill -0 "$lv1_pid" 2>/dev/null || break
  sleep 0.1
done
touch "$lv1/go-end"
rc=0
wait "$lv1_pid" || rc=$?
[ "$rc" -eq 0 ] || bad "the LV1 stand-in exited $rc"
[ "$(tail -n 1 "$lv1/journal.txt" 2>/dev/null | cut -d' ' -f3-)" = "done" ] ||
  bad "the LV1 stand-in's script did not run to its end"
grep -qF "$wing_loaded" "$lv1/temp/kestrune.log" 2>/dev/null || bad "no line: $wing_loaded"
grep -qF "$x32_loaded" "$lv1/temp/kestrune-x32.log" 2>/dev/null || bad "no line: $x32_loaded"
grep -qF "$skipped" "$lv1/temp/kestrune.log" 2>/dev/null || bad "no line: $skipped"
if [ "$fail" -ne "$mark" ]; then
  for f in journal.txt temp/kestrune-loader.log temp/kestrune.log temp/kestrune-x32.log; do
    echo "--- $f"
    cat "$lv1/$f" 2>/dev/null
  done
else
  say "ok LV1's stand-in loaded the installed Kestrune.dll, which loaded both packaged modules:"
  grep -hF -e "$wing_loaded" -e "$x32_loaded" -e "$skipped" "$lv1/temp/kestrune.log" "$lv1/temp/kestrune-x32.log"
fi
[ "$fail" -eq 0 ]
