import { deepEqual } from "../ids";
import { DELETION_LABELS, RECORD_NOUNS, TRASH_LISTS, deletionLabel } from "./texts";
import { isClaimValue, isPlainValue, isRow, texts, type DocKind, type Image, type Operation, type Row } from "./types";

/** What labels need to know beyond the operation itself. */
export interface LabelNames {
  attributeName(id: string): string | undefined;
  /** "patent", "paper", "standard" or "product". */
  recordKind(id: string): string;
  docKind(key: string): DocKind;
  /** The name of a product or page a note document belongs to. */
  docName(key: string): string | undefined;
}

const RECORD_TABLES: Record<string, string> = { patents: "patent", papers: "paper", standards: "standard" };
const NAMED_INSERTS: [table: string, noun: string, plural: string][] = [
  ["products", "product", "products"],
  ["attributes", "attribute", "attributes"],
  ["pages", "page", "pages"],
];

const named = (text: string, name: unknown) => (typeof name === "string" && name !== "" ? `${text} ${name}` : text);
const several = (count: number, plural: string) => `Add ${count} ${plural}`;
const changed = (image: Image, ...fields: string[]) => fields.some((f) => !deepEqual(image.before?.[f], image.after?.[f]));
const isChange = (image: Image) => image.before !== null && image.after !== null;
const isInsert = (image: Image) => image.before === null && image.after !== null;
const cellOf = (image: Image) => image.table === "values" && isPlainValue(image.after ?? image.before);

/** The label of a trash block: by kind, its member count and the first name. */
export function trashLabel(trash: Row): string {
  const kind = String(trash.kind ?? "");
  const list = TRASH_LISTS[kind] ?? "records";
  return deletionLabel(DELETION_LABELS[kind] ? kind : "patent", texts(trash.names), Array.isArray(trash[list]) ? (trash[list] as unknown[]).length : 0);
}

/** The label of one operation: its trash, else the first rule its changes meet. */
export function operationLabel(operation: Operation, names: LabelNames): string {
  if (isRow(operation.trash)) return trashLabel(operation.trash);
  const images = Array.isArray(operation.images) ? operation.images.filter(isRow) : [];

  const records = images.filter((i) => RECORD_TABLES[i.table] && i.after !== null);
  if (records.length > 0) {
    const noun = RECORD_NOUNS[RECORD_TABLES[records[0].table]];
    const same = records.filter((i) => i.table === records[0].table);
    return same.length === 1 ? `Add ${noun.one} ${same[0].id}` : several(same.length, noun.many);
  }
  for (const [table, noun, plural] of NAMED_INSERTS) {
    const inserted = images.filter((i) => i.table === table && isInsert(i));
    if (inserted.length === 1) return named(`Add ${noun}`, inserted[0].after?.name);
    if (inserted.length > 1) return several(inserted.length, plural);
  }
  const charts = images.filter((i) => i.table === "charts" && isInsert(i));
  if (charts.length > 0) return charts.length === 1 ? "Add chart" : several(charts.length, "charts");
  const files = images.filter((i) => (i.table === "files" || i.table === "media") && isInsert(i));
  if (files.length > 0) return files.length === 1 ? named("Upload", files[0].after?.name ?? "file") : `Upload ${files.length} files`;
  const values = images.filter((i) => i.table === "values" && isInsert(i) && !cellOf(i));
  const claims = values.filter((i) => isClaimValue(i.after));
  if (claims.length > 0) return claims.length === 1 ? "Add claim chart" : several(claims.length, "claim charts");
  if (values.length > 0) return "Edit note";

  for (const image of images.filter(isChange)) {
    const name = image.before?.name;
    switch (image.table) {
      case "products":
        return changed(image, "name") ? named("Rename product", name) : named("Change product", name);
      case "attributes":
        return changed(image, "name") ? named("Rename attribute", name) : named("Change attribute", name);
      case "pages":
        if (changed(image, "name")) return named("Rename page", name);
        if (changed(image, "icon")) return name ? named("Change icon of", name) : "Change page icon";
        if (changed(image, "order", "group")) return "Move page";
        if (changed(image, "settings")) return name ? named("Change view of", name) : "Change view";
        return "Change page";
      case "charts":
        if (changed(image, "order", "page")) return "Move chart";
        return changed(image, "width", "height") ? "Resize chart" : "Edit chart";
      case "databases":
        if (changed(image, "name")) return "Rename database";
        return changed(image, "icon") ? "Change database icon" : "Change database";
      case "files":
      case "media":
        return changed(image, "name") ? named("Rename file", name) : "Change file";
    }
  }

  const cells = images.filter(cellOf);
  if (cells.length > 0) {
    const attributeOf = (i: Image) => String((i.after ?? i.before)?.attribute ?? "");
    const attribute = attributeOf(cells[0]);
    const name = names.attributeName(attribute);
    if (cells.length === 1) return name ? `Edit ${name}` : "Edit cell";
    if (name && cells.every((i) => attributeOf(i) === attribute)) {
      const kinds = new Set(cells.map((i) => names.recordKind(String((i.after ?? i.before)?.record ?? ""))));
      const plural = kinds.size === 1 ? (RECORD_NOUNS[[...kinds][0]]?.many ?? "records") : "records";
      return `Edit ${name} on ${cells.length} ${plural}`;
    }
    return `Edit ${cells.length} cells`;
  }
  const rows = images.filter((i) => i.table === "values");
  if (rows.length > 0) return rows.some((i) => isClaimValue(i.after ?? i.before)) ? "Edit claim chart" : "Edit note";

  const docs = Array.isArray(operation.docs) ? operation.docs.filter(isRow) : [];
  if (docs.length > 0) {
    const key = String(docs[0].key);
    const name = names.docName(key);
    switch (names.docKind(key)) {
      case "mapping":
        return "Edit claim chart";
      case "product":
        return name ? `Edit description of ${name}` : "Edit product description";
      case "page":
        return named("Edit page", name);
      default:
        return "Edit note";
    }
  }
  return "Change";
}
