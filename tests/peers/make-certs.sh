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
#
#   make-certs.sh DIR chain N
#
# DIR/chain-ca.pem and DIR/chain.pem, chain.key: a server certificate for
# 127.0.0.1 under N-1 intermediate CAs, the whole chain in chain.pem (leaf first).
# Needs: openssl.
set -euo pipefail
dir=${1:?usage: make-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
san_local="subjectAltName=IP:127.0.0.1,DNS:localhost"

if [[ ${2:-} == chain ]]; then
  n=${3:?usage: make-certs.sh DIR chain N}
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n' > ca.ext
  openssl req -x509 "${ec[@]}" -keyout c0.key -out chain-ca.pem -days 30 -subj "/CN=chain 0" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  cp chain-ca.pem c0.pem
  : > chain.pem
  for ((i = 1; i < n; ++i)); do
    openssl req "${ec[@]}" -keyout "c$i.key" -out c.csr -subj "/CN=chain $i" 2>/dev/null
    openssl x509 -req -in c.csr -CA "c$((i - 1)).pem" -CAkey "c$((i - 1)).key" -CAcreateserial -days 30 \
      -extfile ca.ext -out "c$i.pem" 2>/dev/null
  done
  openssl req "${ec[@]}" -keyout chain.key -out c.csr -subj "/CN=chain leaf" 2>/dev/null
  printf '%s\n' "$san_local" > leaf.ext
  openssl x509 -req -in c.csr -CA "c$((n - 1)).pem" -CAkey "c$((n - 1)).key" -CAcreateserial -days 30 \
    -extfile leaf.ext -out leaf.pem 2>/dev/null
  cat leaf.pem > chain.pem
  for ((i = n - 1; i >= 1; --i)); do cat "c$i.pem" >> chain.pem; done
  rm -f c.csr ca.ext leaf.ext leaf.pem c[0-9]*.pem c[0-9]*.key ./*.srl
  chmod 0644 chain.pem chain.key chain-ca.pem
  exit 0
fi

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
