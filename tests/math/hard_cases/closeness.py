#!/usr/bin/env python3
"""How hard the arguments in these files are to round: for each function,
how close each result lies to a midpoint between two doubles (the boundary
of rounding to nearest) and to a double (that of the directed roundings), in
units in the last place, from 300-bit values (python3-mpmath).
The numbers in each file's header come from here. Run from the repository root:

    python3 tests/math/hard_cases/closeness.py [sin cos exp log pow]
"""
import sys

import mpmath

mpmath.mp.prec = 300
FUNCTIONS = {"sin": mpmath.sin, "cos": mpmath.cos, "exp": mpmath.exp, "log": mpmath.log, "pow": mpmath.power}


def closeness(value, offset):
    """log2 of the distance, in ulps, of value from the nearest multiple of
    its ulp plus offset (0: a double, 1/2: a midpoint)."""
    e = mpmath.floor(mpmath.log(abs(value), 2))
    units = abs(value) / mpmath.mpf(2) ** (e - 52) - offset
    distance = abs(units - mpmath.nint(units))
    return float(mpmath.log(distance, 2)) if distance else float("-inf")


def arguments(name):
    with open(f"tests/math/hard_cases/{name}.txt") as file:
        for line in file:
            if line.strip() and not line.startswith("#"):
                yield [mpmath.mpf(float.fromhex(t)) for t in line.split()]


for name in sys.argv[1:] or FUNCTIONS:
    values = [FUNCTIONS[name](*a) for a in arguments(name)]
    print(f"{name}: {len(values)} arguments")
    for boundary, offset in (("a midpoint", mpmath.mpf(0.5)), ("a double", 0)):
        c = sorted(closeness(v, offset) for v in values)
        print(f"  {sum(x <= -40 for x in c)} within 2^-40 ulp of {boundary}, closest 2^{c[0]:.1f}")
