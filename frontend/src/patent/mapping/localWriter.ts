// Claim charts of a database kept on this computer: one claim row per charted
// claim, keyed by patent, normalised target and claim number.
import type { LocalData } from "../../local/localData";
import { isRecordKind } from "../../records";
import { normaliseTarget } from "./targets";
import { isRow, type Row } from "./types";

export interface MappingWriter {
  /** `agent` names the agent whose change it is, for the undo stack and the trash. */
  insert(db: string, args: Row, agent?: string): Promise<unknown>;
  remove(db: string, args: Row, agent?: string): Promise<unknown>;
}

const claimNumber = (value: unknown) => (typeof value === "number" && Number.isInteger(value) && value >= 1 ? value : null);

export function localMappingWriter(data: LocalData): MappingWriter {
  return {
    /** Creates the claim rows of a chart that do not exist yet; answers each claim with its row id. */
    async insert(db, args, agent) {
      const kind = args.kind;
      if (!isRecordKind(kind)) throw new Error(`unknown mapping target kind: ${String(kind)}`);
      const target = normaliseTarget(kind, typeof args.target === "string" ? args.target : "");
      if (!target.ok) throw new Error(target.error);
      if (typeof args.patent !== "string" || args.patent === "") throw new Error("a mapping needs the charted patent");
      const claims = (Array.isArray(args.claims) ? args.claims : []).filter(isRow);
      const out: { _id: string; claim: number }[] = [];
      for (const entry of claims) {
        const claim = claimNumber(entry.number ?? entry.claim);
        if (claim === null) continue;
        const dependsOn = Array.isArray(entry.dependsOn) && entry.dependsOn.length > 0 ? { dependsOn: entry.dependsOn } : {};
        const id = await data.mutate("mappings:upsert", { database: db, record: args.patent, attribute: target.target, claim, kind, ...dependsOn, step: args.step }, false, agent);
        if (typeof id === "string") out.push({ _id: id, claim });
      }
      return out;
    },
    /** Moves one claim row to the trash, as part of the caller's step. */
    remove(db, args, agent) {
      const id = typeof args.id === "string" ? args.id : args.value;
      if (typeof id !== "string" || id === "") return Promise.reject(new Error("a mapping removal needs the mapping's id"));
      return data.mutate("mappings:remove", { database: db, id, step: args.step }, false, agent);
    },
  };
}
