/** A header the connector sends; its value lives in the keyring. */
export interface ConnectorHeader {
  name: string;
  value: string;
}

export interface OAuthTokens {
  access: string;
  refresh?: string;
  expiresAt?: number;
}

export interface OAuthEndpoints {
  authorization: string;
  token: string;
  registration?: string;
}

export type ConnectorAuth =
  | { kind: "none" }
  | { kind: "headers"; headers: ConnectorHeader[] }
  | { kind: "oauth"; clientId?: string; clientSecret?: string; scope?: string; endpoints?: OAuthEndpoints; tokens?: OAuthTokens };

export interface ExposedTool {
  exposed: string;
  remote: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export interface ConnectorStatus {
  kind: "ok" | "error";
  message?: string;
  checkedAt: number;
}

export interface DeviceConnector {
  _id: string;
  name: string;
  slug: string;
  url: string;
  enabled: boolean;
  auth: ConnectorAuth;
  preset?: string;
  tools?: ExposedTool[];
  status?: ConnectorStatus;
  updated_at: number;
}

/**
 * A connector the cloud keeps, as it lists them: the fields of a device
 * connector, with credentials left out (header values only by their first 4
 * characters, tokens without their secrets).
 */
export type CloudConnector = DeviceConnector;
