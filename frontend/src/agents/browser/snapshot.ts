import { SNAPSHOT_MAX_LINES } from "./constants";

/** One listed node of the page script's tree. */
export interface SnapNode {
  kind: "el" | "text" | "img" | "shadow";
  tag: string;
  attrs: [string, string][];
  children: SnapNode[];
  index?: number;
  name?: string;
  text?: string;
  frame?: boolean;
  blockedBy?: string;
  compound?: string;
  fp?: string;
}

/** What the page script answers. */
export interface PageSnapshot {
  url: string;
  title: string;
  viewport: { width: number; height: number };
  count: number;
  tree: SnapNode[];
  fingerprints: string[];
  modal: { kind: "Modal" | "Overlay"; name: string; first: number; last: number; hidden: number } | null;
  blocked: { n: number; by: string } | null;
  truncated: boolean;
}

export interface SnapshotState {
  /** Requests of the page still running. */
  pending: number;
  /** The page did not settle within the wait after its load. */
  changing: boolean;
}

function attributes(n: SnapNode): string {
  let out = "";
  if (n.name && n.name !== n.text) out += ` label=${JSON.stringify(n.name)}`;
  for (const [k, v] of n.attrs) out += ` ${k}=${JSON.stringify(v)}`;
  if (n.blockedBy) out += ` blocked-by=${JSON.stringify(n.blockedBy)}`;
  if (n.compound) out += ` compound=${JSON.stringify(n.compound)}`;
  return out;
}

/** The header lines of a snapshot, before the tree. */
export function snapshotHeader(s: PageSnapshot, state: SnapshotState): string[] {
  const lines = [`URL: ${s.url}`];
  if (s.title) lines.push(`Title: ${s.title}`);
  lines.push(`Viewport: ${s.viewport.width}x${s.viewport.height}`, `Interactive elements: ${s.count}`);
  if (s.modal) {
    const start = `${s.modal.kind}: ${JSON.stringify(s.modal.name)}`;
    let line =
      s.modal.first < 0
        ? `${start} is open and offers no control; press Escape or navigate elsewhere`
        : `${start} is open; only [${s.modal.first}] to [${s.modal.last}] can be clicked until it is closed`;
    if (s.modal.hidden > 0) line += `; ${s.modal.hidden} controls behind it are not listed, and read still returns the page's text`;
    lines.push(line);
  } else if (s.blocked) lines.push(`Blocked: ${s.blocked.n} of ${s.count} by ${s.blocked.by}`);
  if (s.truncated) lines.push("Truncated: the page has more elements than listed");
  if (state.pending > 0) lines.push(`Loading: ${state.pending} requests still pending; re-read if the page looks incomplete`);
  else if (state.changing) lines.push("Changing: the page kept changing for 3 s after it loaded");
  return lines;
}

/** The tree lines: two blanks a level, "*" before what the previous snapshot did not have. */
export function snapshotTree(tree: SnapNode[], previous: ReadonlySet<string> | null): string[] {
  const lines: string[] = [];
  let stopped = false;
  const visit = (n: SnapNode, depth: number) => {
    if (stopped) return;
    if (lines.length >= SNAPSHOT_MAX_LINES) {
      lines.push(`[truncated at ${SNAPSHOT_MAX_LINES} lines]`);
      stopped = true;
      return;
    }
    const pad = "  ".repeat(depth);
    if (n.kind === "shadow") lines.push(`${pad}|SHADOW(open)|`);
    else if (n.kind === "img") lines.push(`${pad}<img${attributes(n)}>`);
    else if (n.kind === "el") {
      const fresh = previous !== null && n.fp !== undefined && !previous.has(n.fp) ? "*" : "";
      lines.push(`${pad}${fresh}[${n.index}]<${n.tag}${attributes(n)}>${n.text ?? ""}${n.frame ? " (iframe)" : ""}`);
    } else lines.push(`${pad}<${n.tag}${attributes(n)}>${n.text ?? ""}`);
    for (const c of n.children) visit(c, depth + 1);
  };
  for (const n of tree) visit(n, 0);
  return lines.length ? lines : ["[empty page]"];
}

/** The whole snapshot text. */
export function formatSnapshot(s: PageSnapshot, state: SnapshotState, previous: ReadonlySet<string> | null): string {
  return [...snapshotHeader(s, state), "", ...snapshotTree(s.tree, previous)].join("\n");
}
