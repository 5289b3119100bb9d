#!/usr/bin/env bash
# Regenerates the DSA test key in dsa/: a PEM file for the OpenSSL command
# line and dsa/keys.txt with its numbers in hex. Run from this folder.
set -euo pipefail
cd dsa
rm -f key-*.pem keys.txt
echo "# DSA test keys made by make_dsa_fixtures.sh with the OpenSSL command line." >keys.txt
for bits in 1024; do
  openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:$bits -pkeyopt dsa_paramgen_q_bits:160 \
    -out params.pem 2>/dev/null
  openssl genpkey -paramfile params.pem -out key-$bits.pem 2>/dev/null
  rm -f params.pem
  openssl pkey -in key-$bits.pem -noout -text 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read()
def field(name):
    m = re.search(name + r":\s*((?:\s+[0-9a-f:]+\n)+)", text)
    return re.sub(r"[\s:]", "", m.group(1)).lstrip("0") or "0"
print("\n[key]\nbits = %s\nfile = key-%s.pem" % (sys.argv[1], sys.argv[1]))
for ours, theirs in (("p", "P"), ("q", "Q"), ("g", "G"), ("y", "pub"), ("x", "priv")):
    print("%s = %s" % (ours, field(theirs)))
' $bits >>keys.txt
done
