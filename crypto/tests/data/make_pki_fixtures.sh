#!/usr/bin/env bash
# Regenerates the key, certificate and PKCS#12 fixtures in pki/ with the
# OpenSSL command line. Precomputed because key generation (RSA up to 4096
# bits, DSA parameters) is too slow to repeat in every test process.
# Run from this folder.
#
# Keys: rsa-<bits> (512, 1024, 2048, 3072, 4096), dsa-1024, dh-512; each as
# PEM, PKCS#8 DER (.p8.der), SubjectPublicKeyInfo DER (.pub.der), and for
# RSA the traditional RSAPrivateKey as DER (.rsa.der) and PEM (.rsa.pem).
# Certificates (SHA-1 signatures, which the library verifies): a root, an
# intermediate CA and an end entity; own certificates for every RSA size; a
# self-signed 4096-bit one; a DSA root and end entity.
# PKCS#12 files: see the list at the end; password "test1234" unless noted.
set -euo pipefail
out=pki
rm -rf "$out"
mkdir -p "$out"
cd "$out"

cat >openssl.cnf <<'EOF'
[req]
distinguished_name = dn
string_mask = nombstr
[dn]
[ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ee]
basicConstraints = CA:false
keyUsage = digitalSignature
EOF
sed 's/nombstr/utf8only/' openssl.cnf >utf8.cnf
export OPENSSL_CONF=$PWD/openssl.cnf

# ---- keys
for bits in 512 1024 2048 4096; do
  cp ../rsa/key-$bits.pem rsa-$bits.pem
done
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out rsa-3072.pem 2>/dev/null
for bits in 512 1024 2048 3072 4096; do
  k=rsa-$bits
  openssl pkcs8 -topk8 -nocrypt -in $k.pem -outform DER -out $k.p8.der
  openssl pkey -in $k.pem -pubout -outform DER -out $k.pub.der
  openssl rsa -in $k.pem -traditional -outform DER -out $k.rsa.der 2>/dev/null
  openssl rsa -in $k.pem -traditional -out $k.rsa.pem 2>/dev/null
done
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
  -pkeyopt dsa_paramgen_md:sha1 -out dsa-1024.params.pem 2>/dev/null
openssl genpkey -paramfile dsa-1024.params.pem -out dsa-1024.pem
openssl pkcs8 -topk8 -nocrypt -in dsa-1024.pem -outform DER -out dsa-1024.p8.der
openssl pkey -in dsa-1024.pem -pubout -outform DER -out dsa-1024.pub.der
openssl genpkey -genparam -algorithm DH -pkeyopt dh_paramgen_prime_len:512 -out dh-512.params.pem 2>/dev/null
openssl genpkey -paramfile dh-512.params.pem -pkeyopt priv_len:160 -out dh-512.pem
openssl pkcs8 -topk8 -nocrypt -in dh-512.pem -outform DER -out dh-512.p8.der
openssl pkey -in dh-512.pem -pubout -outform DER -out dh-512.pub.der

# ---- certificates
# The root's names stay UTF8String (OpenSSL's default mask); the others are
# PrintableString through the configuration's mask.
openssl req -x509 -new -key rsa-2048.pem -sha1 -days 18250 -set_serial 1 -config utf8.cnf \
  -subj "/C=CA/O=Vumo Test/CN=Test Root" -extensions ca -out root.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key 2>/dev/null
openssl req -new -key ca.key -subj "/C=CA/O=Vumo Test/OU=Issuing/CN=Test CA" -out ca.csr
openssl x509 -req -in ca.csr -CA root.pem -CAkey rsa-2048.pem -sha1 -days 3650 -set_serial 2 \
  -extfile openssl.cnf -extensions ca -out ca.pem 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ee.key 2>/dev/null
openssl req -new -key ee.key -subj "/C=CA/ST=Ontario/L=Ottawa/O=Vumo Test/CN=Mobile Client 7" -out ee.csr
openssl x509 -req -in ee.csr -CA ca.pem -CAkey ca.key -sha1 -days 3650 -set_serial 3 \
  -extfile openssl.cnf -extensions ee -out ee.pem 2>/dev/null
serial=10
for bits in 512 1024 3072 4096; do
  openssl req -new -key rsa-$bits.pem -subj "/O=Vumo Test/CN=Own $bits" -out own-$bits.csr
  openssl x509 -req -in own-$bits.csr -CA root.pem -CAkey rsa-2048.pem -sha1 -days 3650 -set_serial $serial \
    -extfile openssl.cnf -extensions ee -out own-$bits.pem 2>/dev/null
  serial=$((serial + 1))
done
openssl req -x509 -new -key rsa-4096.pem -sha1 -days 3650 -set_serial 20 -subj "/O=Vumo Test/CN=Self 4096" \
  -out self-4096.pem
openssl req -x509 -new -key dsa-1024.pem -sha1 -days 3650 -set_serial 30 -subj "/O=Vumo Test/CN=DSA Root" \
  -extensions ca -out dsa-root.pem
openssl genpkey -paramfile dsa-1024.params.pem -out dsa-ee.key
openssl req -new -key dsa-ee.key -subj "/O=Vumo Test/CN=DSA Client" -out dsa-ee.csr
openssl x509 -req -in dsa-ee.csr -CA dsa-root.pem -CAkey dsa-1024.pem -sha1 -days 3650 -set_serial 31 \
  -extfile openssl.cnf -extensions ee -out dsa-ee.pem 2>/dev/null
# A certificate signed with SHA-256, which the library does not verify.
openssl req -x509 -new -key rsa-1024.pem -sha256 -days 3650 -set_serial 40 -subj "/CN=SHA-256" -out sha256.pem
# Names with characters that need escaping, and a multi-valued RDN.
openssl req -x509 -new -key rsa-512.pem -sha1 -days 3650 -set_serial 41 -subj '/C=CA/O=A\+B/CN=x,y;z "q"' \
  -out odd-name.pem
openssl req -x509 -new -key rsa-512.pem -sha1 -days 3650 -set_serial 42 -multivalue-rdn -subj '/O=Vumo/CN=a+OU=b' \
  -out multi-rdn.pem
# Two certificates that issue each other (each signed with the other's key
# under the other's name).
openssl req -x509 -new -key rsa-512.pem -sha1 -days 3650 -set_serial 50 -subj "/CN=Cross A" -out cross-a0.pem
openssl req -x509 -new -key rsa-1024.pem -sha1 -days 3650 -set_serial 51 -subj "/CN=Cross B" -out cross-b0.pem
openssl req -new -key rsa-512.pem -subj "/CN=Cross A" -out cross-a.csr
openssl req -new -key rsa-1024.pem -subj "/CN=Cross B" -out cross-b.csr
openssl x509 -req -in cross-a.csr -CA cross-b0.pem -CAkey rsa-1024.pem -sha1 -days 3650 -set_serial 52 \
  -out cross-a.pem 2>/dev/null
openssl x509 -req -in cross-b.csr -CA cross-a0.pem -CAkey rsa-512.pem -sha1 -days 3650 -set_serial 53 \
  -out cross-b.pem 2>/dev/null
rm -f cross-a0.pem cross-b0.pem
for c in odd-name multi-rdn cross-a cross-b root ca ee own-512 own-1024 own-3072 own-4096 self-4096 dsa-root dsa-ee sha256; do
  openssl x509 -in $c.pem -outform DER -out $c.der
done
rm -f ./*.csr

# ---- PKCS#12 files
pw=test1234
long=$(printf 'p%.0s' $(seq 1 127))
p12() {  # name, then pkcs12 -export arguments
  local name=$1
  shift
  openssl pkcs12 -export -iter 2048 -out "$name.p12" "$@"
}
cat ca.pem root.pem >chain-ca-root.pem
cat root.pem ca.pem >chain-root-ca.pem
# RC2-40 certificates and a three-key triple DES key: the legacy defaults.
p12 ee-chain -legacy -in ee.pem -inkey ee.key -certfile chain-ca-root.pem -passout pass:$pw
p12 ee-chain-rev -legacy -in ee.pem -inkey ee.key -certfile chain-root-ca.pem -passout pass:$pw -name "Mobile key"
# Unencrypted certificates (three bags in one SafeContents), and no encryption at all.
p12 certpbe-none -legacy -certpbe NONE -in ee.pem -inkey ee.key -certfile chain-ca-root.pem -passout pass:$pw
p12 all-none -legacy -certpbe NONE -keypbe NONE -in ee.pem -inkey ee.key -certfile chain-ca-root.pem -passout pass:$pw
# The other password-based schemes.
p12 rc4 -legacy -certpbe PBE-SHA1-RC4-40 -keypbe PBE-SHA1-RC4-128 -in ee.pem -inkey ee.key -passout pass:$pw
p12 rc2-2des -legacy -certpbe PBE-SHA1-RC2-128 -keypbe PBE-SHA1-2DES -in ee.pem -inkey ee.key -passout pass:$pw
# Passwords: empty and 127 characters.
p12 empty-password -legacy -in ee.pem -inkey ee.key -certfile chain-ca-root.pem -passout pass:
p12 long-password -legacy -in ee.pem -inkey ee.key -passout pass:$long
p12 nomac -legacy -nomac -in ee.pem -inkey ee.key -passout pass:$pw
# OpenSSL 3's own defaults (PBES2 with AES, SHA-256 MAC): not a legacy file.
p12 openssl3 -in ee.pem -inkey ee.key -passout pass:$pw
# Iteration counts whose INTEGER takes three bytes (tests patch them).
openssl pkcs12 -export -legacy -iter 65536 -in ee.pem -inkey ee.key -passout pass:$pw -out iter65536.p12
# Own certificates of every size with the root.
for bits in 512 1024 3072 4096; do
  p12 own-$bits -legacy -in own-$bits.pem -inkey rsa-$bits.pem -certfile root.pem -passout pass:$pw
done
p12 self-4096 -legacy -in self-4096.pem -inkey rsa-4096.pem -passout pass:$pw
p12 dsa -legacy -in dsa-ee.pem -inkey dsa-ee.key -certfile dsa-root.pem -passout pass:$pw
# CA certificates only.
p12 ca-only -legacy -nokeys -in chain-ca-root.pem -passout pass:$pw
# The three certificates of a chain without keys, in all six orders.
for order in "ee ca root" "ee root ca" "ca ee root" "ca root ee" "root ee ca" "root ca ee"; do
  set -- $order
  cat $1.pem $2.pem $3.pem >order.pem
  p12 "order-$1-$2-$3" -legacy -nokeys -in order.pem -passout pass:$pw
done
rm -f order.pem openssl.cnf utf8.cnf
