import type { AppRow } from "../settings/account/AppsSection";

/** A live app of a database the user has full access to, with `change` over it. */
export const appRow = (change: Partial<AppRow> = {}): AppRow => ({
  _id: "a1",
  title: "Demo",
  url: "https://demo.apps.example/",
  name: null,
  live: "abc123",
  database: "db1",
  databaseName: "Research",
  creator: "Ann",
  bytes: 2048,
  status: "live",
  public: false,
  level: "full-access",
  removable: true,
  ...change,
});
