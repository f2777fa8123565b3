import { isPlainObject } from "../messages/text";
import { chartTitle, readChart } from "../../workspace/dashboard/config";
import { localRecord, type LocalCalls } from "../sandbox/localFunctions";

export const VIEW_KINDS = ["chart", "table", "note", "dashboard", "record", "mapping", "app"] as const;
export const NO_WEB_PAGE = "fetch cannot read a web page from a database stored on this device. Read the page without a database argument.";
export const CORPUS_ONLY = "Papers and standards are read from the cloud corpus. Read them without a database.";
export const BAD_VIEW = "open: view must be one of chart, table, note, dashboard, record, mapping, app.";
export const NO_APPS = "Apps run in the Zentrova cloud, so a conversation stored on this device can't create, read or change one.";
export const PATENT_TEXT = "patent must be a publication number string.";

/** Reads of a device-local database that the local tools need. */
export interface LocalReader {
  /** A patent or product as the script function getRecord reads it; null when absent. */
  getRecord(db: string, kind: "patent" | "product", id: string): Promise<unknown>;
  /** The claims mapped for a patent against a target, and the target's label. */
  mapping(db: string, patent: string, target: string): Promise<{ claims: number[]; label: string } | null>;
  chart(db: string, id: string): Promise<{ title: string; page: string; type: string; problem?: string } | null>;
  page(db: string, id: string): Promise<{ type: string; name?: string; recordKind?: string } | null>;
  isNote(db: string, note: string): Promise<boolean>;
  hasRecord(db: string, id: string): Promise<boolean>;
}

type Args = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
const fail = (message: string): never => {
  throw new Error(message);
};

export async function localFetch(args: Args, reader: LocalReader): Promise<unknown> {
  const db = text(args.database)!;
  if (args.object === undefined) fail(NO_WEB_PAGE);
  if (args.object === "paper" || args.object === "standard") fail(CORPUS_ONLY);
  if (args.object !== "patent" && args.object !== "product") fail(`fetch: object must be patent, paper, standard or product.`);
  const id = text(args.id) ?? fail("fetch: id is required.");
  const record = await reader.getRecord(db, args.object as "patent" | "product", id);
  if (record === null || record === undefined) fail(`${args.object === "patent" ? "Patent" : "Product"} ${id} is not in database ${db}.`);
  return record;
}

export interface OpenAnswer {
  summary: string;
  open: Record<string, unknown>;
  label?: string;
  view?: string;
}

/** Opens a view of a device-local database; `present` takes the user there or tells them. */
export async function localOpen(args: Args, reader: LocalReader, present?: (open: OpenAnswer["open"]) => void): Promise<OpenAnswer> {
  const view = args.view;
  if (typeof view !== "string" || !(VIEW_KINDS as readonly string[]).includes(view)) fail(BAD_VIEW);
  if (view === "app") fail(NO_APPS);
  const db = text(args.database)!;
  let answer: OpenAnswer;
  if (view === "mapping") {
    if (typeof args.patent !== "string" || args.patent === "") fail(PATENT_TEXT);
    const patent = args.patent as string;
    const target = text(args.target) ?? fail("open: a mapping needs a target.");
    const mapping = await reader.mapping(db, patent, target);
    if (!mapping || mapping.claims.length === 0) fail(`No mapping of patent ${patent} against ${target} in database ${db}.`);
    const asked = Number(args.claim);
    const claim = mapping!.claims.includes(asked) ? asked : Math.min(...mapping!.claims);
    answer = {
      summary: `Opened the mapping of ${patent} against ${mapping!.label} for the user.`,
      open: { kind: "mapping", db, patent, target, claim },
      label: mapping!.label,
      view: "mapping",
    };
  } else if (view === "chart") {
    const id = text(args.chart) ?? "";
    const chart = await reader.chart(db, id);
    if (!chart) fail(`Chart ${id} does not exist.`);
    answer = { summary: `Opened the chart "${chart!.title}" on its dashboard for the user.`, open: { kind: "chart", db, page: chart!.page, chart: id } };
  } else {
    const id = text(args.page) ?? text(args.note) ?? "";
    const page = await reader.page(db, id);
    if (!page) fail(`Page ${id} not found.`);
    const type = page!.type === "record" && page!.recordKind ? `${page!.recordKind} page` : page!.type;
    answer = { summary: `Opened the ${type} "${page!.name || "Untitled"}" for the user.`, open: { kind: "page", db, page: id } };
  }
  present?.(answer.open);
  return answer;
}

const SHOWN_PAGES = new Set(["table", "dashboard", "note", "record"]);

/** A live view card of the conversation's own device-local database. */
export async function localShow(args: Args, reader: LocalReader, conversationDb: string): Promise<unknown> {
  const view = args.view;
  if (view === "app") fail(NO_APPS);
  if (typeof view !== "string" || !(VIEW_KINDS as readonly string[]).includes(view)) fail("show: view must be one of chart, table, note, dashboard, record, mapping, app.");
  const db = text(args.database) ?? conversationDb;
  if (db !== conversationDb) fail("show only shows views of this conversation's database.");
  if (view === "chart") {
    const id = text(args.chart);
    if (!id) {
      if (!isPlainObject(args.config)) fail("show: give chart (a saved chart id) or config.");
      return { shown: { view, database: db, config: args.config, title: text((args.config as Args).title) }, summary: "Showed an unsaved chart." };
    }
    const chart = await reader.chart(db, id);
    if (!chart) fail(`Chart ${id} is not in this database. listCharts returns its saved charts.`);
    if (chart!.problem) fail(`Chart ${id} cannot be shown: ${chart!.problem} updateChart fixes its configuration.`);
    return { shown: { view, database: db, chart: id, page: chart!.page, title: chart!.title }, summary: `Showed the ${chart!.type} chart "${chart!.title}".` };
  }
  if (view === "mapping") {
    const patent = text(args.patent) ?? fail(PATENT_TEXT);
    const target = text(args.target) ?? fail("show: a mapping needs a target.");
    const mapping = await reader.mapping(db, patent, target);
    if (!mapping) fail(`No mapping of patent ${patent} against ${target} in database ${db}.`);
    return { shown: { view, database: db, patent, target, title: mapping!.label }, summary: `Showed the mapping of ${patent} against ${mapping!.label}.` };
  }
  const id = text(args.page) ?? "";
  const page = await reader.page(db, id);
  if (!page) fail(`Page ${id} is not in this database. listPages returns its pages.`);
  if (!SHOWN_PAGES.has(page!.type)) fail(`Page ${id} cannot be shown.`);
  const note = text(args.note);
  if (note !== undefined && !(await reader.isNote(db, note))) fail(`Note ${note} is not a value of a note attribute in this database.`);
  const record = text(args.object);
  if (record !== undefined && !(await reader.hasRecord(db, record))) fail(`Record ${record} is not in this database.`);
  const name = page!.name || "Untitled";
  return {
    shown: { view, database: db, page: id, ...(note ? { note } : {}), ...(record ? { object: record } : {}), title: name },
    summary: `Showed the ${page!.type} "${name}".`,
    ...(note ? { note } : {}),
  };
}

const rowsOf = (v: unknown): Args[] => (Array.isArray(v) ? (v as Args[]) : []);

/** The reads of the local tools, made through the local-data layer as the script functions make them. */
export function localReader(calls: LocalCalls): LocalReader {
  const productName = async (db: string, id: string) => {
    const product = await calls.query("products:get", { database: db, product: id });
    return isPlainObject(product) && typeof product.name === "string" && product.name.trim() !== "" ? product.name : null;
  };
  return {
    getRecord: (db, kind, id) => localRecord(calls, db, kind, id),
    async mapping(db, patent, target) {
      const values = rowsOf(await calls.query("mappings:getMany", { database: db, patent, target }));
      const claims = values.map((v) => Number(v.claim)).filter((n) => Number.isInteger(n) && n > 0);
      if (claims.length === 0) return null;
      const names = await Promise.all(target.split("+").map(async (id) => (await productName(db, id)) ?? id));
      return { claims: claims.sort((a, b) => a - b), label: names.join(" + ") };
    },
    async chart(db, id) {
      const chart = await calls.query("charts:get", { database: db, chart: id });
      if (!isPlainObject(chart)) return null;
      const reading = readChart(chart.config);
      const config = (isPlainObject(chart.config) ? chart.config : {}) as Args;
      return {
        title: chartTitle(config),
        page: String(chart.page ?? ""),
        type: typeof config.type === "string" ? config.type : "chart",
        ...(reading.ok ? {} : { problem: reading.problem }),
      };
    },
    async page(db, id) {
      if (id === "") return null;
      const page = await calls.query("pages:get", { database: db, page: id });
      if (!isPlainObject(page)) return null;
      const settings = (isPlainObject(page.settings) ? page.settings : {}) as Args;
      const kind = settings.object ?? page.object;
      return { type: String(page.type ?? ""), ...(typeof page.name === "string" ? { name: page.name } : {}), ...(typeof kind === "string" ? { recordKind: kind } : {}) };
    },
    isNote: async (db, note) => isPlainObject(await calls.query("notes:getMeta", { database: db, note })),
    async hasRecord(db, id) {
      if (isPlainObject(await calls.query("products:get", { database: db, product: id }))) return true;
      for (const object of ["patent", "paper", "standard"]) if (rowsOf(await calls.store(db, "records_list", { object })).some((r) => (r as unknown) === id)) return true;
      return false;
    },
  };
}
