// The cloud's corpus search as an in-memory table, shared by the loopback stub
// and the front end's tests: counts, previews and value suggestions over records
// a test puts. A record names, per filter field, the lower-case terms it matches
// (`terms`); a filter matches when one of its values is among them, and an
// operator with "not" in it turns that round. The cloud's own matching (text,
// similarity, dates) is not modelled.

const IDENTITY = { patent: "publication_number", paper: "id", standard: "standard_id" };
const PREVIEW = { "filters:getPreview": "patent", "filters:getPaperPreview": "paper", "filters:getStandardPreview": "standard" };
const NEGATED = /\bnot\b/;

function matches(record, filter) {
  const terms = record.terms?.[filter.field] ?? [];
  const values = Array.isArray(filter.value) ? filter.value : [];
  const hit = values.some((v) => typeof v === "string" && terms.includes(v.trim().toLowerCase()));
  return NEGATED.test(String(filter.operator ?? "")) ? !hit : hit;
}

// Filters apply in order; each joins what came before by its combination.
function found(records, filters) {
  const list = Array.isArray(filters) ? filters : [];
  if (list.length === 0) return [];
  return records.filter((record) =>
    list.reduce((held, filter, i) => {
      const hit = matches(record, filter);
      if (i === 0) return hit;
      return filter.combination === "Or" ? held || hit : held && hit;
    }, false),
  );
}

const shown = ({ terms: _terms, ...row }) => row;

/**
 * `put(kind, records)` adds records of "patent", "paper" or "standard" (each with
 * its identity field and the columns a preview shows); `handlers` answers
 * "filters:getCount", the three preview functions and "filters:suggest".
 */
export function searchCorpus() {
  const records = { patent: [], paper: [], standard: [] };
  const kindOf = (object) => (object in records ? object : "patent");
  const handlers = {
    "filters:getCount": (args) => found(records[kindOf(args?.object)], args?.filters).length,
    "filters:suggest": (args) => {
      const text = String(args?.text ?? "").toLowerCase();
      const seen = new Set();
      for (const record of records[kindOf(args?.object)])
        for (const term of record.terms?.[args?.field] ?? []) if (term.startsWith(text)) seen.add(term);
      return [...seen].sort().slice(0, 10);
    },
  };
  for (const [name, kind] of Object.entries(PREVIEW))
    handlers[name] = (args) => {
      const offset = Number.isInteger(args?.offset) && args.offset > 0 ? args.offset : 0;
      const limit = Number.isInteger(args?.limit) && args.limit > 0 ? args.limit : 50;
      return found(records[kind], args?.filters).slice(offset, offset + limit).map(shown);
    };
  return {
    handlers,
    identity: IDENTITY,
    put(kind, list) {
      records[kindOf(kind)].push(...structuredClone(list));
    },
  };
}
