#!/usr/bin/env bash
# tools/verify-release on small releases made from the built program: each
# case a release, the CA it is checked against, the status it must end with
# and a line its report must hold.
# Usage: check_verify_release.sh EXE VERIFY_RELEASE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
verify=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$here/make_test_ca.sh" ca >/dev/null
"$here/make_test_ca.sh" other 'someone else' >/dev/null

# NAME PROGRAM [SIGNATURE]: a release of a zip holding PROGRAM and a page,
# with SHA256SUMS and, when given, the detached signature.
release() {
  mkdir -p "$1/quickpick-1.0.0-win64"
  cp "$2" "$1/quickpick-1.0.0-win64/quickpick.exe"
  (cd "$1" && cmake -E tar cf quickpick-1.0.0-win64.zip --format=zip quickpick-1.0.0-win64 &&
    rm -r quickpick-1.0.0-win64)
  echo '<!doctype html>' >"$1/quickpick-1.0.0.html"
  [[ -z ${3:-} ]] || cp "$3" "$1/quickpick-1.0.0-win64.exe.sig"
  (cd "$1" && sha256sum -- * >SHA256SUMS)
}
osslsigncode sign -certs ca/signer.pem -key ca/signer.key -h sha256 -n quickpick -in "$exe" -out signed.exe >/dev/null
osslsigncode extract-signature -pem -in signed.exe -out signed.sig >/dev/null
osslsigncode sign -certs other/signer.pem -key other/signer.key -h sha256 -n quickpick -in "$exe" \
  -out other.exe >/dev/null
osslsigncode extract-signature -pem -in other.exe -out other.sig >/dev/null
# The signed program with one byte of its code changed (the middle of .text,
# which the signature's digest covers).
cp signed.exe changed.exe
read -r size offset < <(x86_64-w64-mingw32-objdump -h changed.exe | awk '$2 == ".text" { print $3, $6 }')
offset=$((16#$offset + 16#$size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 changed.exe | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of=changed.exe bs=1 seek="$offset" conv=notrunc status=none

release unsigned "$exe"
release signed signed.exe signed.sig
release tampered signed.exe signed.sig
echo '<!doctype html><script>' >tampered/quickpick-1.0.0.html
release changed-program changed.exe
release wrong-signature signed.exe other.sig
release unlisted "$exe"
touch unlisted/quickpick-1.0.0-extra.zip

status=0
#     release         CA               status  a line of the report
while read -r name ca expected line; do
  ca_file=$ca/ca.pem
  got=0
  report=$("$verify" --ca "$ca_file" "$name" 2>&1) || got=$?
  if [[ $got != "$expected" ]] || ! grep -qF -- "$line" <<<"$report"; then
    echo "FAILED: $name against $ca's CA: status $got, not $expected, or no line with \"$line\":"
    sed 's/^/  /' <<<"$report"
    status=1
  else
    echo "ok: $name against $ca's CA: status $got, \"$line\""
  fi
done <<'EOF_CASES'
unsigned        ca     0  UNSIGNED: quickpick.exe in quickpick-1.0.0-win64.zip carries no signature
signed          ca     0  by /O=quickpick tests/CN=quickpick test signer (issued by /CN=quickpick test signer's CA)
signed          ca     0  quickpick-1.0.0-win64.exe.sig: the signature the program carries
signed          other  1  its signer's chain does not lead to a CA
tampered        ca     1  quickpick-1.0.0.html: FAILED
changed-program ca     1  the signature is not this program's
wrong-signature ca     1  quickpick-1.0.0-win64.exe.sig is not the signature the program in quickpick-1.0.0-win64.zip carries
unlisted        ca     1  quickpick-1.0.0-extra.zip is not in SHA256SUMS
EOF_CASES
exit $status
