#!/usr/bin/env python3
"""Writes math/tables.cpp: the constants and tables of the correctly rounded
functions, computed here in exact integer arithmetic (Python's integers), so
that every digit is known to be right. Run from the repository root:

    python3 math/generate_tables.py > math/tables.cpp

The lists are laid out as clang-format lays out the committed file, so the
output is that file byte for byte (a test checks: --check math/tables.cpp).
"""
import sys
from fractions import Fraction

PRECISION = 6000  # bits of the fixed-point computations below


def arctan_inverse(n, bits):
    """arctan(1/n) * 2^bits, truncated (error below a few units)."""
    scale = 1 << (bits + 16)
    term = scale // n
    total, k, n2 = term, 1, n * n
    while term:
        term //= n2
        total += term // (2 * k + 1) if k % 2 == 0 else -(term // (2 * k + 1))
        k += 1
    return total >> 16


def pi_fixed(bits):
    return 4 * (4 * arctan_inverse(5, bits + 8) - arctan_inverse(239, bits + 8)) >> 8


def ln2_fixed(bits):
    """ln 2 = 2 atanh(1/3) = 2 sum 1/((2k+1) 3^(2k+1))."""
    scale = 1 << (bits + 16)
    term, total, k = scale // 3, 0, 0
    while term:
        total += term // (2 * k + 1)
        term //= 9
        k += 1
    return (2 * total) >> 16


PI = pi_fixed(PRECISION)  # floor-ish(pi * 2^PRECISION), error of a few units
LN2 = ln2_fixed(PRECISION)


def digits32(value_fixed, bits, count, skip_bits=0):
    """The 32-bit digits after the first skip_bits fraction bits of value_fixed / 2^bits."""
    frac = value_fixed & ((1 << bits) - 1)
    out = []
    shift = bits - skip_bits
    for _ in range(count):
        shift -= 32
        out.append((frac >> shift) & 0xFFFFFFFF)
    return out


def sin_fixed(angle, bits):
    """sin(angle / 2^bits) * 2^bits for 0 <= angle <= 2 * 2^bits (Taylor series)."""
    total, term, k = 0, angle, 1
    while term:
        total += term if k % 4 == 1 else -term
        term = term * angle // (1 << bits) * angle // (1 << bits) // ((k + 1) * (k + 2))
        k += 2
    return total


def iroot(value, n):
    """floor(value ** (1/n)) for a positive integer value."""
    x = 1 << ((value.bit_length() + n - 1) // n)
    while True:
        y = ((n - 1) * x + value // x ** (n - 1)) // n
        if y >= x:
            break
        x = y
    while x ** n > value:
        x -= 1
    while (x + 1) ** n <= value:
        x += 1
    return x


def log_fixed(ratio, bits):
    """log(ratio) * 2^bits for a positive Fraction ratio near 1 (atanh series)."""
    z = Fraction(ratio - 1, ratio + 1)
    sign, z = (-1, -z) if z < 0 else (1, z)
    scale = 1 << (bits + 16)
    zf = z.numerator * scale // z.denominator
    z2 = Fraction(z * z)
    total, term, k = 0, zf, 0
    while term:
        total += term // (2 * k + 1)
        term = term * z2.numerator // z2.denominator
        k += 1
    return sign * ((2 * total) >> 16)


def double_double(fixed, bits):
    """The (hi, lo) pair of doubles nearest to fixed / 2^bits."""
    value = Fraction(fixed, 1 << bits)
    hi = float(value)
    lo = float(value - Fraction(hi))
    return hi, lo


def hexd(x):
    return float.hex(x) if x != 0 else "0.0"


COLUMN_LIMIT = 120  # .clang-format's


def emit_list(tokens):
    """The items of a braced list in columns, as many as fit in a line, each
    column as wide as its widest item (clang-format's layout)."""
    items = [t + "," for t in tokens]
    for columns in range(len(items), 0, -1):
        widths = [max(len(items[i]) for i in range(c, len(items), columns)) for c in range(columns)]
        if 4 + sum(w + 1 for w in widths) - 1 <= COLUMN_LIMIT:
            break
    for i in range(0, len(items), columns):
        row = items[i:i + columns]
        print("    " + " ".join(item.ljust(widths[c]) for c, item in enumerate(row[:-1])) +
              (" " if len(row) > 1 else "") + row[-1])


def emit_digits(name, values, comment):
    print(f"// {comment}")
    print(f"const uint32_t {name}[{len(values)}] = {{")
    emit_list([f"0x{v:08X}" for v in values])
    print("};\n")


def emit_whole_doubles(name, values, comment):
    print(f"// {comment}")
    print(f"const double {name}[{len(values)}] = {{")
    emit_list([f"{v}.0" for v in values])
    print("};\n")


def emit_pairs(name, pairs, comment):
    print(f"// {comment}")
    print(f"const DoubleDouble {name}[{len(pairs)}] = {{")
    for hi, lo in pairs:
        print(f"    {{{hexd(hi)}, {hexd(lo)}}},")
    print("};\n")


def main():
    bits = PRECISION
    print("// Written by math/generate_tables.py from exact integer arithmetic; do not edit.")
    print('#include "tables.h"\n')
    print("namespace crmath::detail {\n")

    two_over_pi = (2 << (2 * bits)) // PI  # 2/pi * 2^bits
    emit_digits("kTwoOverPiDigits", digits32(two_over_pi, bits, kTwoOverPiCount),
                "2/pi = 0.d[0] d[1] ... in base 2^32.")
    # pi/2 = 0.d... * 2^1: the digits of pi/4.
    emit_digits("kHalfPiDigits", digits32(PI >> 2, bits, kConstantCount),
                "pi/2 = 0.d[0] d[1] ... * 2^1 in base 2^32 (the digits of pi/4).")
    emit_digits("kLn2Digits", digits32(LN2, bits, kConstantCount), "ln 2 = 0.d[0] d[1] ... in base 2^32.")
    # 1/(2 pi) in base 2^24, each digit a double; two zero digits first.
    turn = (1 << (2 * bits)) // (2 * PI)
    turn_digits = [(turn >> (bits - 24 * (j + 1))) & 0xFFFFFF for j in range(kTurnDigitCount - 2)]
    emit_whole_doubles("kTurnDigits", [0, 0] + turn_digits,
                 "1/(2 pi) = 0.D[2] D[3] ... in base 2^24 (D[0] = D[1] = 0).")

    fbits = 300
    pi_f = PI >> (bits - fbits)
    emit_pairs("kSinOfSteps", [double_double(sin_fixed(j * pi_f // 512, fbits), fbits) for j in range(257)],
               "sin(j pi / 512) for j = 0 ... 256, as pairs: the sines of the reduction steps.")
    emit_pairs("kTwoToSixtyFourths", [double_double(iroot(1 << (j + 64 * fbits), 64), fbits) for j in range(64)],
               "2^(j / 64) for j = 0 ... 63, as pairs.")

    inverses, logs = [], []
    for i in range(-kLogFirst, kLogLast + 1):
        c = Fraction(1) if i == 0 else Fraction(128, 128 + i)
        # Rounded to a multiple of 2^(e - 19), e one above c's exponent (19
        # significant bits, at most 20), so that a 33-bit part of the
        # argument times c is exact in a double.
        e = c.numerator.bit_length() - c.denominator.bit_length()
        scale = Fraction(2) ** (19 - e)
        ci = Fraction(round(c * scale)) / scale
        assert ci.numerator.bit_length() <= 20 or ci == 1
        inverses.append(float(ci))
        logs.append(double_double(-log_fixed(ci, fbits), fbits))
    print(f"// c_i ~ 1/(1 + i/128) in 19 significant bits, for i = -{kLogFirst} ... {kLogLast}.")
    print(f"const double kLogInverses[{len(inverses)}] = {{")
    emit_list([hexd(v) for v in inverses])
    print("};\n")
    emit_pairs("kLogOfInverses", logs, "-log(c_i), as pairs.")
    print("} // namespace crmath::detail")


kTwoOverPiCount = 160
kConstantCount = 72
kTurnDigitCount = 52
kLogFirst = 38
kLogLast = 54

def check(path):
    """Exit status 1 unless the file at path is what main() writes."""
    import contextlib
    import difflib
    import io
    written = io.StringIO()
    with contextlib.redirect_stdout(written):
        main()
    with open(path) as file:
        committed = file.read()
    if committed == written.getvalue():
        return 0
    sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), written.getvalue().splitlines(True),
                                               path, "generate_tables.py", n=1))
    print(f"{path} is not what math/generate_tables.py writes")
    return 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    main()
