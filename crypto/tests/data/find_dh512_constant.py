#!/usr/bin/env python3
# Finds the smallest odd c for which 2^512 - c is a safe prime (p and
# (p - 1) / 2 both prime): the constant of the 512-bit Diffie-Hellman group.
# Miller-Rabin never calls a prime composite, so the first c that passes
# both tests and is confirmed by `openssl prime` is the smallest.
import random
import subprocess

SMALL = [p for p in range(3, 5000) if all(p % q for q in range(2, int(p ** 0.5) + 1))]


def probably_prime(n, rounds=16):
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for _ in range(rounds):
        x = pow(random.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


c = 1
while True:
    p = 2 ** 512 - c
    q = (p - 1) // 2
    if all(p % s and q % s for s in SMALL) and probably_prime(q) and probably_prime(p):
        for v in (p, q):
            out = subprocess.run(["openssl", "prime", str(v)], capture_output=True, text=True).stdout
            assert "is prime" in out, out
        print("c = %#x, low bytes of p = %06x" % (c, 2 ** 24 - c))
        break
    c += 2
