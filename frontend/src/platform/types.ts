import type { AnchorHTMLAttributes, ComponentType, ImgHTMLAttributes } from "react";
import type { DesktopConfig } from "../config";

export interface AppRouter {
  push(path: string): void;
  replace(path: string): void;
  back(): void;
  forward(): void;
}

export interface Navigation {
  useRouter(): AppRouter;
  usePathname(): string;
  useSearchParams(): URLSearchParams;
  useParams<T extends Record<string, string | undefined> = Record<string, string | undefined>>(): T;
  redirect(path: string): never;
  notFound(): never;
  Link: ComponentType<AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }>;
  Image: ComponentType<ImgHTMLAttributes<HTMLImageElement> & { fill?: boolean }>;
}

export type SaveStream =
  | {
      ok: true;
      write(chunk: Uint8Array): Promise<void>;
      close(): Promise<void>;
      abort(): Promise<void>;
    }
  | { ok: false; reason: "cancelled" };

export interface KeyValueStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

/** The columnar client the columnar layer installs; opaque to the platform. */
export type ColumnarClient = object;

export interface Platform {
  kind: "desktop" | "web";
  config: DesktopConfig;
  navigation: Navigation;
  openExternal(href: string, options?: { with?: string }): Promise<void>;
  saveFile(options: { defaultFileName: string; data: Uint8Array | ArrayBuffer | Blob; mimeType?: string }): Promise<unknown>;
  saveFileStream(options: { defaultFileName: string }): Promise<SaveStream>;
  secrets: KeyValueStore;
  kv: KeyValueStore;
  columnar: ColumnarClient | null;
  fullscreen: {
    isFullscreen(): Promise<boolean>;
    setFullscreen(on: boolean): Promise<void>;
  };
}
