import type { ChangeEvent } from "react";
import { offersGrouping, withRelation } from "./actions";
import { LIMITS, SORTS, type CategoryAxis, type ChartConfig, type GraphChart, type GraphRelation, type GroupBy, type Limit, type Sort } from "./config";
import {
  ADD_STAGE, BUCKET_LABELS, COMMUNITIES, CUMULATIVE_LABELS, DIRECTION_LABELS, LIMIT_LABELS, LINK_THRESHOLDS, REMOVE_STAGE, SCORE_THRESHOLDS, SHOW_UNLINKED,
  SORT_LABELS, SUBDIVIDE_LABELS,
} from "./labels";

type Change = (next: ChartConfig) => void;

function Choice<T extends string | number | null>({ label, value, options, onChange }: { label: string; value: T; options: readonly [T, string][]; onChange(v: T): void }) {
  const at = Math.max(0, options.findIndex(([v]) => v === value));
  return (
    <label>
      <span>{label}</span>
      <select aria-label={label} value={String(at)} onChange={(e: ChangeEvent<HTMLSelectElement>) => onChange(options[Number(e.target.value)][0])}>
        {options.map(([, text], i) => (
          <option key={i} value={String(i)}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

const limitChoice = (config: { limit?: Limit }, change: (limit: Limit) => void) => (
  <Choice label="Limit" value={config.limit ?? 10} options={LIMIT_LABELS.filter(([v]) => (LIMITS as readonly unknown[]).includes(v))} onChange={change} />
);
const sortChoice = (config: { sort?: Sort }, change: (sort: Sort) => void) => (
  <Choice label="Sort" value={config.sort ?? "value-desc"} options={SORTS.map((s) => [s, SORT_LABELS[s]] as [Sort, string])} onChange={change} />
);

// Categories a graph can group its nodes by, beside communities.
const GROUPINGS: [GroupBy, string][] = [
  [{ kind: "community" }, COMMUNITIES],
  [{ kind: "classification", level: "section" }, "CPC section"],
  [{ kind: "classification", level: "class" }, "CPC class"],
  [{ kind: "scalar", attribute: "status" }, "Status"],
  [{ kind: "country" }, "Country"],
];
const RELATIONS: [GraphRelation, string][] = [
  [{ kind: "cooccurrence", axis: { kind: "list", attribute: "inventors" } }, "Shared inventors"],
  [{ kind: "cooccurrence", axis: { kind: "list", attribute: "applicants" } }, "Shared applicants"],
  [{ kind: "cooccurrence", axis: { kind: "classification", level: "subclass" } }, "Shared CPC subclasses"],
  [{ kind: "citations" }, "Citations"],
];
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function GraphEditor({ config, onChange }: { config: GraphChart; onChange(next: GraphChart): void }) {
  const r = config.relation;
  const relationAt = RELATIONS.findIndex(([rel]) => same({ ...rel, minCount: undefined }, { ...r, minCount: undefined }));
  const groupings = GROUPINGS.filter(([g]) => offersGrouping(r, g));
  const groupAt = groupings.findIndex(([g]) => same(g, config.groupBy));
  return (
    <>
      <Choice
        label="Relation"
        value={relationAt}
        options={[...(relationAt < 0 ? [[-1, "Custom"] as [number, string]] : []), ...RELATIONS.map(([, text], i) => [i, text] as [number, string])]}
        onChange={(i) => i >= 0 && onChange(withRelation(config, RELATIONS[i][0]))}
      />
      {(r.kind === "cooccurrence" || r.kind === "bipartite") && (
        <Choice label="Links" value={r.minCount ?? 1} options={LINK_THRESHOLDS} onChange={(minCount) => onChange({ ...config, relation: { ...r, minCount } })} />
      )}
      {r.kind === "mappings" && (
        <Choice
          label="Score"
          value={r.minScore ?? null}
          options={SCORE_THRESHOLDS}
          onChange={(minScore) => {
            const { minScore: _old, ...rest } = r;
            onChange({ ...config, relation: minScore === null ? rest : { ...rest, minScore } });
          }}
        />
      )}
      <Choice
        label="Group by"
        value={groupAt}
        options={[[-1, "None"] as [number, string], ...groupings.map(([, text], i) => [i, text] as [number, string])]}
        onChange={(i) => {
          const next = { ...config };
          if (i < 0) delete next.groupBy;
          else next.groupBy = groupings[i][0];
          onChange(next);
        }}
      />
      <label>
        <input type="checkbox" checked={config.isolated === true} onChange={(e) => onChange({ ...config, isolated: e.target.checked })} />
        {SHOW_UNLINKED}
      </label>
    </>
  );
}

const STAGE: CategoryAxis = { kind: "scalar", attribute: "status" };

/** The options of a chart's configuration that its type offers. */
export function ChartEditor({ config, onChange }: { config: ChartConfig; onChange: Change }) {
  const parts = [];
  if ((config.type === "bar" || config.type === "line" || config.type === "area") && config.x.kind === "date") {
    const x = config.x;
    parts.push(
      <Choice key="bucket" label="Period" value={x.bucket} options={(["year", "quarter", "month"] as const).map((b) => [b, BUCKET_LABELS[b]] as [typeof b, string])}
        onChange={(bucket) => onChange({ ...config, x: { ...x, bucket } } as ChartConfig)} />,
    );
  }
  const categoryBar = config.type === "bar" && config.x.kind !== "date";
  if (categoryBar || config.type === "pie" || config.type === "donut" || config.type === "ring" || config.type === "funnel" || config.type === "sankey" || config.type === "sunburst") {
    parts.push(<span key="limit">{limitChoice(config, (limit) => onChange({ ...config, limit }))}</span>);
    parts.push(<span key="sort">{sortChoice(config, (sort) => onChange({ ...config, sort }))}</span>);
  }
  if (config.type === "radar") parts.push(<span key="limit">{limitChoice(config, (limit) => onChange({ ...config, limit }))}</span>);
  if (config.type === "line" || config.type === "area")
    parts.push(
      <Choice key="cumulative" label="Values" value={config.cumulative === true ? 1 : 0} options={[[0, CUMULATIVE_LABELS.false], [1, CUMULATIVE_LABELS.true]]}
        onChange={(v) => onChange({ ...config, cumulative: v === 1 })} />,
    );
  if ((config.type === "bar" || config.type === "area") && config.subdivideBy)
    parts.push(
      <Choice key="subdivide" label="Series" value={config.subdivideAs ?? "stack"} options={[["stack", SUBDIVIDE_LABELS.stack], ["group", SUBDIVIDE_LABELS.group]]}
        onChange={(subdivideAs) => onChange({ ...config, subdivideAs })} />,
    );
  if (config.type === "bar")
    parts.push(
      <Choice key="direction" label="Bars" value={config.direction ?? "vertical"} options={[["vertical", DIRECTION_LABELS.vertical], ["horizontal", DIRECTION_LABELS.horizontal]]}
        onChange={(direction) => onChange({ ...config, direction })} />,
    );
  if (config.type === "graph") parts.push(<GraphEditor key="graph" config={config} onChange={onChange} />);
  if (config.type === "sankey") {
    const stages = config.stages ?? [];
    const columns = 1 + (config.subdivideBy ? 1 : 0) + stages.length;
    const at = <T,>(list: readonly T[] | undefined, i: number, fallback: T, value: T): T[] =>
      Array.from({ length: columns }, (_, j) => (j === i ? value : (list?.[j] ?? fallback)));
    for (let i = 0; i < columns; i++)
      parts.push(
        <span key={`column-${i}`} role="group" aria-label={`Column ${i + 1}`}>
          <Choice label={`Column ${i + 1} source`} value={config.columnSources?.[i] ?? config.source ?? "patents"} options={[["patents", "Patents"], ["products", "Products"]]}
            onChange={(v) => onChange({ ...config, columnSources: at(config.columnSources, i, config.source ?? "patents", v) })} />
          <Choice label={`Column ${i + 1} limit`} value={config.columnLimits?.[i] ?? config.limit ?? 10} options={LIMIT_LABELS}
            onChange={(v) => onChange({ ...config, columnLimits: at(config.columnLimits, i, config.limit ?? 10, v) })} />
          <Choice label={`Column ${i + 1} sort`} value={config.columnSorts?.[i] ?? config.sort ?? "value-desc"} options={SORTS.map((v) => [v, SORT_LABELS[v]] as [Sort, string])}
            onChange={(v) => onChange({ ...config, columnSorts: at(config.columnSorts, i, config.sort ?? "value-desc", v) })} />
        </span>,
      );
    parts.push(
      <button key="add" type="button" onClick={() => onChange({ ...config, stages: [...stages, STAGE] })}>
        {ADD_STAGE}
      </button>,
    );
    if (stages.length > 0)
      parts.push(
        <button key="remove" type="button" onClick={() => onChange({ ...config, stages: stages.slice(0, -1), columnLimits: config.columnLimits?.slice(0, -1), columnSorts: config.columnSorts?.slice(0, -1) })}>
          {REMOVE_STAGE}
        </button>,
      );
  }
  return <div role="group" aria-label="Chart options" style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>{parts}</div>;
}
