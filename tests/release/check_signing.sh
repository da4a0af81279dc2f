#!/usr/bin/env bash
# Signs the built quickpick.exe as the signing service does, with keys of its
# own, and proves that the published detached signature rebuilds the signed
# program byte for byte:
#   1. a throwaway CA, a code-signing certificate and a time-stamping
#      authority's, made with openssl for this run alone; the authority
#      answers RFC 3161 queries on 127.0.0.1 (timestamp_responder.py, with
#      `openssl ts -reply`), as the service's does on the Internet;
#   2. osslsigncode signs the program (Authenticode, SHA-256, with the
#      authority's time stamp) and verifies it against the CA;
#   3. the detached signature is extracted (PKCS #7 in PEM: osslsigncode 2.5,
#      Debian 12's, and 2.9, its backports', write the same bytes and read
#      them back; the DER each writes differs);
#   4. a second, independent build of the unsigned program, in a tree of its
#      own, is the first byte for byte;
#   5. the signature attached to it is the signed program, byte for byte;
#   6. planted: the second program with one byte of its code changed takes
#      the signature (attaching succeeds or fails, as the version does) but
#      is not the signed program, and verification reports the mismatch;
#   7. the signed program starts under wine and says what the unsigned one
#      says.
# Usage: check_signing.sh EXE SOURCE_DIR EMULATOR...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
source_dir=$(realpath "$2")
emulator=("${@:3}")
scratch=$(mktemp -d)
responder=
trap '[[ -z $responder ]] || kill "$responder" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "check_signing: $*" >&2; exit 1; }
cd "$scratch"

echo "=== 1. a throwaway CA, a code-signing certificate and a time-stamping authority"
"$here/make_test_ca.sh" "$scratch"
"$here/timestamp_responder.py" authority.cnf port </dev/null >/dev/null 2>responder.log &
responder=$!
for _ in $(seq 100); do [[ -f port ]] && break; sleep 0.1; done
[[ -f port ]] || fail "the time-stamping authority did not start: $(cat responder.log)"
echo "$(osslsigncode --version | head -1 | sed 's/, using:$//'); the authority at http://127.0.0.1:$(cat port)"

echo "=== 2. signed, time-stamped and verified against the CA"
cp "$exe" unsigned.exe
osslsigncode sign -certs signer.pem -key signer.key -h sha256 -n quickpick \
  -ts "http://127.0.0.1:$(cat port)" -in unsigned.exe -out signed.exe >sign.log ||
  fail "osslsigncode sign failed: $(cat sign.log)"
if ! osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in signed.exe >verify.log 2>&1; then
  cat verify.log
  fail "the signed program does not verify against the test CA"
fi
cat verify.log
grep -q 'Message digest algorithm *: SHA256' verify.log || fail "the signature's digest is not SHA-256"
grep -q 'Subject: /O=quickpick tests/CN=quickpick test signer' verify.log || fail "the signer is not named"
grep -q 'Timestamp Server Signature verification: ok' verify.log || fail "the signature carries no valid time stamp"

echo "=== 3. the detached signature"
osslsigncode extract-signature -pem -in signed.exe -out signature.pem >extract.log ||
  fail "extract-signature failed: $(cat extract.log)"
head -1 signature.pem | grep -qx -- '-----BEGIN PKCS7-----' || fail "the signature is not PKCS #7 in PEM"
openssl pkcs7 -in signature.pem -print_certs -noout | grep '^subject=' | sort
echo "$(wc -c <signature.pem) bytes"

echo "=== 4. a second, independent build of the unsigned program"
(cd "$source_dir" && cmake --preset windows -B "$scratch/second" -DBUILD_TESTING=OFF >/dev/null)
cmake --build "$scratch/second" --target quickpick --parallel 2 >second.log || fail "the second build failed: $(cat second.log)"
cp second/quickpick.exe second.exe
cmp unsigned.exe second.exe || fail "the second build differs from the first"
echo "second build: the same $(wc -c <second.exe) bytes as the first"

echo "=== 5. the signature attached to the second build"
osslsigncode attach-signature -CAfile ca.pem -TSA-CAfile ca.pem -sigin signature.pem -in second.exe \
  -out attached.exe >attach.log || fail "attach-signature failed: $(cat attach.log)"
cmp attached.exe signed.exe || fail "the second build with the signature attached is not the signed program"
echo "attached: the signed program, byte for byte ($(sha256sum <signed.exe | cut -d' ' -f1))"

echo "=== 6. planted: the unsigned program with one byte of its code changed"
cp second.exe planted.exe
# A byte inside .text, which the signature's digest covers (the header's
# checksum and certificate entry are not covered: attaching rewrites them).
read -r text_size text_offset < <(x86_64-w64-mingw32-objdump -h planted.exe | awk '$2 == ".text" { print $3, $6 }')
offset=$((16#$text_offset + 16#$text_size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 planted.exe | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of=planted.exe bs=1 seek="$offset" conv=notrunc status=none
[[ $(cmp planted.exe second.exe | wc -l) == 1 ]] && [[ $(cmp -l planted.exe second.exe | wc -l) == 1 ]] ||
  fail "the planted program does not differ by exactly one byte"
echo "the byte at $offset, in .text, changed: $byte -> $((byte ^ 1))"
rm -f planted-attached.exe
if osslsigncode attach-signature -CAfile ca.pem -TSA-CAfile ca.pem -sigin signature.pem -in planted.exe \
    -out planted-attached.exe >planted.log 2>&1; then
  fail "attach-signature accepted the signature for a program it does not sign"
fi
grep 'Calculated message digest.*MISMATCH' planted.log || fail "attach-signature failed on the planted program without naming a mismatch"
if [[ -f planted-attached.exe ]] && cmp -s planted-attached.exe signed.exe; then
  fail "the planted program with the signature attached is the signed program"
fi
if osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in planted-attached.exe >/dev/null 2>&1; then
  fail "the planted program with the signature attached verifies"
fi
echo "planted: rejected (the digest does not match; the result is not the signed program)"

echo "=== 7. the signed program under wine"
expected=$(printf '0\nx\n' | "${emulator[@]}" unsigned.exe | od -An -tx1)
got=$(printf '0\nx\n' | "${emulator[@]}" signed.exe | od -An -tx1)
[[ -n $expected && $got == "$expected" ]] || fail "the signed program wrote$got, the unsigned$expected"
echo "the signed program starts under wine and writes what the unsigned one writes"
