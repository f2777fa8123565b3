#!/usr/bin/env python3
"""tools/build-times.py adds a build's steps up per target from a made-up .ninja_log: a step with several
outputs counts once, a rebuilt output counts as its last run, and a log of another kind is refused."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "build-times.py")

# start, end (ms), mtime, output, command hash
LOG = """# ninja log v5
0\t9000\t1\tsrc/store/CMakeFiles/zentrova_store.dir/Unity/unity_0_cxx.cxx.o\taa
0\t2000\t1\tsrc/store/CMakeFiles/zentrova_store.dir/Unity/unity_1_cxx.cxx.o\tbb
100\t4100\t1\tlibs/pdm/generated/records.h\tcc
100\t4100\t1\tlibs/pdm/generated/records.cc\tcc
0\t7000\t1\tsrc/base/CMakeFiles/base_test.dir/Unity/unity_0_cxx.cxx.o\tdd
20000\t21000\t2\tsrc/base/CMakeFiles/base_test.dir/Unity/unity_0_cxx.cxx.o\tdd
"""


def run(log_text, *extra):
    with tempfile.TemporaryDirectory() as build:
        with open(os.path.join(build, ".ninja_log"), "w", encoding="utf-8") as f:
            f.write(log_text)
        return subprocess.run([sys.executable, SCRIPT, build, *extra], capture_output=True, text=True)


def per_target(out):
    """{target: seconds} from the per-target section."""
    section = out.split("per target:\n")[1].split("\n\n")[0]
    rows = {}
    for line in section.splitlines():
        seconds, _s, _share, _pct, target = line.split()
        rows[target] = float(seconds)
    return rows


class BuildTimes(unittest.TestCase):
    def test_sums_per_target_counting_each_step_once_at_its_last_run(self):
        done = run(LOG)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(per_target(done.stdout), {
            "zentrova_store": 11.0,                  # two batches
            "libs/pdm/generated/records.h": 4.0,    # one generator run with two outputs
            "base_test": 1.0,                        # rebuilt: the last run, not both
        })
        self.assertTrue(done.stdout.startswith("4 steps, 16 s"), done.stdout)

    def test_lists_the_costliest_steps_first_and_as_many_as_asked(self):
        done = run(LOG, "--top", "2")
        steps = done.stdout.split("costliest steps:\n")[1].splitlines()
        self.assertEqual([line.split()[-1] for line in steps],
                         ["src/store/CMakeFiles/zentrova_store.dir/Unity/unity_0_cxx.cxx.o",
                          "libs/pdm/generated/records.h"])

    def test_refuses_a_file_that_is_no_ninja_log(self):
        done = run("start end output\n1 2 x\n")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("is not a ninja log", done.stderr)


if __name__ == "__main__":
    unittest.main()
