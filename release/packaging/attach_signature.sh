#!/usr/bin/env bash
# Attaches a detached Authenticode signature to the unsigned program it was
# made for, and checks that it is that program's: the digest the signature
# carries is the one the program's bytes give, and the signature comes out of
# the signed program unchanged. The signature is PKCS #7 in PEM, as
# `osslsigncode extract-signature -pem` writes it (osslsigncode 2.5 and 2.9
# write the same bytes and read them back; the DER forms they write differ).
# The signer's certificate chain is not judged here: that needs the CA a
# user trusts (verify/verify-release). Prints the signer's subject.
# Usage: attach_signature.sh SIGNATURE UNSIGNED_EXE SIGNED_EXE
set -euo pipefail
signature=$1 unsigned=$2 signed=$3
fail() { echo "attach_signature: $*" >&2; exit 1; }
head -1 "$signature" | grep -qx -- '-----BEGIN PKCS7-----' || fail "$signature is not PKCS #7 in PEM"
log=$(mktemp)
trap 'rm -f "$log" "$signed.extracted"' EXIT
rm -f "$signed"
# Its status is that of the chain, judged against the system's CAs, which
# need not hold the signer's: the digests below are what counts here.
osslsigncode attach-signature -sigin "$signature" -in "$unsigned" -out "$signed" >"$log" 2>&1 || true
[[ -f $signed ]] || fail "osslsigncode attached nothing:"$'\n'"$(cat "$log")"
osslsigncode verify -in "$signed" >"$log" 2>&1 || true
current=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' "$log")
calculated=$(sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' "$log")
if [[ -z $current || $current != "$calculated" ]]; then
  rm -f "$signed"
  fail "the signature is not this program's: it signs the digest ${current:-(none)}, the program's is" \
    "${calculated:-(none)}"
fi
osslsigncode extract-signature -pem -in "$signed" -out "$signed.extracted" >/dev/null
cmp -s "$signed.extracted" "$signature" || fail "the signature does not come out of $signed as it went in"
sed -n "/^Signer's certificate:/,/Subject:/s/^[[:space:]]*Subject: //p" "$log" | head -1
