export interface FakeToolCall {
  id: string;
  name: string;
  input?: unknown;
}

/** One queued answer: text, signed reasoning, tool calls, a finish for length, or an HTTP error. */
export interface FakeReply {
  text?: string;
  reasoning?: { text: string; signature?: string };
  toolCalls?: FakeToolCall[];
  finish?: "length";
  status?: number;
  error?: string;
  /** Streams half the reply, then waits for `release()`. */
  hold?: boolean;
}

export type FakeApi = "anthropic" | "openai-responses" | "openai-chat" | "gemini" | "models" | "gemini-models";

export interface FakeAiRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  api: FakeApi | null;
  /** Set on a request answered aside (the follow-up suggestion), which took no queued reply. */
  aside?: true;
}

export interface FakeAi {
  port: number;
  url: string;
  requests: FakeAiRequest[];
  queue(...replies: FakeReply[]): void;
  models(ids: string[]): void;
  /** Finishes the held replies streaming now. */
  release(): void;
  waitForRequests(count: number): Promise<void>;
  close(): Promise<void>;
}

export function apiOf(method: string, path: string, query: URLSearchParams): FakeApi | null;
/** Whether a request is the chat box's follow-up suggestion (an `aside` for the window's tests). */
export function isFollowUpRequest(body: unknown): boolean;
export function startFakeAi(options?: { models?: string[]; aside?: (body: unknown) => boolean }): Promise<FakeAi>;
