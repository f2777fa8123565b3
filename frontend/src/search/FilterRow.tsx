// One filter of the search: its field, operator and values, how it joins the filters
// before it, whether it takes part, its place in the list, its attachments, and the
// number of records matched up to it.
import { useEffect, useId, useRef, useState, type ChangeEvent } from "react";
import { useQueryCall } from "../local/hooks";
import type { RecordKind } from "../records";
import { readAttachment } from "./attachments";
import { DATE_OPERATORS, fieldInfo, newFilter, QUERY_FIELDS, switchValueMode, type Attachment, type FilterValue, type QueryFilter, type SearchQuery } from "./query";

const SUGGEST_AFTER_MS = 250;

/** List operators take several values; the others one (two for a range). */
export const takesSeveral = (operator: string) => / (any|all) of$/.test(operator);
const isSimilarity = (operator: string) => operator.endsWith("similar to");
const isRange = (operator: string) => operator === "between";
const isDate = (operator: string) => DATE_OPERATORS.includes(operator);
const isCount = (kind: RecordKind, field: string) => kind === "paper" && field === "Citations";

const texts = (value: readonly FilterValue[]) => value.filter((v): v is string => typeof v === "string");
const attachments = (value: readonly FilterValue[]) => value.filter((v): v is Attachment => typeof v !== "string");

export interface FilterRowProps {
  query: SearchQuery;
  at: number;
  count: number | null;
  onChange(patch: Partial<QueryFilter>): void;
  onMove(to: number): void;
  onToggle(): void;
  onDelete(): void;
}

export function FilterRow({ query, at, count, onChange, onMove, onToggle, onDelete }: FilterRowProps) {
  const kind = query.object;
  const filter = query.filters[at];
  const info = fieldInfo(kind, filter.field);
  const operators = info?.operators ?? [filter.operator];
  const several = takesSeveral(filter.operator);
  const hidden = filter.status !== "active";
  const last = query.filters.length - 1;
  const [problem, setProblem] = useState<string | null>(null);
  const label = `Filter ${at + 1}`;

  const setSeveral = (on: boolean) => {
    const operator = switchValueMode(kind, filter.field, filter.operator, on);
    // One value keeps the first of several.
    const value = on ? filter.value : [...texts(filter.value).slice(0, 1), ...attachments(filter.value)];
    onChange({ operator, value });
  };

  const attach = async (event: ChangeEvent<HTMLInputElement>) => {
    const files = [...(event.target.files ?? [])];
    event.target.value = "";
    let current = query;
    for (const file of files) {
      const read = await readAttachment(file, current, at);
      if (!read.ok) {
        setProblem(read.error);
        return;
      }
      const value = [...current.filters[at].value, read.attachment];
      current = { ...current, filters: current.filters.map((f, i) => (i === at ? { ...f, value } : f)) };
      onChange({ value });
    }
    setProblem(null);
  };

  return (
    <li role="group" aria-label={label} data-status={filter.status} style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center", opacity: hidden ? 0.55 : 1, padding: "6px 0" }}>
      {at > 0 ? (
        <select aria-label="Combination" value={filter.combination} onChange={(e) => onChange({ combination: e.target.value === "Or" ? "Or" : "And" })}>
          <option value="And">And</option>
          <option value="Or">Or</option>
        </select>
      ) : (
        <span style={{ width: 56 }}>Where</span>
      )}
      <select aria-label="Field" value={filter.field} onChange={(e) => onChange({ ...newFilter(kind, e.target.value), combination: filter.combination, status: filter.status })}>
        {!info && <option value={filter.field}>{filter.field}</option>}
        {QUERY_FIELDS[kind].map((f) => (
          <option key={f.field} value={f.field}>
            {f.field}
          </option>
        ))}
      </select>
      <select aria-label="Operator" value={filter.operator} onChange={(e) => onChange({ operator: e.target.value })}>
        {operators.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
      <ValueEditor kind={kind} filter={filter} onChange={(value) => onChange({ value: [...value, ...attachments(filter.value)] })} />
      <label>
        <input type="checkbox" checked={several} onChange={(e) => setSeveral(e.target.checked)} /> Several values
      </label>
      {isSimilarity(filter.operator) && (
        <label>
          Attach file
          <input type="file" multiple aria-label="Attach file" onChange={(e) => void attach(e)} style={{ marginLeft: 4 }} />
        </label>
      )}
      {attachments(filter.value).map((a, i) => (
        <span key={`${a.name}-${i}`} data-attachment={a.kind}>
          {a.name}{" "}
          <button type="button" aria-label={`Remove ${a.name}`} onClick={() => onChange({ value: filter.value.filter((v) => v !== a) })}>
            ×
          </button>
        </span>
      ))}
      <output aria-label="Matches" style={{ minWidth: 64, textAlign: "right" }}>
        {hidden ? "" : count === null ? "…" : count.toLocaleString("en-US")}
      </output>
      <button type="button" onClick={() => onMove(at - 1)} disabled={at === 0}>
        Move up
      </button>
      <button type="button" onClick={() => onMove(at + 1)} disabled={at === last}>
        Move down
      </button>
      <button type="button" onClick={onToggle}>
        {hidden ? "Show" : "Hide"}
      </button>
      <button type="button" onClick={onDelete}>
        Delete
      </button>
      {problem && (
        <p role="alert" style={{ flexBasis: "100%", margin: 0 }}>
          {problem}
        </p>
      )}
    </li>
  );
}

/** The text values of a filter, as its operator takes them. */
function ValueEditor({ kind, filter, onChange }: { kind: RecordKind; filter: QueryFilter; onChange(value: string[]): void }) {
  const values = texts(filter.value);
  const { operator, field } = filter;
  if (isDate(operator) || isCount(kind, field)) {
    const type = isDate(operator) ? "date" : "number";
    const slots = isRange(operator) ? [0, 1] : [0];
    const set = (i: number, v: string) => onChange(slots.map((s) => (s === i ? v : (values[s] ?? ""))));
    return (
      <>
        {slots.map((i) => (
          <input key={i} type={type} aria-label={slots.length > 1 ? (i === 0 ? "From" : "To") : "Value"} value={values[i] ?? ""} onChange={(e) => set(i, e.target.value)} />
        ))}
      </>
    );
  }
  if (takesSeveral(operator)) return <SeveralValues kind={kind} field={field} values={values} onChange={onChange} />;
  if (isSimilarity(operator))
    return <textarea aria-label="Value" rows={2} value={values[0] ?? ""} onChange={(e) => onChange([e.target.value])} style={{ minWidth: 260 }} />;
  return <SuggestedInput kind={kind} field={field} label="Value" value={values[0] ?? ""} onChange={(v) => onChange([v])} />;
}

function SeveralValues({ kind, field, values, onChange }: { kind: RecordKind; field: string; values: string[]; onChange(value: string[]): void }) {
  const [typed, setTyped] = useState("");
  const add = () => {
    const value = typed.trim();
    if (value !== "" && !values.includes(value)) onChange([...values, value]);
    setTyped("");
  };
  return (
    <span style={{ display: "inline-flex", flexWrap: "wrap", gap: 4, alignItems: "center" }}>
      {values.map((v) => (
        <span key={v} data-value={v}>
          {v}{" "}
          <button type="button" aria-label={`Remove ${v}`} onClick={() => onChange(values.filter((x) => x !== v))}>
            ×
          </button>
        </span>
      ))}
      <SuggestedInput kind={kind} field={field} label="Add value" value={typed} onChange={setTyped} onEnter={add} />
    </span>
  );
}

/** A text input offering the values the corpus knows for the field as they are typed. */
function SuggestedInput({ kind, field, label, value, onChange, onEnter }: { kind: RecordKind; field: string; label: string; value: string; onChange(v: string): void; onEnter?(): void }) {
  const query = useQueryCall();
  const list = useId();
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const asked = useRef(0);
  useEffect(() => {
    const text = value.trim();
    if (text === "") return setSuggestions([]);
    const ask = ++asked.current;
    const timer = setTimeout(() => {
      query("filters:suggest", { object: kind, field, text }).then(
        (answer) => ask === asked.current && setSuggestions(Array.isArray(answer) ? answer.filter((s): s is string => typeof s === "string").slice(0, 10) : []),
        (error) => console.warn("[search] suggestions failed", error),
      );
    }, SUGGEST_AFTER_MS);
    return () => clearTimeout(timer);
  }, [query, kind, field, value]);
  return (
    <>
      <input
        aria-label={label}
        list={list}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && onEnter) {
            e.preventDefault();
            onEnter();
          }
        }}
        onBlur={onEnter}
      />
      <datalist id={list} data-suggestions-for={label}>
        {suggestions.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
    </>
  );
}
