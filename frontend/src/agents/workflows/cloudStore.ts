// The workflow store as the cloud backend answers it.
import type { CloudClient } from "../../cloud/client";
import { isPlainObject } from "../messages/text";
import type { WorkflowRecord, WorkflowStore } from "./driver";

/** The backend's function for each store operation. */
export const WORKFLOW_FUNCTIONS = {
  create: "workflows:create",
  watch: "workflows:get",
  update: "workflows:update",
  finish: "workflows:finish",
  children: "workflows:children",
  advance: "workflows:advance",
} as const;

export function cloudWorkflowStore(client: Pick<CloudClient, "mutation" | "watch">): WorkflowStore {
  return {
    create: async (a) => String(await client.mutation(WORKFLOW_FUNCTIONS.create, a)),
    watch: (id, onChange) =>
      client.watch(WORKFLOW_FUNCTIONS.watch, { workflow: id }, (value) => {
        if (isPlainObject(value)) onChange({ ...(value as unknown as WorkflowRecord), id, entries: Array.isArray(value.entries) ? value.entries : [] });
      }),
    update: async (a) => (await client.mutation(WORKFLOW_FUNCTIONS.update, a)) !== false,
    finish: async (a) => void (await client.mutation(WORKFLOW_FUNCTIONS.finish, a)),
    children: async (a) => {
      const answer = await client.mutation(WORKFLOW_FUNCTIONS.children, a);
      return Array.isArray(answer) ? (answer as { agent: string; turn?: string }[]) : [];
    },
    advance: async (a) => {
      const answer = await client.mutation(WORKFLOW_FUNCTIONS.advance, a);
      return Array.isArray(answer) ? answer.filter((x): x is string => typeof x === "string") : [];
    },
  };
}
