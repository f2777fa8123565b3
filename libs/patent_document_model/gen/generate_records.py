#!/usr/bin/env python3
"""Generates the model's enumerations and records from a declarative table.

Usage: generate_records.py TABLE OUT_HEADER OUT_SOURCE [--namespace NS] [--include PATH]

The table format is described in the library's README.md. Every record gets
its key list, presences and a key matcher; records whose fields all have a
type also get a struct with a read_field switch that the generic readers of
read.h drive.
"""
import argparse
import re
import sys

SCALARS = {
    "string": "std::string",
    "bool": "bool",
    "u8": "std::uint8_t",
    "u32": "std::uint32_t",
    "i64": "std::int64_t",
    "f64": "double",
    "lenient": "LenientNumber",
    "IsoDate": "IsoDate",
    "PartialIsoDate": "PartialIsoDate",
    "LanguageCode": "LanguageCode",
}
PRESENCES = {"required", "optional", "defaulted", "optional-default"}
CPP_KEYWORDS = {"class", "default", "operator", "new", "delete", "register", "template", "union", "inline",
                "namespace", "private", "public", "this", "switch", "case", "char", "int", "long", "short",
                "signed", "unsigned", "double", "float", "bool", "void", "auto", "const", "static", "struct",
                "enum", "return", "if", "else", "for", "while", "do", "break", "continue", "goto", "sizeof",
                "typedef", "friend", "virtual", "explicit", "export", "extern", "mutable", "volatile", "and",
                "or", "not", "xor", "try", "catch", "throw", "true", "false"}


class TableError(Exception):
    pass


def member_name(key):
    name = re.sub(r"[^A-Za-z0-9_]", "_", key)
    if name in CPP_KEYWORDS or name[0].isdigit():
        name += "_"
    return name


def parse(paths):
    enums, records, tagged = [], [], []
    for path in paths:
        parse_one(path, enums, records, tagged)
    names = [d["name"] for d in enums + records + tagged]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        raise TableError(f"declared twice: {', '.join(sorted(dup))}")
    for r in records:
        keys = [f["key"] for f in r["fields"]]
        if len(set(keys)) != len(keys):
            raise TableError(f"{r['where']}: a key is declared twice in {r['name']}")
    return enums, records, tagged


def declared_names(enums, records, tagged):
    return {d["name"] for d in enums + records + tagged}


def check_names(enums, records, tagged, imported_names):
    """Every type a field or an alternative names must be declared somewhere:
    a typo would otherwise leave the record, and all that hold it, without a
    reader and without a word."""
    known = declared_names(enums, records, tagged) | set(imported_names) | set(SCALARS)
    for r in records:
        for f in r["fields"]:
            if f["type"] == "?":
                continue
            name = base_names(f["type"])
            if name not in known:
                raise TableError(f"{f['where']}: unknown type {name!r} for {r['name']}.{f['key']}")
    for t in tagged:
        for (tag, rec), where in zip(t["alternatives"], t["alternative_lines"]):
            if rec not in {r["name"] for r in records} | set(imported_names):
                raise TableError(f"{where}: unknown record {rec!r} for {t['name']} tag {tag!r}")


def default_initialiser(f, enums_by_name):
    """The C++ initialiser of a default written in the table's notation: true
    or false, a decimal number, a "text", or an enumeration's "word"."""
    text, typ = f["default"].strip(), f["type"]
    if typ == "bool" and text in ("true", "false"):
        return text
    if typ in ("u8", "u32", "i64") and re.fullmatch(r"-?(0|[1-9][0-9]*)", text):
        value = int(text)
        lo, hi = {"u8": (0, 255), "u32": (0, 4294967295), "i64": (-2**63, 2**63 - 1)}[typ]
        if lo <= value <= hi:
            return text
    if typ == "f64" and re.fullmatch(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?", text):
        return repr(float(text))
    if typ == "string" and re.fullmatch(r'"(?:[^"\\]|\\.)*"', text):
        return text
    if typ in enums_by_name and re.fullmatch(r'"[^"]*"', text):
        word = text[1:-1]
        for ident, w in enums_by_name[typ]["values"]:
            if w == word:
                return f"{typ}{{{typ}::{ident}}}"
        raise TableError(f"{f['where']}: {word!r} is not a word of {typ}")
    raise TableError(f"{f['where']}: default {text!r} does not fit the type {typ}")


def parse_one(path, enums, records, tagged):
    current = None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            where = f"{path}:{lineno}"
            if not line[0].isspace():
                words = line.split()
                if words[0] == "enum":
                    current = {"kind": "enum", "name": words[1], "flags": set(words[2:]), "values": [], "where": where}
                    enums.append(current)
                elif words[0] == "tagged":
                    current = {"kind": "tagged", "name": words[1], "alternatives": [], "where": where}
                    tagged.append(current)
                elif words[0] == "record":
                    current = {"kind": "record", "name": words[1], "source": words[2] if len(words) > 2 else "text",
                               "fields": [], "where": where}
                    records.append(current)
                else:
                    raise TableError(f"{where}: expected 'enum', 'record' or 'tagged'")
                continue
            if current is None:
                raise TableError(f"{where}: field outside a declaration")
            if current["kind"] == "tagged":
                m = re.fullmatch(r"\s+(\S+)\s+([A-Za-z_][A-Za-z0-9_]*)\s*", line)
                if not m:
                    raise TableError(f"{where}: expected: tag Record")
                current["alternatives"].append((m.group(1), m.group(2)))
                current.setdefault("alternative_lines", []).append(where)
                continue
            if current["kind"] == "enum":
                m = re.fullmatch(r"\s+([A-Za-z_][A-Za-z0-9_]*)\s+\"([^\"]*)\"\s*", line)
                if not m:
                    raise TableError(f"{where}: expected: identifier \"word\"")
                current["values"].append((m.group(1), m.group(2)))
            else:
                m = re.fullmatch(r"\s+(\S+)\s+(\S+)(?:\s+(\S+))?(?:\s+(rare))?(?:\s*=\s*(.+?))?\s*", line)
                if not m:
                    raise TableError(f"{where}: expected: key type presence [rare] [= default]")
                key, typ, presence, rare, default = m.groups()
                if typ != "?" and presence not in PRESENCES:
                    raise TableError(f"{where}: unknown presence {presence!r}")
                if rare and presence == "required":
                    raise TableError(f"{where}: a required member cannot be rare")
                current["fields"].append({"key": key, "type": typ, "presence": presence, "default": default,
                                          "rare": bool(rare), "where": where})


def split_type(t):
    m = re.fullmatch(r"(list|map|box)<(.+)>", t)
    if m:
        return m.group(1), m.group(2)
    return None, t


def cpp_type(t, known):
    wrap, inner = split_type(t)
    if wrap:
        inner_cpp = cpp_type(inner, known)
        return {"list": f"std::vector<{inner_cpp}>", "map": f"std::map<std::string, {inner_cpp}>",
                "box": f"std::unique_ptr<{inner_cpp}>"}[wrap]
    if t in SCALARS:
        return SCALARS[t]
    if t in known:
        return t
    raise TableError(f"unknown type {t!r}")


def field_decl(f, known, enums_by_name):
    base = cpp_type(f["type"], known)
    wrap, _ = split_type(f["type"])
    if f["presence"] in ("optional", "optional-default") and wrap != "box":
        base = f"std::optional<{base}>"
    elif f["type"] == "lenient":
        raise TableError(f"{f['where']}: a lenient number is optional")
    if wrap == "box" and f["presence"] not in ("optional", "optional-default"):
        raise TableError(f"{f['where']}: a record held by pointer is optional")
    if f["default"]:
        init = f" = {default_initialiser(f, enums_by_name)}"
    elif wrap or base.startswith("std::optional<") or f["type"] in known or f["type"] == "string":
        # Class members construct themselves; a braced initialiser here would
        # need the element type complete where the member is declared.
        init = ""
    else:
        init = "{}"
    return f"{base} {member_name(f['key'])}{init};"


def deps_of(record, known):
    """Records this one holds: (directly held, held through a container)."""
    direct, soft = set(), set()
    for f in record["fields"]:
        wrap, inner = split_type(f["type"])
        while True:
            w2, i2 = split_type(inner)
            if not w2:
                break
            inner = i2
        if inner in known:
            (soft if wrap else direct).add(inner)
    return direct, soft


def tagged_struct(t):
    n, alts = t["name"], t["alternatives"]
    h = [f"// Tagged by \"type\"; the variant's index is the tag's position.", f"struct {n} {{"]
    h.append("  enum Tag : std::uint8_t {")
    for tag, _ in alts:
        h.append(f"    {member_name(tag)},")
    h.append("  };")
    h.append(f"  static constexpr std::string_view kName = \"{n}\";")
    h.append(f"  static constexpr std::string_view kExpected = \"internally tagged enum {n}\";")
    tags = ", ".join(f'"{tag}"' for tag, _ in alts)
    h.append(f"  static constexpr std::array<std::string_view, {len(alts)}> kTags{{{tags}}};")
    h.append("  static int tag_from_name(std::string_view key) noexcept;")
    h.append(f"  std::variant<{', '.join(rec for _, rec in alts)}> value;")
    h.append("  Tag tag() const noexcept { return static_cast<Tag>(value.index()); }")
    h.append("  // Builds the alternative of `tag` in `out` with `read(record&)`.")
    h.append("  template <class Read>")
    h.append(f"  static bool build(int tag, {n}& out, Read&& read) {{")
    h.append("    switch (tag) {")
    for i, _ in enumerate(alts):
        h.append(f"      case {i}: return read(out.value.template emplace<{i}>());")
    h.append("      default: return false;")
    h.append("    }")
    h.append("  }")
    h.append("};")
    h.append("")
    return h


def c_char(byte):
    c = chr(byte)
    return f"'{c}'" if c.isascii() and (c.isalnum() or c in "_-") else str(byte)


def pick_by_byte(candidates, indent, used=()):
    """Keys of one length: a switch on the byte that tells most of them apart,
    nested until one candidate is left, then a single whole-key compare."""
    if len(candidates) == 1:
        # The length is known here: a compare of fixed size is inlined.
        i, k = candidates[0]
        return [f"{indent}return std::memcmp(key.data(), \"{k}\", {len(k.encode())}) == 0 ? {i} : -1;"]
    raw = [(i, k, k.encode()) for i, k in candidates]
    positions = [p for p in range(len(raw[0][2])) if p not in used]
    best = max(positions, key=lambda p: (len({b[p] for _, _, b in raw}), -p))
    groups = {}
    for i, k, b in raw:
        groups.setdefault(b[best], []).append((i, k))
    out = [f"{indent}switch (static_cast<unsigned char>(key[{best}])) {{"]
    for byte in sorted(groups):
        out.append(f"{indent}  case {c_char(byte)}:")
        out += pick_by_byte(groups[byte], indent + "    ", tuple(used) + (best,))
    out.append(f"{indent}  default: return -1;")
    out.append(f"{indent}}}")
    return out


def matcher(fn, keys, indent="  "):
    by_len = {}
    for i, k in enumerate(keys):
        by_len.setdefault(len(k.encode()), []).append((i, k))
    out = [f"{fn} {{"]
    if keys:
        out.append(f"{indent}switch (key.size()) {{")
        for length in sorted(by_len):
            out.append(f"{indent}  case {length}:")
            out += pick_by_byte(by_len[length], indent + "    ")
        out.append(f"{indent}  default: break;")
        out.append(f"{indent}}}")
    else:
        out.append(f"{indent}(void)key;")
    out.append(f"{indent}return -1;")
    out.append("}")
    return out


def typed_names(enums, records, tagged=()):
    names = {e["name"] for e in enums} | {r["name"] for r in records if all(f["type"] != "?" for f in r["fields"])}
    # A tagged value has a reader once every alternative's record has one.
    names |= {t["name"] for t in tagged if all(rec in names for _, rec in t["alternatives"])}
    return names


def base_names(t):
    """The declared names a field type mentions: list<list<Cell>> -> Cell."""
    while True:
        wrap, inner = split_type(t)
        if not wrap:
            return t
        t = inner


def generate(enums, records, tagged, ns, include, imported=frozenset(), extra_includes=(), imported_names=None,
             imported_enums=()):
    check_names(enums, records, tagged, imported if imported_names is None else imported_names)
    enums_by_name = {e["name"]: e for e in list(imported_enums) + enums}
    own = typed_names(enums, records, tagged)
    known = own | set(imported)
    # A record that holds a record or tagged value without a reader waits too.
    while True:
        waiting = {r["name"] for r in records if r["name"] in own
                   and any(base_names(f["type"]) not in known and base_names(f["type"]) not in SCALARS
                           for f in r["fields"])}
        waiting |= {t["name"] for t in tagged if t["name"] in own
                    and any(rec not in known for _, rec in t["alternatives"])}
        if not waiting:
            break
        own -= waiting
        known -= waiting
    typed = [r for r in records if r["name"] in own]
    typed_tagged = [t for t in tagged if t["name"] in own]
    pres = {"required": "required", "optional": "optional", "defaulted": "defaulted",
            "optional-default": "optional_default"}

    h = ["#pragma once", "// Generated from the record table; edit the table, not this file.", "",
         "#include <array>", "#include <cstdint>", "#include <map>", "#include <memory>", "#include <optional>",
         "#include <span>", "#include <string>", "#include <string_view>", "#include <variant>", "#include <vector>", "",
         "#include \"patent_document_model/read.h\"", "#include \"patent_document_model/tagged.h\""] + [f"#include \"{i}\"" for i in extra_includes] + [""]
    h += [f"namespace {ns} {{", "", "using namespace ::pdm;", ""]
    for e in enums:
        n = e["name"]
        h.append(f"struct {n} {{")
        h.append("  enum Value : std::uint8_t {")
        for ident, _ in e["values"]:
            h.append(f"    {ident},")
        h.append("  };")
        h.append("  Value value{};")
        h.append(f"  static constexpr std::string_view kName = \"{n}\";")
        words = ", ".join(f'"{w}"' for _, w in e["values"])
        h.append(f"  static constexpr std::array<std::string_view, {len(e['values'])}> kWords{{{words}}};")
        h.append(f"  static std::optional<{n}> from_word(std::string_view word) noexcept;")
        h.append("  std::string_view word() const noexcept { return kWords[value]; }")
        if "labels" in e["flags"]:
            h.append("  // Shown and written under its word.")
            h.append("  std::string_view label() const noexcept { return kWords[value]; }")
            h.append("  // A JSON string value holding a copy of the label, in the caller's JSON type.")
            h.append("  template <class Json>")
            h.append("  Json to_json_value() const { return Json(std::string(label())); }")
        h.append(f"  bool operator==(const {n}&) const = default;")
        h.append("};")
        h.append("")
    for r in records + list(tagged):
        h.append(f"struct {r['name']};")
    h.append("")

    # Structs in dependency order: a record held directly comes first.
    order, done = [], set()

    by_name = {x["name"]: x for x in typed + typed_tagged}

    # Records held through a list or pointer come first too when they can, so
    # that every member type is complete where the struct is defined; a cycle
    # through a container is fine.
    def visit(r, stack):
        if r["name"] in done:
            return
        if r["kind"] == "tagged":
            direct, soft = {rec for _, rec in r["alternatives"]}, set()
        else:
            direct, soft = deps_of(r, known)
        for d in sorted(direct):
            if d in stack or d == r["name"]:
                raise TableError(f"records hold each other directly: {r['name']}")
            if d in by_name:
                visit(by_name[d], stack | {r["name"]})
        for d in sorted(soft):
            if d in by_name and d not in stack and d != r["name"]:
                try:
                    visit(by_name[d], stack | {r["name"]})
                except TableError:
                    pass  # it needs this record first; it comes later
        if r["name"] in done:
            return
        done.add(r["name"])
        order.append(r)

    for r in typed + typed_tagged:
        visit(r, set())

    for r in order:
        if r["kind"] == "tagged":
            h += tagged_struct(r)
            continue
        n, fields = r["name"], r["fields"]
        rare = [f for f in fields if f["rare"]]
        if rare and any(member_name(f["key"]) in ("rare", "Rare") for f in fields):
            raise TableError(f"{r['where']}: a record with rare members has no member named 'rare'")
        h.append(f"struct {n} {{")
        for f in fields:
            if not f["rare"]:
                h.append(f"  {field_decl(f, known, enums_by_name)}")
        if rare:
            h.append("  // Members most records leave out, in one block allocated when the first is read.")
            h.append("  struct Rare {")
            for f in rare:
                h.append(f"    {field_decl(f, known, enums_by_name)}")
            h.append("  };")
            h.append("  RareMembers<Rare> rare;")
        h.append("")
        h.append(f"  static constexpr std::string_view kName = \"{n}\";")
        h.append(f"  static constexpr std::string_view kExpected = \"struct {n}\";")
        keys = ", ".join(f'"{f["key"]}"' for f in fields)
        h.append(f"  static constexpr std::array<std::string_view, {len(fields)}> kKeys{{{keys}}};")
        ps = ", ".join(f"Presence::{pres[f['presence']]}" for f in fields)
        h.append(f"  static constexpr std::array<Presence, {len(fields)}> kPresence{{{ps}}};")
        h.append("  static int field_from_key(std::string_view key) noexcept;")
        h.append("  template <class Source>")
        h.append("  bool read_field(Source& source, std::size_t index) {")
        if fields:
            h.append("    switch (index) {")
            for i, f in enumerate(fields):
                m = member_name(f["key"])
                if f["rare"] and f["presence"] in ("optional", "optional-default"):
                    h.append(f"      case {i}: return read_rare_optional(source, rare, &Rare::{m});")
                elif f["rare"]:
                    h.append(f"      case {i}: return read_value(source, rare.mut().{m});")
                else:
                    h.append(f"      case {i}: return read_value(source, this->{m});")
            h.append("      default: return false;")
            h.append("    }")
        else:
            h.append("    (void)source;")
            h.append("    (void)index;")
            h.append("    return false;")
        h.append("  }")
        h.append("};")
        h.append("")

    h.append("// The key list of every record, typed or not yet, in declaration order.")
    h.append("struct RecordKeySet {")
    h.append("  std::string_view record;")
    h.append("  std::span<const std::string_view> keys;")
    h.append("  int (*field_from_key)(std::string_view) noexcept;")
    h.append("};")
    h.append("std::span<const RecordKeySet> record_key_sets() noexcept;")
    h.append("")
    h.append(f"}}  // namespace {ns}")

    c = ["// Generated from the record table; edit the table, not this file.", f"#include \"{include}\"", "",
         "#include <cstring>", "",
         f"namespace {ns} {{", ""]
    for e in enums:
        n = e["name"]
        c += matcher(f"static int {n}_index(std::string_view key) noexcept", [w for _, w in e["values"]])
        c.append(f"std::optional<{n}> {n}::from_word(std::string_view word) noexcept {{")
        c.append(f"  const int i = {n}_index(word);")
        c.append("  if (i < 0) return std::nullopt;")
        c.append(f"  return {n}{{static_cast<Value>(i)}};")
        c.append("}")
        c.append("")
    c.append("namespace {")
    for r in records:
        keys = [f["key"] for f in r["fields"]]
        quoted = ", ".join(f'"{k}"' for k in keys)
        c.append(f"constexpr std::array<std::string_view, {len(keys)}> k{r['name']}Keys{{{quoted}}};")
        c += matcher(f"int {r['name']}_field(std::string_view key) noexcept", keys)
    c.append("}  // namespace")
    c.append("")
    for t in typed_tagged:
        c += matcher(f"int {t['name']}::tag_from_name(std::string_view key) noexcept",
                     [tag for tag, _ in t["alternatives"]])
    for r in order:
        if r["kind"] == "tagged":
            continue
        c.append(f"int {r['name']}::field_from_key(std::string_view key) noexcept {{ return {r['name']}_field(key); }}")
    c.append("")
    c.append("std::span<const RecordKeySet> record_key_sets() noexcept {")
    c.append(f"  static const std::array<RecordKeySet, {len(records)}> sets{{{{")
    for r in records:
        c.append(f"      {{\"{r['name']}\", k{r['name']}Keys, &{r['name']}_field}},")
    c.append("  }};")
    c.append("  return sets;")
    c.append("}")
    c.append("")
    c.append(f"}}  // namespace {ns}")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("files", nargs="+", help="TABLE... HEADER SOURCE")
    ap.add_argument("--namespace", default="pdm")
    ap.add_argument("--include", default="patent_document_model/records.h")
    ap.add_argument("--import", dest="imports", action="append", default=[],
                    help="TABLE=HEADER: records of another table, usable as field types")
    a = ap.parse_args()
    try:
        if len(a.files) < 3:
            raise TableError("expected TABLE... HEADER SOURCE")
        tables, a.header, a.source = a.files[:-2], a.files[-2], a.files[-1]
        enums, records, tagged = parse(tables)
        imported, imported_names, imported_enums, includes = set(), set(), [], []
        for spec in a.imports:
            table, header_path = spec.split("=", 1)
            parsed = parse(table.split(","))
            imported |= typed_names(*parsed)
            imported_names |= declared_names(*parsed)
            imported_enums += parsed[0]
            includes.append(header_path)
        header, source = generate(enums, records, tagged, a.namespace, a.include, imported, includes,
                                  imported_names, imported_enums)
    except TableError as e:
        print(f"generate_records: {e}", file=sys.stderr)
        return 1
    for path, text in ((a.header, header), (a.source, source)):
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except FileNotFoundError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
