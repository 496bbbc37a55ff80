#!/usr/bin/env python3
"""Derives every error bound of math/ anew with Sollya and compares it with
the value the source states. Run from the repository root:

    python3 math/bounds/check_bounds.py [SCRIPT.sollya...]

Each script in math/bounds/ runs after common.sollya and after the named
double constants of math/*.h and math/*.cpp (`constexpr double kName =
value;`), so it works with the source's own coefficients. It prints
`bound NAME L` for each bound it derives (2^L, rounded up) and `check WHAT
ok` for each fact the derivation rests on. The source marks each stated
bound with a comment starting `bound:` on its declaration. Exit status 1
unless every marked bound is derived, every derived bound is at most the
source's value, and every check holds.
"""
import glob
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MATH = os.path.dirname(HERE)
DECLARATION = re.compile(r"constexpr double (k\w+) = ([-+0-9a-fA-Fxp.]+);(\s*// bound:)?")
TABLE = re.compile(r"const double (k\w+)\[\d+\] = \{([^}]*)\};")
INTEGERS = re.compile(r"constexpr int ((?:k\w+ = \d+(?:, )?)+);")
DIGITS = re.compile(r"const uint32_t (k\w+)\[\d+\] = \{([^}]*)\};")
PAIRS = re.compile(r"const DoubleDouble (k\w+)\[\d+\] = \{(.*?)\n\};", re.S)
PAIR = re.compile(r"\{([^,{}]+), ([^,{}]+)\}")


def source_constants():
    """Every named constant and table of math/ (doubles, integers, 32-bit
    digits, pairs of doubles as kNameHi and kNameLo), and which constants are
    stated bounds."""
    values, bounds = {}, {}
    for path in sorted(glob.glob(os.path.join(MATH, "*.h")) + glob.glob(os.path.join(MATH, "*.cpp"))):
        with open(path, encoding="utf-8") as file:
            text = file.read()
            for match in INTEGERS.finditer(text):
                for item in match.group(1).split(", "):
                    name, number = item.split(" = ")
                    values[name] = int(number)
            for match in DIGITS.finditer(text):
                values[match.group(1)] = [int(t, 16) for t in match.group(2).replace(",", " ").split()]
            for match in PAIRS.finditer(text):  # kNameHi and kNameLo
                pairs = PAIR.findall(match.group(2))
                values[match.group(1) + "Hi"] = [float.fromhex(hi) for hi, _ in pairs]
                values[match.group(1) + "Lo"] = [float.fromhex(lo) for _, lo in pairs]
            for match in TABLE.finditer(text):
                items = [t.strip() for t in match.group(2).split(",") if t.strip()]
                values[match.group(1)] = [float.fromhex(t) if "x" in t else float(t) for t in items]
            for match in DECLARATION.finditer(text):
                name, text, marked = match.groups()
                value = float.fromhex(text) if "x" in text else float(text)
                if name in values and values[name] != value:
                    sys.exit(f"check_bounds: {name} has two values in math/")
                values[name] = value
                if marked:
                    bounds[name] = (value, os.path.relpath(path, os.path.dirname(MATH)))
    return values, bounds


def run(script, values):
    """The lines a script prints, after common.sollya and the constants."""
    with open(os.path.join(HERE, "common.sollya"), encoding="utf-8") as file:
        program = file.read()
    for name, value in sorted(values.items()):
        if isinstance(value, int):
            program += f"{name} = {value};\n"
        elif isinstance(value, list):
            items = (str(v) if isinstance(v, int) else v.hex() for v in value)
            program += f"{name} = [| {', '.join(items)} |];\n"
        else:
            program += f"{name} = {value.hex()};\n"
    with open(script, encoding="utf-8") as file:
        program += file.read()
    program += "\nquit;\n"
    with tempfile.NamedTemporaryFile("w", suffix=".sollya", delete=False) as file:
        file.write(program)
    try:
        done = subprocess.run(["sollya", "--warnonstderr", file.name], capture_output=True, text=True, timeout=300)
    finally:
        os.unlink(file.name)
    return done.returncode, done.stdout.splitlines(), done.stderr.strip()


def main(scripts):
    values, bounds = source_constants()
    derived, failures, checks = {}, 0, 0
    for script in scripts:
        name = os.path.basename(script)
        status, lines, errors = run(script, values)
        if status != 0 or errors:
            print(f"{name}: sollya failed ({status}): {errors}")
            failures += 1
        for line in lines:
            fields = line.split()
            if fields[:1] == ["bound"] and len(fields) == 3 and re.fullmatch(r"-?[0-9.]+", fields[2]):
                derived[fields[1]] = (float(fields[2]), name)
            elif fields[:1] == ["check"] and fields[-1] in ("ok", "FAIL"):
                checks += 1
                if fields[-1] != "ok":
                    print(f"{name}: FAILED {' '.join(fields[1:-1])}")
                    failures += 1
            elif line.strip():
                print(f"{name}: unexpected output: {line}")
                failures += 1
    print(f"{'bound':28} {'derived':>9} {'stated':>7}  where")
    for bound in sorted(set(derived) | set(bounds)):
        if bound not in bounds:
            print(f"{bound:28} derived by {derived[bound][1]} but not marked as a bound in math/")
            failures += 1
            continue
        stated, path = bounds[bound]
        if bound not in derived:
            if len(scripts) == len(all_scripts()):
                print(f"{bound:28} stated in {path} but derived by no script")
                failures += 1
            continue
        exponent, script = derived[bound]
        stated_exponent = math.log2(stated)
        verdict = "ok" if exponent <= stated_exponent else "EXCEEDS"
        if stated >= 1:  # a count of units
            shown = f"{2 ** exponent:<9.4g} {stated:<7g}"
        else:
            shown = f"2^{exponent:<7.2f} 2^{stated_exponent:<5.1f}"
        print(f"{bound:28} {shown} {path}, {script} {verdict}")
        failures += verdict != "ok"
    print(f"{checks} facts checked, {len(derived)} bounds derived by {len(scripts)} scripts; "
          f"{failures or 'no'} failures")
    return 1 if failures else 0


def all_scripts():
    return sorted(p for p in glob.glob(os.path.join(HERE, "*.sollya")) if not p.endswith("common.sollya"))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or all_scripts()))
