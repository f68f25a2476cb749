#!/usr/bin/env bash
# Makes a throw-away certificate authority, a code-signing certificate in a PKCS#12 file with a
# random password, and a timestamping certificate, in DIR: what the Windows tests sign Quillbox
# with (scripts/test_windows.sh), so that the build's signing is tried without a real certificate.
#   tests/windows/signing/make_test_certificates.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
days=3650
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$made/ca.key" -out ca.pem -days "$days" \
  -subj "/CN=Quillbox test CA (not for release)" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
# name EXTENSIONS: a certificate NAME.pem with key NAME.key, issued by the authority above.
issue() {
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$made/$1.csr" -subj "/CN=Quillbox test $1" 2>/dev/null
  printf '%s\n' "$2" >"$made/$1.ext"
  openssl x509 -req -in "$made/$1.csr" -CA ca.pem -CAkey "$made/ca.key" -CAcreateserial -CAserial "$made/ca.srl" \
    -out "$1.pem" -days "$days" -extfile "$made/$1.ext" 2>/dev/null
}
issue signer $'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning'
issue timestamper $'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping'
openssl rand -hex 16 >password.txt
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out quillbox.p12 \
  -passout file:password.txt
rm -f signer.key
cat timestamper.pem ca.pem >timestamper-chain.pem
