#!/usr/bin/env bash
# Test certificates, made fresh with openssl (nothing secret is kept in the tree):
#
#   make-certs.sh DIR
#
# DIR/ca.pem              a CA (its key ca.key)
# DIR/good.pem  good.key  for 127.0.0.1 and localhost, signed by the CA
# DIR/expired.pem ...key  the same names, signed by the CA, expired
# DIR/other.pem ...key    for other.example only, signed by the CA
# DIR/self.pem  self.key  for 127.0.0.1 and localhost, self-signed
# DIR/<name>.sha256       each server certificate's SHA-256 fingerprint, "AB:CD:..."
# Needs: openssl.
set -euo pipefail
dir=${1:?usage: make-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
san_local="subjectAltName=IP:127.0.0.1,DNS:localhost"

openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 30 -subj "/CN=mivo test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# name days subjectAltName
signed() {
  openssl req "${ec[@]}" -keyout "$1.key" -out "$1.csr" -subj "/CN=$1 test server" 2>/dev/null
  printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$2" -extfile "$1.ext" \
    -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
signed good 30 "$san_local"
signed expired -1 "$san_local"     # its end lies before its start: expired from the first second
signed other 30 "subjectAltName=DNS:other.example"
openssl req -x509 "${ec[@]}" -keyout self.key -out self.pem -days 30 -subj "/CN=self test server" \
  -addext "$san_local" 2>/dev/null
for c in good expired other self; do
  openssl x509 -in "$c.pem" -noout -fingerprint -sha256 | sed 's/^[^=]*=//' > "$c.sha256"
done
chmod 0644 ./*.pem ./*.key
