// One filter of the search: its field, operator and values, how it joins the filters
// before it, whether it takes part, its place in the list, its attachments, and the
// number of records matched up to it.
import { useEffect, useId, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { ArrowDown, ArrowUp, Eye, EyeOff, Paperclip, Trash2, X } from "lucide-react";
import { useQueryCall } from "../local/hooks";
import { cn, Input, NativeSelect, Textarea, Tooltip } from "../ui";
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
    <li
      role="group"
      aria-label={label}
      data-status={filter.status}
      className={cn("flex flex-wrap items-start gap-2 rounded-lg border border-border bg-surface-raised px-3 py-2 shadow-sm", hidden && "border-dashed bg-surface shadow-none")}
    >
      <div className={cn("flex min-w-0 flex-1 flex-wrap items-start gap-2", hidden && "opacity-60")}>
        {at > 0 ? (
          <NativeSelect aria-label="Combination" value={filter.combination} onChange={(e) => onChange({ combination: e.target.value === "Or" ? "Or" : "And" })} className="w-[4.5rem]">
            <option value="And">And</option>
            <option value="Or">Or</option>
          </NativeSelect>
        ) : (
          <span className="inline-flex h-8 w-[4.5rem] items-center px-1 text-sm text-muted-foreground">Where</span>
        )}
        <NativeSelect aria-label="Field" value={filter.field} onChange={(e) => onChange({ ...newFilter(kind, e.target.value), combination: filter.combination, status: filter.status })} className="w-40 font-medium">
          {!info && <option value={filter.field}>{filter.field}</option>}
          {QUERY_FIELDS[kind].map((f) => (
            <option key={f.field} value={f.field}>
              {f.field}
            </option>
          ))}
        </NativeSelect>
        <NativeSelect aria-label="Operator" value={filter.operator} onChange={(e) => onChange({ operator: e.target.value })} className="w-44">
          {operators.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </NativeSelect>
        <div className="flex min-w-[12rem] flex-1 flex-wrap items-center gap-1.5">
          <ValueEditor kind={kind} filter={filter} onChange={(value) => onChange({ value: [...value, ...attachments(filter.value)] })} />
          {attachments(filter.value).map((a, i) => (
            <Chip key={`${a.name}-${i}`} data={{ "data-attachment": a.kind }} text={a.name} onRemove={() => onChange({ value: filter.value.filter((v) => v !== a) })} icon={<Paperclip />} />
          ))}
        </div>
        <label className="inline-flex h-8 items-center gap-1.5 text-xs whitespace-nowrap text-muted-foreground">
          <input type="checkbox" checked={several} onChange={(e) => setSeveral(e.target.checked)} className="size-3.5 accent-primary" /> Several values
        </label>
        {isSimilarity(filter.operator) && (
          <label className="relative inline-flex h-8 cursor-pointer items-center gap-1.5 rounded-md border border-border-strong bg-surface-raised px-2.5 text-xs font-medium whitespace-nowrap shadow-sm focus-within:outline-2 focus-within:outline-ring hover:bg-accent [&_svg]:size-3.5">
            <Paperclip aria-hidden />
            Attach file
            <input type="file" multiple aria-label="Attach file" onChange={(e) => void attach(e)} className="sr-only" />
          </label>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-0.5">
        <output aria-label="Matches" className="mr-1 inline-flex h-6 min-w-16 items-center justify-end rounded-md px-1.5 text-sm font-medium text-foreground tabular-nums">
          {hidden ? "" : count === null ? "…" : count.toLocaleString("en-US")}
        </output>
        <RowAction label="Move up" icon={<ArrowUp />} onClick={() => onMove(at - 1)} disabled={at === 0} />
        <RowAction label="Move down" icon={<ArrowDown />} onClick={() => onMove(at + 1)} disabled={at === last} />
        <RowAction label={hidden ? "Show" : "Hide"} icon={hidden ? <EyeOff /> : <Eye />} onClick={onToggle} />
        <RowAction label="Delete" icon={<Trash2 />} onClick={onDelete} destructive />
      </div>
      {problem && (
        <p role="alert" className="m-0 basis-full text-sm text-destructive">
          {problem}
        </p>
      )}
    </li>
  );
}

/** A filter's small control: an icon, its name read out and shown on hover. */
function RowAction({ label, icon, onClick, disabled, destructive }: { label: string; icon: ReactNode; onClick(): void; disabled?: boolean; destructive?: boolean }) {
  return (
    <Tooltip content={label}>
      <button
        type="button"
        onClick={onClick}
        disabled={disabled}
        className={cn(
          "inline-flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40 [&_svg]:size-4",
          destructive && "hover:text-destructive",
        )}
      >
        {icon}
        <span className="sr-only">{label}</span>
      </button>
    </Tooltip>
  );
}

/** A value or an attachment of a filter, with its remove button. */
function Chip({ text, onRemove, icon, data }: { text: string; onRemove(): void; icon?: ReactNode; data: Record<string, string> }) {
  return (
    <span {...data} title={text} className="inline-flex h-6 max-w-60 min-w-0 items-center gap-1 rounded-md border border-border bg-muted pr-0.5 pl-1.5 text-xs [&>svg]:size-3 [&>svg]:shrink-0">
      {icon}
      <span dir="auto" className="min-w-0 truncate">
        {text}
      </span>
      <button type="button" aria-label={`Remove ${text}`} onClick={onRemove} className="inline-flex size-5 shrink-0 items-center justify-center rounded-sm text-muted-foreground hover:bg-accent hover:text-foreground">
        <X aria-hidden className="size-3" />
      </button>
    </span>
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
          <Input key={i} type={type} aria-label={slots.length > 1 ? (i === 0 ? "From" : "To") : "Value"} value={values[i] ?? ""} onChange={(e) => set(i, e.target.value)} className="w-40" />
        ))}
      </>
    );
  }
  if (takesSeveral(operator)) return <SeveralValues kind={kind} field={field} values={values} onChange={onChange} />;
  if (isSimilarity(operator))
    return <Textarea aria-label="Value" rows={2} value={values[0] ?? ""} onChange={(e) => onChange([e.target.value])} className="min-w-64 flex-1" />;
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
    <span className="inline-flex min-w-0 flex-1 flex-wrap items-center gap-1">
      {values.map((v) => (
        <Chip key={v} data={{ "data-value": v }} text={v} onRemove={() => onChange(values.filter((x) => x !== v))} />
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
      <Input
        aria-label={label}
        list={list}
        className="min-w-40 flex-1"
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
