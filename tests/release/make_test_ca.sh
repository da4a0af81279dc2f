#!/usr/bin/env bash
# Makes, in DIR, a throwaway CA (ca.pem, ca.key) and two certificates it
# issues, each with its key: signer.pem, for code signing (subject
# "/O=quickpick tests/CN=NAME"), and authority.pem, a time-stamping
# authority's, with authority.cnf, its configuration for `openssl ts -reply`.
# They live two days: long enough for any test, useless after it.
# Usage: make_test_ca.sh DIR [NAME]   (NAME: quickpick test signer)
set -euo pipefail
dir=$1
name=${2:-quickpick test signer}
mkdir -p "$dir"
cd "$dir"
cat >extensions.cnf <<'END'
[req]
distinguished_name = name
[name]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[authority]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
END
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=$name's CA" \
  -config extensions.cnf -extensions ca 2>/dev/null
certificate() {  # NAME SUBJECT EXTENSIONS
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" -config extensions.cnf 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out "$1.pem" \
    -extfile extensions.cnf -extensions "$3" 2>/dev/null
}
certificate signer "/O=quickpick tests/CN=$name" signer
certificate authority "/CN=$name's time-stamping authority" authority
cat >authority.cnf <<END
[tsa]
default_tsa = authority
[authority]
serial = $PWD/authority.serial
crypto_device = builtin
signer_cert = $PWD/authority.pem
certs = $PWD/ca.pem
signer_key = $PWD/authority.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
END
echo 01 >authority.serial
