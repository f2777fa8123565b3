#!/usr/bin/env python3
"""The record generator refuses tables it cannot turn into readers: the
build must stop at the table's own line instead of dropping records."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "generate_records.py")

BASE = """enum Colour
  red     "red"
  dark_b  "dark blue"

record Party text
  name  string  required
"""


def run(table, *extra):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.tbl")
        with open(path, "w", encoding="utf-8") as f:
            f.write(table)
        args = [sys.executable, GENERATOR, *extra, path, os.path.join(d, "r.h"), os.path.join(d, "r.cc")]
        done = subprocess.run(args, capture_output=True, text=True)
        header = ""
        if done.returncode == 0:
            with open(os.path.join(d, "r.h"), encoding="utf-8") as f:
                header = f.read()
        return done.returncode, done.stderr.replace(path, "t.tbl"), header


class Refusals(unittest.TestCase):
    def test_unknown_names_stop_with_file_line_and_name(self):
        cases = [
            ("record Holder text\n  parties  list<Partyy>  defaulted\n",
             "t.tbl:9: unknown type 'Partyy' for Holder.parties"),
            ("record Holder text\n  party  box<Pary>  optional\n", "t.tbl:9: unknown type 'Pary' for Holder.party"),
            ("record Holder text\n  n  u64  required\n", "t.tbl:9: unknown type 'u64' for Holder.n"),
            ("record Holder text\n  m  lst<Party>  required\n", "t.tbl:9: unknown type 'lst<Party>' for Holder.m"),
            ("tagged Node\n  party  Party\n  other  Other\n", "t.tbl:10: unknown record 'Other' for Node tag 'other'"),
        ]
        for extra, message in cases:
            with self.subTest(extra):
                rc, err, _ = run(BASE + "\n" + extra)
                self.assertEqual(rc, 1)
                self.assertIn(message, err)

    def test_defaults_in_table_notation(self):
        table = BASE + """
record Holder text
  flag    bool    defaulted = true
  count   u32     defaulted = 7
  ratio   f64     defaulted = 2.5
  label   string  defaulted = "a \\"b\\""
  colour  Colour  defaulted = "dark blue"
"""
        rc, err, header = run(table)
        self.assertEqual(rc, 0, err)
        for decl in ["bool flag = true;", "std::uint32_t count = 7;", "double ratio = 2.5;",
                     'std::string label = "a \\"b\\"";', "Colour colour = Colour{Colour::dark_b};"]:
            self.assertIn(decl, header)
        refused = [
            ("flag    bool    defaulted = 1", "t.tbl:9: default '1' does not fit the type bool"),
            ("count   u8      defaulted = 256", "t.tbl:9: default '256' does not fit the type u8"),
            ("count   u32     defaulted = std::uint32_t{3}", "does not fit the type u32"),
            ("label   string  defaulted = std::string()", "does not fit the type string"),
            ("colour  Colour  defaulted = \"green\"", "t.tbl:9: 'green' is not a word of Colour"),
        ]
        for line, message in refused:
            with self.subTest(line):
                rc, err, _ = run(BASE + "\nrecord Holder text\n  " + line + "\n")
                self.assertEqual(rc, 1)
                self.assertIn(message, err)

    def test_rare_members_go_to_one_block(self):
        table = BASE + """
record Holder text
  name   string  required
  note   string  optional-default  rare
  tags   list<string>  defaulted  rare
  count  u32     defaulted  rare = 7
"""
        rc, err, header = run(table)
        self.assertEqual(rc, 0, err)
        block = header[header.index("struct Rare {"):header.index("RareMembers<Rare> rare;")]
        for decl in ["std::optional<std::string> note;", "std::vector<std::string> tags;", "std::uint32_t count = 7;"]:
            self.assertIn(decl, block)
        self.assertNotIn("name", block)
        self.assertIn("read_rare_optional(source, rare, &Rare::note)", header)
        self.assertIn("read_value(source, rare.mut().tags)", header)
        rc, err, _ = run(BASE + "\nrecord Holder text\n  name  string  required  rare\n")
        self.assertEqual(rc, 1)
        self.assertIn("t.tbl:9: a required member cannot be rare", err)

    def test_imported_names_are_known(self):
        with tempfile.TemporaryDirectory() as d:
            model = os.path.join(d, "model.tbl")
            with open(model, "w", encoding="utf-8") as f:
                f.write(BASE)
            rc, err, _ = run("record Holder text\n  parties  list<Party>  defaulted\n"
                             "  colour  Colour  defaulted = \"red\"\n", "--import", f"{model}=model.h")
            self.assertEqual(rc, 0, err)


if __name__ == "__main__":
    unittest.main()
