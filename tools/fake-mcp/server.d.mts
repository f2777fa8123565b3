export interface FakeMcpRequest {
  path: string;
  method: string;
  headers: Record<string, string | string[] | undefined>;
  body: any;
}

export interface FakeMcp {
  port: number;
  url: string;
  requests: FakeMcpRequest[];
  close(): Promise<void>;
}

export const FAKE_TOOLS: { name: string; description: string; inputSchema: unknown }[];
export function startFakeMcp(): Promise<FakeMcp>;
