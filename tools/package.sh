#!/usr/bin/env bash
# Makes what ships: the four binaries built in release mode (build/release), stripped, their debug
# information kept beside in a folder of its own, and the program folder laid out as the installer
# expects it, the loader and the console modules signed with the operator's key:
#   <out>/Kestrune/Kestrune.exe
#   <out>/Kestrune/Kestrune.dll, Kestrune.dll.sig
#   <out>/Kestrune/modules/<console>-<version>.dll, .sig     (wing, x32)
#   <out>/debug/<file>.debug                                  (not shipped)
# The build trusts the public halves of the two keys it is given and no other key.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat >&2 <<'EOF'
usage: tools/package.sh --key <signing key> --profiles-key <key> --update-host <host[:port]>
                        [--out <folder>] [--jobs <n>]
  --key           Ed25519 private key (PEM) that signs Kestrune.dll and the console modules;
                  the build trusts its public half
  --profiles-key  Ed25519 key (PEM, public or private) that kestrune_profiles.cfg is signed
                  with; a key of its own, not the signing key
  --update-host   the update server, host or host:port
  --out           where the program folder and the debug folder go (default build/package)
  --jobs          parallel build jobs (default: KS_JOBS, else the number of processors)
EOF
  exit 2
}
fail() {
  echo "package: $*" >&2
  exit 1
}

key="" profiles_key="" update_host="" out="$root/build/package" jobs=${KS_JOBS:-$(nproc)}
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=${2-}; shift 2 || usage ;;
    --profiles-key) profiles_key=${2-}; shift 2 || usage ;;
    --update-host) update_host=${2-}; shift 2 || usage ;;
    --out) out=${2-}; shift 2 || usage ;;
    --jobs) jobs=${2-}; shift 2 || usage ;;
    -h|--help) usage ;;
    *) echo "package: unknown argument $1" >&2; usage ;;
  esac
done
if [ -z "$key" ] || [ -z "$profiles_key" ] || [ -z "$update_host" ] || [ -z "$out" ]; then usage; fi
[[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "--jobs wants a number, not '$jobs'"
# The build runs from the source root: paths given relative to here must still name the same files.
key=$(realpath -m -- "$key") profiles_key=$(realpath -m -- "$profiles_key") out=$(realpath -m -- "$out")
"$root/tools/setup.sh" || fail "setup failed"

# The raw 32-byte Ed25519 public key as hex, from the DER form openssl writes: a fixed 12-byte
# header, then the key. Anything else (RSA, EC, a file that is no key) is refused.
ed25519_hex() {  # <DER file>
  local hex
  hex=$(od -An -v -tx1 "$1" | tr -d ' \n')
  [ "${#hex}" -eq 88 ] && [ "${hex:0:24}" = 302a300506032b6570032100 ] || return 1
  echo "${hex:24}"
}

work=$(mktemp -d -t ks-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A key from the command line must be a readable Ed25519 key: the signing key a private one, the
# profiles key either half. Sets <var> to its raw public key as hex; its public half stays in <der>.
read_key() {  # <var> <file> <label> <der> <private|any> [hint when missing]
  local var=$1 file=$2 label=$3 der=$4 kind=$5 hint=${6-} what="a key" want="an Ed25519 key" hex
  [ -f "$file" ] || fail "no $label at '$file'$hint"
  [ -r "$file" ] || fail "the $label '$file' cannot be read"
  [ "$kind" = any ] || what="a private key" want="an Ed25519 private key"
  openssl pkey -in "$file" -pubout -outform DER -out "$der" 2>/dev/null ||
    { [ "$kind" = any ] &&
      openssl pkey -pubin -in "$file" -pubout -outform DER -out "$der" 2>/dev/null; } ||
    fail "'$file' is not $what openssl can read ($want in PEM is needed)"
  hex=$(ed25519_hex "$der") || fail "'$file' is not an Ed25519 key"
  printf -v "$var" '%s' "$hex"
}
release_hex="" profiles_hex=""
read_key release_hex "$key" "signing key" "$work/signing.der" private \
  " (make one: openssl genpkey -algorithm ed25519 -out <file>)"
read_key profiles_hex "$profiles_key" "profiles key" "$work/profiles.der" any
[ "$profiles_hex" != "$release_hex" ] ||
  fail "the profiles key is the signing key; kestrune_profiles.cfg needs a key of its own"

# Configure and build: the release preset with this run's keys and host (the build refuses a
# tree's own test key, a missing key and a malformed host).
build=$root/build/release
cd "$root"
cmake --preset release -DKS_RELEASE_KEY="$release_hex" -DKS_PROFILES_KEY="$profiles_hex" \
  -DKS_UPDATE_HOST="$update_host" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  fail "the release build could not be configured"
}
cmake --build --preset release -j "$jobs" >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  fail "the release build failed"
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# Lay out afresh: nothing of an earlier run may ship.
prog=$out/Kestrune debug=$out/debug
rm -rf "$prog" "$debug"
mkdir -p "$prog/modules" "$debug"

# Each binary under the name it ships as; the debug information goes into <name>.debug, which
# the stripped file names in its .gnu_debuglink (with a checksum) for a debugger to find.
place() {  # <built file> <path in the program folder> <sign: yes|no>
  local from=$1 to=$prog/$2 name
  name=$(basename "$2")
  x86_64-w64-mingw32-objcopy --only-keep-debug "$from" "$debug/$name.debug"
  x86_64-w64-mingw32-objcopy --strip-all --add-gnu-debuglink="$debug/$name.debug" "$from" "$to"
  [ "$3" = yes ] || return 0
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$to" -out "$to.sig" ||
    fail "openssl could not sign $2 with '$key'"
  openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey "$work/signing.der" -in "$to" \
    -sigfile "$to.sig" >/dev/null || fail "the signature of $2 does not verify"
}
place "$build/tray/app/Kestrune.exe" Kestrune.exe no
place "$build/loader/Kestrune.dll" Kestrune.dll yes
place "$build/desk/wing/Fellbrook.dll" "modules/wing-$version.dll" yes
place "$build/desk/x32/Brannock.dll" "modules/x32-$version.dll" yes

listing() {  # <folder>
  (cd "$1" && find . -type f -printf '%10s  %P\n' | LC_ALL=C sort -k2)
  find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%10d  in all\n", n }'
}
echo "Kestrune $version, update host $update_host, signed with $key"
echo "program folder $prog:"
listing "$prog"
echo "debug information (not shipped) $debug:"
listing "$debug"
