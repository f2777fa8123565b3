export { PlatformProvider, usePlatform, getPlatform, setActivePlatform } from "./context";
export { createDesktopPlatform, type RouterHandle } from "./desktop";
export { DesktopNotFoundError, DesktopRedirectError } from "./errors";
export type * from "./types";
