"""The trainer's resampling against the fixture the front end's test reads too: /usr/bin/python3 -m unittest
discover tools/glyph-cnn"""
import json
import os
import unittest

import numpy as np

from resample import glyph_input

FIXTURE = os.path.join(os.path.dirname(__file__), "..", "..", "frontend", "src", "recogniser", "fixtures", "glyph-input.json")


class ResampleTest(unittest.TestCase):
    def test_matches_the_shared_fixture(self):
        with open(FIXTURE) as f:
            cases = json.load(f)
        for case in cases:
            ink = np.array([c == "1" for c in case["bits"]]).reshape(case["height"], case["width"])
            got = glyph_input(ink).reshape(-1)
            self.assertLess(float(np.abs(got - np.array(case["input"])).max()), 1e-6, (case["width"], case["height"]))

    def test_ink_is_conserved_and_capped(self):
        rng = np.random.default_rng(3)
        for shape in [(5, 5), (33, 12), (8, 90)]:
            ink = rng.random(shape) < 0.5
            ink[0, :] = ink[-1, :] = True
            ink[:, 0] = ink[:, -1] = True
            got = glyph_input(ink)
            self.assertLessEqual(got.max(), 1.0)
            scale = 20 / max(shape)
            self.assertAlmostEqual(got.sum(), ink.sum() * scale * scale, places=9)


if __name__ == "__main__":
    unittest.main()
