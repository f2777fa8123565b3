import { useEffect, type ReactNode } from "react";
import { createProviderReport } from "../agents/harness/setup/deviceReport";
import { SignInScreen } from "../auth/SignInScreen";
import type { CloudClient } from "../cloud/client";
import { followActiveOrganization, useActiveOrganizationStore } from "./activeOrganization";
import { followDevicePresence, type DeviceDescription } from "./devicePresence";
import { resumeSession, type Session } from "./session";
import { useSessionStatusStore } from "./status";
import { SessionContext } from "./context";
import { startTokenBridge } from "./tokenBridge";

// One report per page, so its cached statuses outlive a remount.
const providerReport = createProviderReport();

// Strict mode mounts twice; the stored session is resumed once per client.
const resumed = new WeakMap<Session, Promise<void>>();

interface GateProps {
  session: Session;
  cloud: CloudClient;
  device: DeviceDescription;
  children: ReactNode;
}

/** Shows nothing until the session is known, the sign-in screen without one, and the app with one. */
export function SessionGate({ session, cloud, device, children }: GateProps) {
  const status = useSessionStatusStore((s) => s.status);
  useEffect(() => {
    if (!resumed.has(session)) resumed.set(session, resumeSession(session));
  }, [session]);
  if (status === "unknown") return <div data-session-unknown style={{ flex: 1 }} />;
  if (status === "signedOut") return <SignInScreen session={session} />;
  return (
    <SignedIn session={session} cloud={cloud} device={device}>
      {children}
    </SignedIn>
  );
}

function SignedIn({ session, cloud, device, children }: GateProps) {
  useEffect(() => {
    const tokens = startTokenBridge(cloud, session);
    const stopOrganization = followActiveOrganization(session, cloud);
    const stopPresence = followDevicePresence(cloud, device, providerReport);
    return () => {
      // The withdrawal still goes out with this session's token.
      stopPresence();
      stopOrganization();
      useActiveOrganizationStore.setState({ organizationId: null });
      tokens.stop();
    };
  }, [cloud, session, device]);
  return <SessionContext.Provider value={session}>{children}</SessionContext.Provider>;
}
