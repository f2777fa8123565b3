// How an app version's build and review read in its build log. Everything here is shown
// as plain text: logs, findings and diagnostics come from the app's own code and tools.
type Row = Record<string, unknown>;
const isRow = (value: unknown): value is Row => value !== null && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);
const count = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

export interface Build {
  seq: number | null;
  status: string;
  failure?: string;
  log?: string;
  diagnostics: Diagnostic[];
}

export interface Diagnostic {
  file?: string;
  tool?: string;
  line?: number;
  column?: number;
  message: string;
  error: boolean;
}

export interface Finding {
  file?: string;
  line?: number;
  category: string;
  explanation: string;
}

export interface Review {
  status: string;
  summary?: string;
  findings: Finding[];
}

export function readBuild(value: unknown): Build | null {
  if (!isRow(value)) return null;
  const diagnostics = (Array.isArray(value.diagnostics) ? value.diagnostics : []).filter(isRow).map((d) => ({
    file: text(d.file),
    tool: text(d.tool),
    line: count(d.line),
    column: count(d.column),
    message: typeof d.message === "string" ? d.message : "",
    error: d.severity === "error" || d.level === "error",
  }));
  return { seq: count(value.seq) ?? null, status: typeof value.status === "string" ? value.status : "", failure: text(value.failure), log: text(value.log), diagnostics };
}

export function readReview(value: unknown): Review | null {
  if (!isRow(value)) return null;
  const findings = (Array.isArray(value.findings) ? value.findings : []).filter(isRow).map((f) => ({
    file: text(f.file),
    line: count(f.line),
    category: typeof f.category === "string" ? f.category : "",
    explanation: typeof f.explanation === "string" ? f.explanation : "",
  }));
  return { status: typeof value.status === "string" ? value.status : "", summary: text(value.summary), findings };
}

/** A build refused by its review, or a ready one, has a review to read. */
export const hasReview = (build: Build) => build.status === "ready" || (build.status === "failed" && build.failure === "review");

export function buildState(build: Build): string {
  switch (build.status) {
    case "ready":
      return "Built";
    case "failed":
      if (build.failure === "infra") return "Failed, not caused by the app's code";
      if (build.failure === "timeout") return "Timed out";
      if (build.failure === "review") return "Refused";
      return "Failed";
    case "canceled":
      return "Canceled";
    case "queued":
      return "Queued";
    default:
      return "Building";
  }
}

export const buildHeader = (build: Build) => `Commit ${build.seq ?? "?"} · ${buildState(build)}`;

const CATEGORIES: Record<string, string> = {
  exfiltration: "Sends data elsewhere",
  credentials: "Asks for credentials",
  impersonation: "Impersonation",
  malware: "Harmful code",
  objectionable: "Objectionable content",
  unreviewable: "Can't be reviewed",
};

/** The review shown under "Review": refused or flagged, with something to say. */
export const shownReview = (review: Review | null): review is Review =>
  review !== null && (review.status === "refused" || review.status === "flagged") && (review.summary !== undefined || review.findings.length > 0);

export function findingLine(finding: Finding): string {
  const where = finding.file ? `${finding.file}${finding.line !== undefined ? `:${finding.line}` : ""}` : "";
  const label = CATEGORIES[finding.category] ?? finding.category;
  return where ? `${where} · ${label}` : label;
}

export function diagnosticLine(d: Diagnostic): string {
  let where = d.file ?? d.tool ?? "";
  if (d.line !== undefined) where += `:${d.line}`;
  if (d.line !== undefined && d.column !== undefined) where += `:${d.column}`;
  return where ? `${where} ${d.message}` : d.message;
}

/** The diagnostics to list: a shown review speaks for the "review" tool. */
export const listedDiagnostics = (build: Build, reviewShown: boolean) => build.diagnostics.filter((d) => !(reviewShown && d.tool === "review"));

export const NO_BUILD_LOG = "This version has no build log.";
