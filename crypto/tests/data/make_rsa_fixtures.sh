#!/usr/bin/env bash
# Regenerates the RSA test keys in rsa/: one PEM file per key for the OpenSSL
# command line and rsa/keys.txt with the same numbers in hex for our side.
# Precomputed so that the tests need no key generation under the sanitizers.
# Run from this folder.
set -euo pipefail
cd rsa
rm -f key-*.pem keys.txt
echo "# RSA test keys made by make_rsa_fixtures.sh with the OpenSSL command line." >keys.txt
for bits in 512 1024 1025 2048 4096; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out key-$bits.pem 2>/dev/null
  openssl rsa -in key-$bits.pem -noout -text 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read()
def field(name):
    m = re.search(name + r":\s*((?:\s+[0-9a-f:]+\n)+)", text)
    return re.sub(r"[\s:]", "", m.group(1)).lstrip("0") or "0"
e = re.search(r"publicExponent: (\d+)", text).group(1)
print("\n[key]\nbits = %s\nfile = key-%s.pem" % (sys.argv[1], sys.argv[1]))
print("n = " + field("modulus"))
print("e = %x" % int(e))
print("d = " + field("privateExponent"))
print("p = " + field("prime1"))
print("q = " + field("prime2"))
' $bits >>keys.txt
done
