#!/usr/bin/env python3
"""Where a build's time went, from the .ninja_log of a build folder.

    tools/build-times.py BUILD_DIR [--top N]

Prints the steps' wall seconds added up per target (the CMake target whose
CMakeFiles/<target>.dir the output lies in; outputs outside one count under
their own name), then the costliest single steps. A step that ran more than
once counts as its last run, so the figures describe the last build. Wall
seconds of a step are its compiler's processor seconds only on an idle
machine: read them for the ranking, and measure a build's processor seconds
with `/usr/bin/time` around ninja (CCACHE_DISABLE=1 in a fresh build folder,
the same -j) for a before and after.
"""
import argparse
import collections
import pathlib
import re
import sys


def last_runs(log_path):
    """{output: milliseconds} of the last run of each step in the log; a step with several outputs (one
    compiler or generator run) is listed once, under the first of them."""
    runs = {}
    with open(log_path, encoding="utf-8") as log:
        header = log.readline()
        if not header.startswith("# ninja log v"):
            sys.exit(f"build-times: {log_path} is not a ninja log")
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 5:
                continue
            start, end, _mtime, output, command = fields[:5]
            # A later entry for the same output is a rebuild of it.
            runs[output] = (int(start), int(end), command)
    steps = {}
    for output, (start, end, command) in runs.items():
        steps.setdefault((start, end, command), output)
    return {output: end - start for (start, end, _), output in steps.items()}


def by_target(runs):
    totals = collections.Counter()
    for output, ms in runs.items():
        match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
        totals[match.group(1) if match else output] += ms
    return totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("--top", type=int, default=30, help="how many targets and steps to list (30)")
    args = parser.parse_args()
    runs = last_runs(args.build_dir / ".ninja_log")
    total = sum(runs.values())
    print(f"{len(runs)} steps, {total / 1000:.0f} s of step wall time")
    print("\nper target:")
    for target, ms in by_target(runs).most_common(args.top):
        print(f"{ms / 1000:9.1f} s {100 * ms / total:5.1f} %  {target}")
    print("\ncostliest steps:")
    for output, ms in sorted(runs.items(), key=lambda item: -item[1])[: args.top]:
        print(f"{ms / 1000:9.1f} s  {output}")


if __name__ == "__main__":
    main()
