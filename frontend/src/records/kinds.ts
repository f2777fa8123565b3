// What a record is: the four kinds with their identities, shapes, names and
// table defaults. Views, agent tools and the local data layer all read these.

export const RECORD_KINDS = ["product", "patent", "standard", "paper"] as const;
export type RecordKind = (typeof RECORD_KINDS)[number];
export type GlobalKind = Exclude<RecordKind, "product">;
export const DEFAULT_KIND: RecordKind = "patent";

export interface KindInfo {
  noun: string;
  plural: string;
  identity: string;
  scope: "database" | "global";
  ownsFiles: boolean;
  combines: boolean;
  priorArt: boolean;
  chartingSkill: string;
  chartWording: string;
  /** How an agent finds an id of this kind. */
  agentHelp: string;
  pageName: string;
  pagePlural: string;
  defaultColumns: readonly string[];
  insertEvent: string;
  removeEvent: string;
}

export const KINDS: Readonly<Record<RecordKind, KindInfo>> = {
  product: {
    noun: "product", plural: "products", identity: "name", scope: "database", ownsFiles: true, combines: false, priorArt: false,
    chartingSkill: "infringement-claim-charting", chartWording: "an infringement or FTO chart",
    agentHelp: "a product id (not a name) from getRecords with object 'product'",
    pageName: "Product", pagePlural: "Products", defaultColumns: ["websites"], insertEvent: "create_product", removeEvent: "delete_product",
  },
  patent: {
    noun: "patent", plural: "patents", identity: "publication_number", scope: "global", ownsFiles: false, combines: true, priorArt: true,
    chartingSkill: "novelty-claim-charting", chartWording: "a novelty chart",
    agentHelp: "a publication number from getRecords with object 'patent'",
    pageName: "Patent", pagePlural: "Patents", defaultColumns: ["title", "status", "claims"], insertEvent: "import_patents", removeEvent: "delete_patents",
  },
  standard: {
    noun: "standard", plural: "standards", identity: "standard_id", scope: "global", ownsFiles: false, combines: false, priorArt: false,
    chartingSkill: "essentiality-claim-charting", chartWording: "an essentiality chart",
    agentHelp: "a standard id from search with object 'standard' (such as 'ietf:RFC 9114' or 'etsi:79236')",
    pageName: "Standard", pagePlural: "Standards", defaultColumns: ["title", "organization", "status"], insertEvent: "import_standards", removeEvent: "delete_standards",
  },
  paper: {
    noun: "paper", plural: "papers", identity: "id", scope: "global", ownsFiles: false, combines: false, priorArt: true,
    chartingSkill: "npl-novelty-claim-charting", chartWording: "a novelty chart against a scientific paper",
    agentHelp: "a paper id from search with object 'paper' (such as 'W4382300818')",
    pageName: "Paper", pagePlural: "Papers", defaultColumns: ["title", "authors", "publication_date"], insertEvent: "import_papers", removeEvent: "delete_papers",
  },
};

export const isRecordKind = (value: unknown): value is RecordKind => typeof value === "string" && (RECORD_KINDS as readonly string[]).includes(value);

const PATENT_ID = /^[A-Z]{2}[A-Z0-9]{1,20}$/;
const PAPER_ID = /^W[1-9][0-9]+$/;
const STANDARD_ID = /^[a-z][a-z0-9-]*:[A-Za-z0-9.\- ]+$/;
export const STANDARD_ID_MAX = 256;

export function isStandardId(id: string): boolean {
  if (id.length > STANDARD_ID_MAX || !STANDARD_ID.test(id)) return false;
  const key = id.slice(id.indexOf(":") + 1);
  return !key.startsWith(" ") && !key.endsWith(" ") && !key.includes("..");
}

/** Whether `id` has the shape of a `kind` id; products have no shape, any id may name one. */
export function hasKindShape(kind: RecordKind, id: unknown): id is string {
  if (typeof id !== "string") return false;
  switch (kind) {
    case "patent":
      return PATENT_ID.test(id);
    case "paper":
      return PAPER_ID.test(id);
    case "standard":
      return isStandardId(id);
    case "product":
      return id !== "";
  }
}

/** The kind of a bare id, tried in kind order: a product only when the database knows it. */
export function detectKind(id: string, isKnownProduct: (id: string) => boolean): RecordKind | null {
  for (const kind of RECORD_KINDS) {
    if (kind === "product" ? isKnownProduct(id) : hasKindShape(kind, id)) return kind;
  }
  return null;
}

/** The kind of a record named by its id alone: by shape, a product when known, and a product when nothing else fits. */
export const kindOfId = (id: string, isKnownProduct: (id: string) => boolean = () => false): RecordKind => detectKind(id, isKnownProduct) ?? "product";

/** The columnar dataset key of a database's records of a kind. */
export function datasetKey(database: string, kind: GlobalKind): string {
  return kind === "patent" ? database : `${database}_${kind}`;
}

export function datasetKind(key: string): GlobalKind {
  if (key.endsWith("_paper")) return "paper";
  if (key.endsWith("_standard")) return "standard";
  return "patent";
}

/** The link of a record inside a database, from the database's own path. */
export function recordLink(databasePath: string, kind: RecordKind, id: string): string {
  return `${databasePath}?p=${kind}:${encodeURIComponent(id)}`;
}
