import { useEffect, useMemo, useState } from "react";
import { columnStore, PRIORITY } from "../../columnar";
import { useDatasetIndex } from "../datasets";
import { useCloudQuery } from "../../local/hooks";
import type { GlobalKind } from "../../records";
import type { ChartData } from "./aggregate";
import { chartColumns } from "./aggregate";
import { sourceOf, type ChartConfig } from "./config";

const KIND: Record<string, GlobalKind> = { patents: "patent", papers: "paper", standards: "standard" };
type Row = Record<string, unknown>;

/** The custom attributes a chart reads, by id (axes of kind "attribute"). */
function attributeIds(config: ChartConfig): string[] {
  const axes: unknown[] = [];
  const c = config as unknown as Row;
  for (const key of ["x", "slice", "subdivideBy", "groupBy"]) axes.push(c[key]);
  if (Array.isArray(c.stages)) axes.push(...c.stages);
  return axes.flatMap((a) => (a && typeof a === "object" && (a as Row).kind === "attribute" ? [String((a as Row).attribute)] : []));
}

export interface ChartRecords {
  data: ChartData | null;
  status: "loading" | "ready" | "failed";
}

/**
 * A chart's records and the columns it reads: corpus values from the one
 * column store, products and custom attributes from the database's values.
 */
export function useChartData(database: string, config: ChartConfig): ChartRecords {
  const source = sourceOf(config);
  const kind = KIND[source] ?? "patent";
  const dataset = useDatasetIndex(database, kind, columnStore());
  const { store, key, stamp } = dataset;
  const columns = useMemo(() => chartColumns(config), [config]);
  const columnsKey = columns.join(",");
  // Until its columns are in, a chart would count records without their values.
  const [loaded, setLoaded] = useState("");
  const wanted = `${key}|${columnsKey}`;
  useEffect(() => {
    if (source === "products") return;
    let live = true;
    void Promise.all(columns.map((attribute) => store.load(key, attribute, PRIORITY.column))).then(() => live && setLoaded(wanted));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, wanted, source]);

  const products = useCloudQuery<Row[] | null>("products:getManyByDatabase", source === "products" ? { database } : "skip");
  const attribute = attributeIds(config)[0];
  const values = useCloudQuery<Row[] | null>("values:getManyByAttribute", attribute ? { database, attribute } : "skip");

  return useMemo<ChartRecords>(() => {
    const custom = new Map<string, unknown>();
    for (const v of Array.isArray(values) ? values : []) if (typeof v.record === "string") custom.set(v.record, v.value);
    if (source === "products") {
      if (!Array.isArray(products)) return { data: null, status: "loading" };
      const byField = new Map<string, Map<string, unknown>>();
      const column = (a: string): ReadonlyMap<string, unknown> => {
        if (a === attribute) return custom;
        let m = byField.get(a);
        if (!m) byField.set(a, (m = new Map(products.map((p) => [String(p._id), p[a]]))));
        return m;
      };
      return { data: { ids: products.map((p) => String(p._id)), column }, status: "ready" };
    }
    if (dataset.status === "failed") return { data: null, status: "failed" };
    if (dataset.status !== "ready" || loaded !== wanted) return { data: null, status: "loading" };
    const ids = store.visibleIndex(key);
    const column = (a: string) => (a === attribute ? custom : store.values(key, a));
    return { data: { ids, column }, status: "ready" };
    // The stamp changes whenever the dataset does.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stamp, products, values, source, attribute, dataset.status, loaded, wanted]);
}
