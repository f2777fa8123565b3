#!/usr/bin/env python3
"""Writes a realistic full patent document of about the asked size to stdout.

Every field of the root record and of the records below it is filled from
the record tables, so the document exercises every reader: claims,
citations, full-text blocks with lists, tables and formulas, legal events,
parties and the rest. The root's lists grow until the text reaches the size.

Usage: document_generator.py [--bytes N] [--tables DIR]
"""
import argparse
import itertools
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gen"))
from generate_records import parse, split_type  # noqa: E402

WORDS = ("a fastening device comprising a spring element arranged between a first panel and a second panel "
         "wherein the spring element is held in a recess of the housing and presses the panels together").split()


class Generator:
    def __init__(self, tables, root_items):
        enums, records, tagged = parse(tables)
        self.enums = {e["name"]: [w for _, w in e["values"]] for e in enums}
        self.records = {r["name"]: r for r in records}
        self.tagged = {t["name"]: t["alternatives"] for t in tagged}
        self.root_items = root_items
        self.counter = itertools.count()
        self.turns = {}

    def turn(self, name, n):
        i = self.turns.get(name, 0)
        self.turns[name] = i + 1
        return i % n

    def sentence(self, length):
        start = next(self.counter) % len(WORDS)
        return " ".join(WORDS[(start + i) % len(WORDS)] for i in range(length))

    def scalar(self, key, t):
        n = next(self.counter)
        if t == "string":
            if key in ("text", "abstract", "description", "title", "name"):
                return self.sentence(12 if key == "text" else 5)
            return f"{key.upper()[:2]}{n}"
        if t == "bool":
            return n % 2 == 0
        if t == "u8":
            return n % 5
        if t in ("u32", "i64"):
            return n % 100000
        if t == "f64":
            return n / 4
        if t == "lenient":
            return 300 + n % 50
        if t == "IsoDate":
            return f"20{10 + n % 14}-0{1 + n % 9}-1{n % 9}"
        if t == "PartialIsoDate":
            return f"20{10 + n % 14}-0{1 + n % 9}"
        if t == "LanguageCode":
            return ("en", "de", "fr")[n % 3]
        return None

    def value(self, key, t, depth):
        wrapper, inner = split_type(t)
        if wrapper == "list":
            count = self.root_items if depth == 0 else 2 if depth <= 2 else 1 if depth <= 4 else 0
            return [self.value(key, inner, depth + 1) for _ in range(count)]
        if wrapper == "map":
            return {"en": self.value(key, inner, depth + 1)} if depth <= 4 else {}
        if wrapper == "box":
            return self.record(inner, depth + 1) if depth <= 5 else None
        if inner in self.enums:
            words = self.enums[inner]
            return words[self.turn(inner, len(words))]
        if inner in self.records:
            return self.record(inner, depth + 1)
        if inner in self.tagged:
            alternatives = self.tagged[inner]
            # A turn per depth, so that the children of one kind of parent still
            # take every alternative in turn.
            tag, record = alternatives[self.turn((inner, depth), len(alternatives))]
            # Deep in the tree only plain text, so the nesting stays bounded.
            if depth > 5 and inner == "Node":
                tag, record = alternatives[0]
            out = {"type": tag}
            out.update(self.record(record, depth))
            return out
        return self.scalar(key, inner)

    def record(self, name, depth):
        out = {}
        for field in self.records[name]["fields"]:
            if field["presence"] != "required" and depth > 6:
                continue
            out[field["key"]] = self.value(field["key"], field["type"], depth)
        return out


def document(tables, items):
    g = Generator(tables, items)
    return json.dumps(g.record("PatentDocument", 0), ensure_ascii=False, separators=(",", ":"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bytes", type=int, default=4_000_000)
    ap.add_argument("--tables", default=os.path.join(HERE, "..", "records"))
    a = ap.parse_args()
    tables = [os.path.join(a.tables, t) for t in ("model.tbl", "full_text.tbl", "document_root.tbl")]
    one, two = len(document(tables, 1).encode()), len(document(tables, 2).encode())
    items = max(1, -(-(a.bytes - one) // max(1, two - one)) + 1)
    sys.stdout.write(document(tables, items))


if __name__ == "__main__":
    main()
