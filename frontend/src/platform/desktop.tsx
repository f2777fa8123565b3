import { useMemo, type AnchorHTMLAttributes, type ImgHTMLAttributes, type MouseEvent } from "react";
import { useLocation, useNavigate, useParams, useSearchParams } from "react-router";
import { invoke } from "../bridge";
import type { DesktopConfig } from "../config";
import { mainWindow } from "../windowCommands";
import { DesktopNotFoundError, DesktopRedirectError } from "./errors";
import type { KeyValueStore, Navigation, Platform, SaveStream } from "./types";

/** What the platform needs of the router: in-app navigation. */
export interface RouterHandle {
  navigate(to: string, options?: { replace?: boolean }): unknown;
}

// "/docs" on its own or followed by a separator belongs to the documentation
// site; "/documents" is an in-app path.
const DOCS_PATH = /^\/docs(?:[/#?]|$)/;

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

async function toBytes(data: Uint8Array | ArrayBuffer | Blob): Promise<Uint8Array> {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return blobBytes(data);
}

/** A key-value store over one family's get, set and delete commands. */
type StoreCommands =
  | ["secret_get", "secret_set", "secret_delete"]
  | ["store_kv_get", "store_kv_set", "store_kv_delete"];

export function commandStore(...[get, set, del]: StoreCommands): KeyValueStore {
  return {
    get: (key) => invoke(get, { key }),
    set: async (key, value) => {
      await invoke(set, { key, value });
    },
    delete: async (key) => {
      await invoke(del, { key });
    },
  };
}

export function createDesktopPlatform(config: DesktopConfig, router: RouterHandle): Platform {
  const openUrl = async (url: string, withApp?: string) => {
    await invoke("plugin:opener|open_url", withApp === undefined ? { url } : { url, with: withApp });
  };

  const openExternal = async (href: string, options?: { with?: string }) => {
    if (DOCS_PATH.test(href)) return openUrl(config.docsOrigin + href, options?.with);
    if (href.startsWith("/")) {
      router.navigate(href);
      return;
    }
    return openUrl(href, options?.with);
  };

  function Link({ href, onClick, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }) {
    const navigate = useNavigate();
    const handle = (event: MouseEvent<HTMLAnchorElement>) => {
      onClick?.(event);
      if (event.defaultPrevented) return;
      event.preventDefault();
      if (/^https?:\/\//.test(href)) void openExternal(href);
      else navigate(href);
    };
    return <a href={href} onClick={handle} {...rest} />;
  }

  function Image({ fill, style, ...rest }: ImgHTMLAttributes<HTMLImageElement> & { fill?: boolean }) {
    const filled = fill
      ? { position: "absolute" as const, inset: 0, width: "100%", height: "100%", objectFit: "cover" as const }
      : {};
    return <img style={{ ...filled, ...style }} {...rest} />;
  }

  const navigation: Navigation = {
    useRouter() {
      const navigate = useNavigate();
      return useMemo(
        () => ({
          push: (path: string) => void navigate(path),
          replace: (path: string) => void navigate(path, { replace: true }),
          back: () => void navigate(-1),
          forward: () => void navigate(1),
        }),
        [navigate],
      );
    },
    usePathname: () => useLocation().pathname,
    useSearchParams: () => useSearchParams()[0],
    useParams: useParams as Navigation["useParams"],
    redirect(path: string): never {
      router.navigate(path, { replace: true });
      throw new DesktopRedirectError(path);
    },
    notFound(): never {
      throw new DesktopNotFoundError();
    },
    Link,
    Image,
  };

  let maximizedBeforeFullscreen = false;

  return {
    kind: "desktop",
    config,
    navigation,
    openExternal,
    async saveFile({ defaultFileName, data }) {
      const bytes = await toBytes(data);
      return invoke("save_file", { fileName: defaultFileName, data: Array.from(bytes) });
    },
    async saveFileStream({ defaultFileName }): Promise<SaveStream> {
      const opened = await invoke("save_stream_open", { fileName: defaultFileName });
      if (!opened) return { ok: false, reason: "cancelled" };
      return {
        ok: true,
        write: async (chunk) => {
          await invoke("save_stream_write", chunk);
        },
        close: async () => {
          await invoke("save_stream_close");
        },
        abort: async () => {
          await invoke("save_stream_abort");
        },
      };
    },
    secrets: commandStore("secret_get", "secret_set", "secret_delete"),
    kv: commandStore("store_kv_get", "store_kv_set", "store_kv_delete"),
    columnar: null,
    fullscreen: {
      isFullscreen: () => mainWindow.isFullscreen(),
      async setFullscreen(on: boolean) {
        if (on) {
          maximizedBeforeFullscreen = await mainWindow.isMaximized();
          if (maximizedBeforeFullscreen) await mainWindow.unmaximize();
          await mainWindow.setFullscreen(true);
          return;
        }
        await mainWindow.setFullscreen(false);
        if (maximizedBeforeFullscreen) await mainWindow.maximize();
        maximizedBeforeFullscreen = false;
      },
    },
  };
}
