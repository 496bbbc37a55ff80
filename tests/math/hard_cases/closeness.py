#!/usr/bin/env python3
"""How hard the arguments in these files are to round: for each function,
how close each result lies to a rounding boundary (a double, or a midpoint
between two), in units in the last place, from 300-bit values (python3-mpmath).
The numbers in each file's header come from here. Run from the repository root:

    python3 tests/math/hard_cases/closeness.py [sin cos exp log pow]
"""
import sys

import mpmath

mpmath.mp.prec = 300
FUNCTIONS = {"sin": mpmath.sin, "cos": mpmath.cos, "exp": mpmath.exp, "log": mpmath.log, "pow": mpmath.power}


def closeness(value):
    """log2 of the distance of value from the nearest double or midpoint, in ulps."""
    e = mpmath.floor(mpmath.log(abs(value), 2))
    halves = 2 * abs(value) / mpmath.mpf(2) ** (e - 52)
    distance = abs(halves - mpmath.nint(halves)) / 2
    return float(mpmath.log(distance, 2)) if distance else float("-inf")


def arguments(name):
    with open(f"tests/math/hard_cases/{name}.txt") as file:
        for line in file:
            if line.strip() and not line.startswith("#"):
                yield [mpmath.mpf(float.fromhex(t)) for t in line.split()]


for name in sys.argv[1:] or FUNCTIONS:
    c = [closeness(FUNCTIONS[name](*a)) for a in arguments(name)]
    print(f"{name}: {len(c)} arguments, {sum(x <= -44 for x in c)} within 2^-44 ulp of a boundary, "
          f"closest 2^{min(c):.1f}, median 2^{sorted(c)[len(c) // 2]:.1f}")
