import { McpError, type McpClient, type ToolResult } from "./client";

export const UNAUTHORIZED = "The connector is unauthorized. The user can reconnect it in Settings.";

/**
 * Calls a connector's tool with fresh headers; when the server refuses the
 * credentials the call is made once more after a forced token refresh.
 */
export function callWithRefresh(
  clientFor: (headers: Record<string, string>) => McpClient,
  headers: (force: boolean) => Promise<Record<string, string>>,
  tool: string,
  args: Record<string, unknown>,
  signal?: AbortSignal,
): Promise<ToolResult> {
  return callWithFreshClient(async (force) => clientFor(await headers(force)), tool, args, signal);
}

/** The same retry over a source of clients: `clientOf(true)` answers one with freshly forced credentials. */
export async function callWithFreshClient(
  clientOf: (force: boolean) => Promise<McpClient>,
  tool: string,
  args: Record<string, unknown>,
  signal?: AbortSignal,
): Promise<ToolResult> {
  try {
    return await (await clientOf(false)).callTool(tool, args, signal);
  } catch (error) {
    if (!(error instanceof McpError) || error.kind !== "unauthorized") throw error;
  }
  try {
    return await (await clientOf(true)).callTool(tool, args, signal);
  } catch (error) {
    if (error instanceof McpError && error.kind === "unauthorized") throw new Error(UNAUTHORIZED);
    throw error;
  }
}
