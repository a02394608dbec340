"""No core area's library uses a symbol that only an area above it defines.

The build's include check cannot see a function declared in a lower area's
header and defined in a higher one; the archives can. Arguments: the nm
program, then one "<area>=<archive>=<areas below, comma-separated>" per area.
"""
import subprocess
import sys


def symbols(nm, archive, *flags):
    out = subprocess.run([nm, "--format=posix", *flags, archive], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # "name type [value size]"; archive member headers end with ":".
        if len(parts) >= 2 and not parts[0].endswith(":"):
            names.add((parts[0], parts[1]))
    return names


def main():
    nm, specs = sys.argv[1], sys.argv[2:]
    areas = {}
    for spec in specs:
        area, archive, below = spec.split("=")
        defined = {n for n, t in symbols(nm, archive, "--defined-only", "-g") if t not in "Uw"}
        # Weak and inline definitions may live in every area that uses them.
        strong = {n for n, t in symbols(nm, archive, "--defined-only", "-g") if t in "TDBR"}
        undefined = {n for n, t in symbols(nm, archive, "-u")}
        areas[area] = (defined, strong, undefined - defined, set(filter(None, below.split(","))))
    problems = []
    for area, (_, _, undefined, below) in areas.items():
        for other, (_, strong, _, _) in areas.items():
            if other == area or other in below:
                continue
            used = sorted(undefined & strong)
            if used:
                problems.append(f"core/{area} uses what only core/{other} defines: "
                                + ", ".join(used[:5]) + (" ..." if len(used) > 5 else ""))
    if problems:
        print("\n".join(problems))
        print("Move each definition to the area that declares it.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
