// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  effectivePermission,
  granted,
  mayManage,
  memberChoices,
  orgChoices,
  publicChoices,
  readAccess,
  revoked,
  type AccessEntry,
  type Permission,
} from "./access";

const org = (permission: Permission, source?: string): AccessEntry => ({ group: "org", permission, ...(source ? { source } : {}) });
const pub = (permission: Permission, source?: string): AccessEntry => ({ group: "public", permission, ...(source ? { source } : {}) });
const bob = (permission: Permission, source?: string): AccessEntry => ({ user: "bob", permission, ...(source ? { source } : {}) });
const selectable = (choices: { permission: Permission; selectable: boolean }[]) => choices.filter((c) => c.selectable).map((c) => c.permission);

describe("the effective permission of a member", () => {
  it.each<[string, AccessEntry[], Permission]>([
    ["an own read-only under an organisation's read-and-write", [org("read-and-write"), bob("read-only")], "read-and-write"],
    ["an own no-access under a disabled organisation", [bob("no-access")], "no-access"],
    ["an own no-access does not lower the organisation's grant", [org("read-only"), bob("no-access")], "read-only"],
    ["an own grant above the organisation's", [org("read-only"), bob("full-access")], "full-access"],
    ["public access counts like the organisation's", [pub("read-only")], "read-only"],
    ["nothing at all", [], "no-access"],
    ["an inherited grant replaces no-access", [bob("read-and-write", "f1")], "read-and-write"],
    ["the higher of own and inherited", [bob("read-only"), bob("full-access", "f1")], "full-access"],
    ["a lower inherited grant leaves the own one", [org("read-and-write"), bob("read-only", "f1")], "read-and-write"],
  ])("%s", (_, list, expected) => {
    expect(effectivePermission(list, "bob")).toBe(expected);
  });

  it("lets only a member with full access manage", () => {
    expect(mayManage([org("read-and-write")], "bob")).toBe(false);
    expect(mayManage([bob("full-access", "f1")], "bob")).toBe(true);
    expect(mayManage([org("full-access")], null)).toBe(false);
  });
});

describe("the choices offered", () => {
  it("keeps the organisation from going below what it inherits from a folder", () => {
    expect(selectable(orgChoices([org("read-and-write", "f1")]))).toEqual(["read-and-write"]);
    expect(selectable(orgChoices([org("read-only", "f1")]))).toEqual(["read-only", "read-and-write"]);
    expect(selectable(orgChoices([]))).toEqual(["disabled", "read-only", "read-and-write"]);
  });

  it("cannot revoke public access inherited from a folder", () => {
    expect(selectable(publicChoices([pub("read-only", "f1")]))).toEqual(["read-only"]);
    expect(selectable(publicChoices([pub("read-only")]))).toEqual(["disabled", "read-only"]);
  });

  it("offers a member nothing below the floor, and no-access only without one", () => {
    expect(selectable(memberChoices([bob("no-access")], "bob"))).toEqual(["full-access", "read-and-write", "read-only", "no-access"]);
    expect(selectable(memberChoices([org("read-and-write")], "bob"))).toEqual(["full-access", "read-and-write"]);
    expect(selectable(memberChoices([bob("read-only", "f1")], "bob"))).toEqual(["full-access", "read-and-write", "read-only"]);
  });
});

describe("changing a list", () => {
  const list = [org("read-only"), org("read-and-write", "f1"), bob("read-only")];

  it("replaces the own entry, appends a new one and never touches inherited ones", () => {
    expect(granted(list, { group: "org" }, "full-access")).toEqual([org("full-access"), org("read-and-write", "f1"), bob("read-only")]);
    expect(granted(list, { user: "ann" }, "read-only")).toEqual([...list, { user: "ann", permission: "read-only" }]);
    expect(revoked(list, { group: "org" })).toEqual([org("read-and-write", "f1"), bob("read-only")]);
    expect(revoked([bob("read-only", "f1")], { user: "bob" })).toEqual([bob("read-only", "f1")]);
  });

  it("reads only well-formed entries from the backend", () => {
    expect(readAccess([org("read-only"), { group: "org", permission: "owner" }, { permission: "read-only" }, null, { user: "", permission: "read-only" }, bob("full-access", "f1")])).toEqual([
      org("read-only"),
      bob("full-access", "f1"),
    ]);
    expect(readAccess("nope")).toEqual([]);
  });
});
