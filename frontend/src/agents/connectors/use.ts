import { McpError, type McpClient, type ToolResult } from "./client";

export const UNAUTHORIZED = "The connector is unauthorized. The user can reconnect it in Settings.";

/**
 * Calls a connector's tool with fresh headers; when the server refuses the
 * credentials the call is made once more after a forced token refresh.
 */
export async function callWithRefresh(
  clientFor: (headers: Record<string, string>) => McpClient,
  headers: (force: boolean) => Promise<Record<string, string>>,
  tool: string,
  args: Record<string, unknown>,
  signal?: AbortSignal,
): Promise<ToolResult> {
  try {
    return await clientFor(await headers(false)).callTool(tool, args, signal);
  } catch (error) {
    if (!(error instanceof McpError) || error.kind !== "unauthorized") throw error;
  }
  try {
    return await clientFor(await headers(true)).callTool(tool, args, signal);
  } catch (error) {
    if (error instanceof McpError && error.kind === "unauthorized") throw new Error(UNAUTHORIZED);
    throw error;
  }
}
