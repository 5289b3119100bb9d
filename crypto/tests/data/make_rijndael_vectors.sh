#!/usr/bin/env bash
# Regenerates rijndael.txt: Rijndael with 192- and 256-bit blocks (which the
# OpenSSL command line lacks) as computed by libmcrypt, an independent
# implementation (Debian package libmcrypt-dev). Run from this folder.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/gen.c" <<'C'
#include <mcrypt.h>
#include <stdio.h>
#include <string.h>

static void hex(const char* name, const unsigned char* p, int n) {
  printf("%s = ", name);
  for (int i = 0; i < n; ++i) printf("%02x", p[i]);
  printf("\n");
}

int main(void) {
  const char* algs[] = {"rijndael-128", "rijndael-192", "rijndael-256"};
  const int blocks[] = {16, 24, 32};
  const int keys[] = {16, 24, 32};
  printf("# Rijndael by block and key size, computed by libmcrypt (make_rijndael_vectors.sh).\n");
  printf("[aes]\n");
  for (int a = 0; a < 3; ++a) {
    for (int k = 0; k < 3; ++k) {
      for (int cbc = 0; cbc < 2; ++cbc) {
        int b = blocks[a], n = cbc ? 3 * b : b;
        unsigned char key[32], iv[32], pt[96], ct[96];
        for (int i = 0; i < 32; ++i) key[i] = (unsigned char)(i * 17 + a * 5 + k + cbc * 3);
        for (int i = 0; i < 32; ++i) iv[i] = (unsigned char)(0xa0 + i * 3);
        for (int i = 0; i < 96; ++i) pt[i] = (unsigned char)(i * 29 + 7 * a + k);
        MCRYPT m = mcrypt_module_open((char*)algs[a], NULL, cbc ? "cbc" : "ecb", NULL);
        if (m == MCRYPT_FAILED || mcrypt_generic_init(m, key, keys[k], iv) < 0) return 1;
        memcpy(ct, pt, n);
        if (mcrypt_generic(m, ct, n) != 0) return 1;
        mcrypt_generic_deinit(m);
        mcrypt_module_close(m);
        printf("block = %d\n", b);
        hex("key", key, keys[k]);
        if (cbc) hex("iv", iv, b);
        hex("pt", pt, n);
        hex("ct", ct, n);
        printf("\n");
      }
    }
  }
  return 0;
}
C
cc -O1 -o "$work/gen" "$work/gen.c" -lmcrypt
"$work/gen" >ciphers/rijndael.txt
