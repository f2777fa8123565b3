import type { Tool } from "ai";

/** The tools of the connectors chosen for a conversation, by their exposed names. */
export type ConnectorTools = (chosen: readonly string[]) => Promise<Record<string, Tool>>;

// None until the connectors module installs its source at start-up; turns
// read the connectors only through here, so the engine imports none of them.
let source: ConnectorTools = async () => ({});

/** Replaces the source of connector tools (the connectors module and tests). */
export function setConnectorTools(next: ConnectorTools): void {
  source = next;
}

/**
 * The connector tools for one turn. A connector that cannot be read leaves
 * the turn with its other tools rather than failing it.
 */
export async function turnConnectorTools(chosen: readonly string[], log: (text: string, error: unknown) => void = (t, e) => console.warn(t, e)): Promise<Record<string, Tool>> {
  if (chosen.length === 0) return {};
  try {
    return await source(chosen);
  } catch (error) {
    log("[connectors] tools unavailable for the turn", error);
    return {};
  }
}
