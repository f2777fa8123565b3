import type { ReactNode } from "react";
import { render } from "@testing-library/react";
import { FakeCloud } from "../cloud/fake";
import { createMemoryRouter, RouterProvider } from "react-router";
import { SettingsHostProvider, type SettingsHost } from "../settings/SettingsHost";
import { memoryStore } from "./memoryStore";

/** Renders `node` at `path` inside a router and a settings host of an owner; answers the router and the host's store. */
export function renderInSettingsHost(node: ReactNode, host: Partial<SettingsHost> = {}, path = "/") {
  const kv = memoryStore();
  const value = { role: "owner", userId: "user_fake_1", offers: { providers: true }, kv, cloud: new FakeCloud(), ...host };
  const router = createMemoryRouter([{ path: "*", element: <SettingsHostProvider host={value}>{node}</SettingsHostProvider> }], {
    initialEntries: [path],
  });
  render(<RouterProvider router={router} />);
  return { router, kv };
}
