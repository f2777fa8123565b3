import { createContext, useContext, type ReactNode } from "react";
import type { Platform } from "./types";

const PlatformContext = createContext<Platform | null>(null);
let active: Platform | null = null;

export function PlatformProvider({ platform, children }: { platform: Platform; children: ReactNode }) {
  active = platform;
  return <PlatformContext.Provider value={platform}>{children}</PlatformContext.Provider>;
}

export function usePlatform(): Platform {
  const platform = useContext(PlatformContext);
  if (!platform)
    throw new Error(
      "usePlatform must be used within a <PlatformProvider>. Wrap your app with PlatformProvider from @zentrova/platform.",
    );
  return platform;
}

/** The installed platform, for code outside components. */
export function getPlatform(): Platform {
  if (!active) throw new Error("No active platform. Mount <PlatformProvider> before calling platform functions.");
  return active;
}

export function setActivePlatform(platform: Platform | null): void {
  active = platform;
}
