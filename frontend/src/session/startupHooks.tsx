import type { ReactNode } from "react";
import { configureModels, generateOnce } from "../ai/models";
import { startDeepLinks } from "../auth/deepLinks";
import { createLiveAuthClient } from "../auth/live";
import type { StartupHooks } from "../bootstrap";
import type { CloudClient } from "../cloud/client";
import { toastNotifier } from "../notify";
import { commandStore } from "../platform/desktop";
import { describeDevice, type DeviceDescription } from "./devicePresence";
import { beginResume, createSession, type Session } from "./session";
import { SessionGate } from "./SessionGate";
import { useSessionStatusStore } from "./status";

/** The start-up steps of signing in: the client, the deep links, this computer, the query cache's life and the gate. */
export function createSessionHooks(make: (siteUrl: string, secrets: ReturnType<typeof commandStore>) => Session["auth"] = createLiveAuthClient): Partial<StartupHooks> {
  let session: Session | null = null;
  let cloud: CloudClient | null = null;
  let device: DeviceDescription | null = null;
  const required = <T,>(value: T | null): T => {
    if (value === null) throw new Error("the session is used before start-up created it");
    return value;
  };
  return {
    createSignInClient(config) {
      const secrets = commandStore("secret_get", "secret_set", "secret_delete");
      const kv = commandStore("store_kv_get", "store_kv_set", "store_kv_delete");
      session = createSession(make(config.convexSiteUrl, secrets), secrets, kv);
      // The stored session is read while the rest of the start goes on; the gate continues from it.
      void beginResume(session);
    },
    startDeepLinks(config) {
      // Links complete in the background: start-up does not wait for the network.
      void startDeepLinks({ config, secrets: required(session).secrets, notifier: toastNotifier });
    },
    describeDevice(context) {
      device = describeDevice(context.platform.kv);
      // Begun now so the first beat need not wait, while the start goes on; a failure is retried at that beat.
      void device().catch(() => {});
    },
    subscribeSession(context) {
      cloud = context.cloud;
      const current = required(session);
      // Hosted models are signed with the session's short-lived cloud tokens.
      configureModels({ siteUrl: context.config.convexSiteUrl, token: () => current.tokens.fetchToken({ forceRefreshToken: false }) });
      if (context.config.channel === "dev")
        window.__zentrovaDev = {
          ...(window.__zentrovaDev ?? { platform: context.platform, navigate: (path) => context.router.navigate(path), cloud }),
          session: { status: () => useSessionStatusStore.getState().status, signOut: () => current.signOut() },
          ai: { generate: generateOnce },
        };
      useSessionStatusStore.subscribe((now, before) => {
        if (before.status === "signedIn" && now.status !== "signedIn") context.queryClient.clear();
      });
    },
    SessionGate: ({ children }: { children: ReactNode }) => (
      <SessionGate session={required(session)} cloud={required(cloud)} device={required(device)}>
        {children}
      </SessionGate>
    ),
  };
}
