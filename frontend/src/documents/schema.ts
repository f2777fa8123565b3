import { Extension, Mark, Node, getSchema, mergeAttributes, type Extensions, type JSONContent } from "@tiptap/core";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import type { Node as PmNode, Schema } from "@tiptap/pm/model";
import { goToNextCell, tableEditing } from "@tiptap/pm/tables";
import StarterKit from "@tiptap/starter-kit";

/**
 * The rich-text schema of versioned documents. Node and mark names, and
 * their attributes, are what other clients and the store write, so they
 * never change; a view may replace how a node is drawn, never its name.
 */
export type DocumentKind = "note" | "mapping";

type Attrs = Record<string, unknown>;

// Attribute values travel as JSON in data attributes, so objects and lists
// survive a copy and paste through HTML as well as the JSON form.
function attributes(defaults: Attrs) {
  return () =>
    Object.fromEntries(
      Object.entries(defaults).map(([name, fallback]) => [
        name,
        {
          default: fallback,
          parseHTML: (element: HTMLElement) => {
            const raw = element.getAttribute(`data-${name.toLowerCase()}`);
            if (raw === null) return fallback;
            try {
              return JSON.parse(raw);
            } catch {
              return fallback;
            }
          },
          renderHTML: (attrs: Attrs) =>
            attrs[name] === null || attrs[name] === undefined ? {} : { [`data-${name.toLowerCase()}`]: JSON.stringify(attrs[name]) },
        },
      ]),
    );
}

/** A node whose view comes from elsewhere: here only its name, attributes and a plain HTML form. */
function plainNode(name: string, spec: { inline?: boolean; content?: string; group?: string; tag?: string; defaults?: Attrs; atom?: boolean }) {
  const tag = spec.tag ?? (spec.inline ? "span" : "div");
  return Node.create({
    name,
    inline: spec.inline ?? false,
    group: spec.group ?? (spec.inline ? "inline" : "block"),
    content: spec.content,
    atom: spec.atom ?? spec.content === undefined,
    selectable: true,
    draggable: !spec.inline,
    addAttributes: attributes(spec.defaults ?? {}),
    parseHTML: () => [{ tag: `${tag}[data-type="${name}"]` }],
    renderHTML: ({ HTMLAttributes }) =>
      spec.content === undefined ? [tag, mergeAttributes(HTMLAttributes, { "data-type": name })] : [tag, mergeAttributes(HTMLAttributes, { "data-type": name }), 0],
  });
}

function plainMark(name: string, tag: string, defaults: Attrs = {}, inclusive = true) {
  return Mark.create({
    name,
    inclusive,
    addAttributes: attributes(defaults),
    parseHTML: () => (Object.keys(defaults).length === 0 && tag !== "span" ? [{ tag }, { tag: `${tag}[data-type="${name}"]` }] : [{ tag: `${tag}[data-type="${name}"]` }]),
    renderHTML: ({ HTMLAttributes }) => [tag, mergeAttributes(HTMLAttributes, { "data-type": name }), 0],
  });
}

const Superscript = plainMark("superscript", "sup");
const Subscript = plainMark("subscript", "sub");
const Figref = plainMark("figref", "span", { idref: null });

// Blocks written by the store carry an id (a note made from plain text gets
// one per paragraph); links to a place in a document name it.
const BLOCK_ID_TYPES = ["paragraph", "heading", "blockquote", "codeBlock", "bulletList", "orderedList", "listItem", "taskList", "taskItem", "horizontalRule", "image", "file", "stlModel", "chart", "patentTable", "productTable", "drawing", "molecule", "replay", "tableOfContents", "table"];
const BlockIds = Extension.create({
  name: "blockIds",
  addGlobalAttributes: () => [
    {
      types: BLOCK_ID_TYPES,
      attributes: {
        id: {
          default: null,
          parseHTML: (element: HTMLElement) => element.getAttribute("data-id"),
          renderHTML: (attrs: Attrs) => (typeof attrs.id === "string" ? { "data-id": attrs.id } : {}),
        },
      },
    },
  ],
});

// Nodes of note documents drawn by the note views.
const noteNodes = [
  plainNode("patentTable", { defaults: { patents: [], columns: null, title: null } }),
  plainNode("productTable", { defaults: { products: [], columns: null, title: null } }),
  // A cited record: kind "patent", "paper", "standard" or "product", its id, and where in it.
  plainNode("citation", { inline: true, defaults: { kind: "patent", id: null, label: null, cite: null } }),
  plainNode("chart", { defaults: { chart: null, database: null, title: null } }),
  plainNode("image", { tag: "figure", defaults: { key: null, src: null, alt: null, title: null, width: null } }),
  plainNode("file", { defaults: { key: null, name: null, mime: null, size: null } }),
  plainNode("stlModel", { defaults: { key: null, name: null, preview: null, size: null } }),
  // Product descriptions: a drawing kept as its scene file and a PNG preview, a
  // structure from SMILES, a recorded replay and a table of contents of the headings.
  plainNode("drawing", { defaults: { scene: null, preview: null, title: null, width: null } }),
  plainNode("molecule", { defaults: { smiles: "" } }),
  plainNode("replay", { defaults: { replay: null, title: null } }),
  plainNode("tableOfContents", {}),
];

// Tables of rows of cells; the roles tell the table editing plugin which node is which.
const TABLE_ROLES: Record<string, string> = { table: "table", tableRow: "row", tableCell: "cell", tableHeader: "header_cell" };
const TableRoles = Extension.create({
  name: "tableRoles",
  extendNodeSchema: (extension) => (TABLE_ROLES[extension.name] ? { tableRole: TABLE_ROLES[extension.name] } : {}),
});
const cellAttributes = () => ({
  colspan: { default: 1, parseHTML: (e: HTMLElement) => Number(e.getAttribute("colspan") ?? 1) || 1 },
  rowspan: { default: 1, parseHTML: (e: HTMLElement) => Number(e.getAttribute("rowspan") ?? 1) || 1 },
  colwidth: {
    default: null,
    parseHTML: (e: HTMLElement) => {
      const widths = (e.getAttribute("colwidth") ?? "").split(",").map(Number);
      return widths.length > 0 && widths.every((w) => Number.isFinite(w) && w > 0) ? widths : null;
    },
    renderHTML: (attrs: Attrs) => (Array.isArray(attrs.colwidth) ? { colwidth: attrs.colwidth.join(",") } : {}),
  },
});
const tableCell = (name: string, tag: "td" | "th") =>
  Node.create({
    name,
    content: "block+",
    isolating: true,
    addAttributes: cellAttributes,
    parseHTML: () => [{ tag }],
    renderHTML: ({ HTMLAttributes }) => [tag, HTMLAttributes, 0],
  });
const tableNodes = [
  TableRoles,
  Node.create({
    name: "table",
    group: "block",
    content: "tableRow+",
    isolating: true,
    parseHTML: () => [{ tag: "table" }],
    renderHTML: ({ HTMLAttributes }) => ["table", HTMLAttributes, ["tbody", 0]],
    addProseMirrorPlugins: () => [tableEditing()],
    addKeyboardShortcuts: () => ({ Tab: ({ editor }) => goToNextCell(1)(editor.state, editor.view.dispatch), "Shift-Tab": ({ editor }) => goToNextCell(-1)(editor.state, editor.view.dispatch) }),
  }),
  Node.create({ name: "tableRow", content: "(tableCell | tableHeader)*", parseHTML: () => [{ tag: "tr" }], renderHTML: ({ HTMLAttributes }) => ["tr", HTMLAttributes, 0] }),
  tableCell("tableCell", "td"),
  tableCell("tableHeader", "th"),
];

const POSITION = { pageNumber: null, boundingRect: null, rects: [] };
const fileRef = (name: string) =>
  plainNode(name, { inline: true, defaults: { key: null, title: null, position: POSITION, paragraph: null, highlight: null } });

// The claim chart: the claim split into elements, and one column of findings per target.
const mappingNodes = [
  plainNode("claimColumn", { content: "claimElement*", group: "block" }),
  plainNode("claimElement", { content: "inline*", group: "chartCell", defaults: { rowId: null } }),
  plainNode("mappingColumn", { content: "mappingElement*", group: "block", defaults: { target: null } }),
  plainNode("mappingElement", { content: "paragraph+", group: "chartCell", defaults: { rowId: null, status: null } }),
  plainNode("patentImage", { inline: true, defaults: { file: null, patent: null } }),
  fileRef("pdfRef"),
  fileRef("imageRef"),
  fileRef("screenshotRef"),
  plainNode("docRef", { inline: true, defaults: { product: null, nodeId: null, label: null } }),
];

const mappingMarks = [
  Figref,
  plainMark("interpretation", "span", { parts: [] }, false),
  plainMark("claimReference", "span", { claims: [] }, false),
  plainMark("mappingRef", "span", { mapping: null, rowId: null, label: null, patent: null, target: null, kind: null, claim: null }, false),
  plainMark("patentRef", "span", { patent: null }, false),
  plainMark("claimRef", "span", { patent: null, claim: null, text: null }, false),
  plainMark("descriptionRef", "span", { patent: null, paragraph: null, text: null }, false),
  // A region of a figure names the reference sign it shows and its box in image pixels.
  plainMark("figureRef", "span", { patent: null, figureId: null, file: null, num: null, label: null, box: null }, false),
  plainMark("paperRef", "span", { paper: null, quote: null }, false),
  plainMark("standardRef", "span", { standard: null, clause: null, heading: null, quote: null }, false),
];

// A chart document's top level: the claim column, the target columns and free paragraphs.
const MappingDocument = Node.create({ name: "doc", topNode: true, content: "(paragraph | claimColumn | mappingColumn)+" });

/** The extensions of a note document (notes, note pages, product descriptions). */
export function noteExtensions(): Extensions {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      link: { openOnClick: false },
      // Extra nodes added on load would turn every opening into an edit.
      trailingNode: false,
    }),
    TaskList,
    TaskItem.configure({ nested: true }),
    Superscript,
    Subscript,
    Figref,
    BlockIds,
    ...noteNodes,
    ...tableNodes,
  ];
}

/** The extensions of a claim chart document. */
export function mappingExtensions(): Extensions {
  return [
    StarterKit.configure({
      document: false,
      blockquote: false,
      bulletList: false,
      orderedList: false,
      listItem: false,
      listKeymap: false,
      codeBlock: false,
      code: false,
      heading: false,
      horizontalRule: false,
      strike: false,
      link: false,
      trailingNode: false,
    }),
    MappingDocument,
    Superscript,
    Subscript,
    BlockIds,
    ...mappingNodes,
    ...mappingMarks,
  ];
}

export function extensionsFor(kind: DocumentKind): Extensions {
  return kind === "mapping" ? mappingExtensions() : noteExtensions();
}

const schemas = new Map<DocumentKind, Schema>();

/** The ProseMirror schema of a kind, built once. */
export function documentSchema(kind: DocumentKind): Schema {
  let schema = schemas.get(kind);
  if (!schema) {
    schema = getSchema(extensionsFor(kind));
    schemas.set(kind, schema);
  }
  return schema;
}

/**
 * The document of stored content (an object or its JSON text) in a schema,
 * or null when it is not a document or holds anything the schema does not
 * know or allow there.
 */
export function parseDocument(content: unknown, schema: Schema): PmNode | null {
  let json = content;
  if (typeof json === "string") {
    try {
      json = JSON.parse(json);
    } catch {
      return null;
    }
  }
  if (!json || typeof json !== "object" || (json as JSONContent).type !== "doc") return null;
  try {
    const doc = schema.nodeFromJSON(json);
    doc.check();
    return doc;
  } catch {
    return null;
  }
}

/** Whether stored content is a document this version can show and edit. */
export function fitsSchema(json: unknown, kind: DocumentKind): boolean {
  return parseDocument(json, documentSchema(kind)) !== null;
}
