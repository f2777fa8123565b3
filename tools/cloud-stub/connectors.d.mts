export interface CloudConnectorTable {
  handlers: Record<string, (args: any) => unknown>;
  records(): any[];
  put(record: {
    name: string;
    slug: string;
    url: string;
    auth?: unknown;
    preset?: string;
    tools?: unknown[];
    status?: unknown;
    enabled?: boolean;
  }): string;
}

export function cloudConnectorTable(options?: {
  changed?: () => void;
  now?: () => number;
  authorizeUrl?: (record: { _id: string; url: string }) => string;
}): CloudConnectorTable;
