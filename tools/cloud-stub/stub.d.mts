import type { WebSocket as WsWebSocket } from "ws";
import type { CloudConnectorTable } from "./connectors.mjs";
import type { SearchCorpus } from "./search.mjs";

export const WebSocket: typeof WsWebSocket;
export const DEV_SESSION_TOKEN: string;
export const SIGN_IN_CODE: string;
export function encodeTs(n: number): string;

export interface StubRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

export interface CloudStub {
  port: number;
  url: string;
  requests: StubRequest[];
  messages: { type: string; [key: string]: unknown }[];
  sockets: number;
  connectors: CloudConnectorTable;
  search: SearchCorpus;
  /** The new account's API key as it stands. */
  account: { key(): string };
  on(name: string, handler: unknown): CloudStub;
  changed(name: string): void;
  failHttp(path: string, status: number | null): void;
  serve(path: string, body: Uint8Array | string | null, type?: string): void;
  delay(ms: number): void;
  hold(name: string): void;
  release(name: string): void;
  dropSockets(): void;
  serveExport(
    database: string,
    object: string,
    manifest: { exportVersion: number; entries: { attribute: string; key: string; url?: string }[] },
    removed?: string[][],
  ): void;
  issueSession(): string;
  close(): Promise<void>;
}

export function startCloudStub(options?: { port?: number; corpus?: boolean }): Promise<CloudStub>;
