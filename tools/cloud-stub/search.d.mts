export interface SearchRecord {
  /** Per filter field, the lower-case terms the record matches. */
  terms?: Record<string, string[]>;
  [column: string]: unknown;
}

export interface SearchCorpus {
  handlers: Record<string, (args: any) => unknown>;
  identity: Record<"patent" | "paper" | "standard", string>;
  put(kind: "patent" | "paper" | "standard", records: SearchRecord[]): void;
}

export function searchCorpus(): SearchCorpus;
