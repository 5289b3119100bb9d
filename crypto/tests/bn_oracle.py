#!/usr/bin/env python3
"""Reference results for the big-number tests, from Python's own integers.

Reads one case per line on standard input, numbers in hexadecimal:
  mul A B | sqr A | divmod A M | modmul A B M | modexp B E M | inverse A M | gcd A B
and writes one line per case: the result in hexadecimal ("Q R" for divmod,
"none" for an inverse that does not exist).
"""
import math
import sys


def main():
    out = []
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        op, args = f[0], [int(x, 16) for x in f[1:]]
        if op == "mul":
            r = args[0] * args[1]
        elif op == "sqr":
            r = args[0] * args[0]
        elif op == "divmod":
            q, rem = divmod(args[0], args[1])
            out.append("%x %x" % (q, rem))
            continue
        elif op == "modmul":
            r = args[0] * args[1] % args[2]
        elif op == "modexp":
            r = pow(args[0], args[1], args[2])
        elif op == "inverse":
            if math.gcd(args[0], args[1]) != 1 or args[1] == 1:
                out.append("none")
                continue
            r = pow(args[0], -1, args[1])
        elif op == "gcd":
            r = math.gcd(args[0], args[1])
        else:
            raise SystemExit("unknown operation " + op)
        out.append("%x" % r)
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
