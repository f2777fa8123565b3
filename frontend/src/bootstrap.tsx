import { Fragment, StrictMode, type ComponentType, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createBrowserRouter, RouterProvider } from "react-router";
import { ThemeProvider } from "next-themes";
import { MotionConfig } from "motion/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { invoke } from "./bridge";
import type { CloudClient } from "./cloud/client";
import { LiveCloudClient } from "./cloud/live";
import { letBrowserReach } from "./agents/browser/addresses";
import { loadConfig, type DesktopConfig } from "./config";
import { installErrorForwarding } from "./errorForwarding";
import { toastNotifier, type Notifier } from "./notify";
import { createDesktopPlatform, PlatformProvider, type Platform } from "./platform";
import { openOnLibrary, routes } from "./routes";
import { StartupFailureScreen } from "./startup/StartupFailureScreen";
import { followOnlineState, loadSidebarState, useConnectionStore } from "./stores";
import { BackdropTintProbe } from "./tint/probe";
import { TitleBar } from "./titlebar/TitleBar";
import { ThemedToaster } from "./ui/theme";
import { startUpdatePoller } from "./updater/poller";

type AppRouter = ReturnType<typeof createBrowserRouter>;

/** What later steps of start-up see. */
export interface StartupContext {
  config: DesktopConfig;
  router: AppRouter;
  platform: Platform;
  cloud: CloudClient;
  queryClient: QueryClient;
}

/**
 * The start-up steps other parts of the front end fill in: sign-in (client,
 * deep links, device, session), the local data layer, the AI suggestion
 * providers, the coding-agent installs and the stored preferences. Each is
 * empty until its part exists.
 */
export interface StartupHooks {
  createSignInClient(config: DesktopConfig): void | Promise<void>;
  startDeepLinks(config: DesktopConfig): void | Promise<void>;
  installColumnar(platform: Platform): void | Promise<void>;
  installLocalDataHooks(platform: Platform): void | Promise<void>;
  installLibraryActions(platform: Platform): void | Promise<void>;
  createCloudClient(config: DesktopConfig): CloudClient;
  installSuggestionProviders(context: StartupContext): void | Promise<void>;
  describeDevice(context: StartupContext): void | Promise<void>;
  startHarnessAutoInstall(context: StartupContext): void | Promise<void>;
  subscribeSession(context: StartupContext): void | Promise<void>;
  loadPreferences(context: StartupContext): void | Promise<void>;
  /** Between the providers and the router: decides what the window shows. */
  SessionGate: ComponentType<{ children: ReactNode }>;
  /** Inside the signed-in tree: the local data layer, then the first-run AI set-up, around the router. */
  LocalDataProvider: ComponentType<{ children: ReactNode; cloud: CloudClient }>;
  SetupGate: ComponentType<{ children: ReactNode }>;
  notifier: Notifier;
}

const noop = () => {};

export const defaultStartupHooks: StartupHooks = {
  createSignInClient: noop,
  startDeepLinks: noop,
  installColumnar: noop,
  installLocalDataHooks: noop,
  installLibraryActions: noop,
  createCloudClient: (config) => new LiveCloudClient(config.convexUrl),
  installSuggestionProviders: noop,
  describeDevice: noop,
  startHarnessAutoInstall: noop,
  subscribeSession: noop,
  loadPreferences: noop,
  SessionGate: Fragment,
  LocalDataProvider: ({ children }) => <>{children}</>,
  SetupGate: Fragment,
  notifier: toastNotifier,
};

declare global {
  interface Window {
    __zentrovaDev?: {
      platform: Platform;
      navigate(path: string): unknown;
      cloud: CloudClient;
      /** Filled in by the sign-in steps. */
      session?: { status(): string; signOut(): Promise<void> };
      /** Filled in when the local data layer starts. */
      local?: { router: unknown; store: unknown };
      /** Filled in when the stored preferences load. */
      settings?: { decisions(): unknown; policies(): unknown };
      /** Filled in with the model resolver: one plain completion of a model id. */
      ai?: { generate(id: string, prompt: string): Promise<string> };
      /** Filled in with the local data layer: one device-local agent turn, and the MCP bridge. */
      agents?: ReturnType<typeof import("./agents/engine/devHooks").agentDevHooks>;
      /** Filled in with the local data layer: datasets opened as a view would, and graph layouts. */
      columnar?: ReturnType<typeof import("./columnar/devHooks").columnarDevHooks>;
      /** Filled in with the local data layer: a second editor of a note. */
      notes?: ReturnType<typeof import("./notes/devHooks").notesDevHooks>;
      /** The figure reader, as the patent page's figures use it. */
      recogniser?: { readFigure(url: string, rotation: number, boxes: [number, number, number, number][]): Promise<unknown> };
      /** The sidecars a cloud upload makes of a PDF in the window, through the PDF worker and the text layer. */
      pdf?: { extract(bytes: Uint8Array, pages: number): Promise<unknown> };
    };
  }
}

let reactRoot: Root | null = null;
function renderRoot(node: ReactNode): void {
  const element = document.getElementById("root");
  if (!element) throw new Error("the page has no root element");
  reactRoot ??= createRoot(element);
  reactRoot.render(node);
}

/** Stops rendering the page; tests tear their page down with it. */
export function unmountApp(): void {
  reactRoot?.unmount();
  reactRoot = null;
}

async function applyVibrancy(): Promise<void> {
  let answer: unknown = null;
  try {
    answer = await invoke("vibrancy");
  } catch {
    answer = null;
  }
  if (typeof answer !== "string" || answer === "") return;
  document.documentElement.setAttribute("data-vibrancy", answer);
  if (answer === "acrylic") new BackdropTintProbe().start();
}

let connectionFollowed = false;
function followConnection(cloud: CloudClient): void {
  if (connectionFollowed) return;
  connectionFollowed = true;
  useConnectionStore.setState({ wsConnected: cloud.connectionState().isWebSocketConnected });
  cloud.subscribeToConnectionState((state) => useConnectionStore.setState({ wsConnected: state.isWebSocketConnected }));
}

function App({ context, hooks }: { context: StartupContext; hooks: StartupHooks }) {
  const { SessionGate, LocalDataProvider, SetupGate } = hooks;
  return (
    <StrictMode>
      <title>Zentrova</title>
      <PlatformProvider platform={context.platform}>
        <ThemeProvider attribute="class" defaultTheme="system" enableSystem disableTransitionOnChange>
          <MotionConfig reducedMotion="user">
            <QueryClientProvider client={context.queryClient}>
              <div data-backdrop className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
                <TitleBar hasRouter router={context.router} />
                <SessionGate>
                  <LocalDataProvider cloud={context.cloud}>
                    <SetupGate>
                      <RouterProvider router={context.router} />
                    </SetupGate>
                  </LocalDataProvider>
                </SessionGate>
              </div>
              <ThemedToaster />
            </QueryClientProvider>
          </MotionConfig>
        </ThemeProvider>
      </PlatformProvider>
    </StrictMode>
  );
}

/** Start-up: prepares everything the views need, renders, and shows the window. */
export async function bootstrap(overrides: Partial<StartupHooks> = {}): Promise<void> {
  const hooks = { ...defaultStartupHooks, ...overrides };
  try {
    installErrorForwarding();
    // Each is one call to the back end and none needs another's answer: asked together, the first render
    // waits for the slowest rather than for their sum.
    const [, , config] = await Promise.all([applyVibrancy(), loadSidebarState(), loadConfig()]);
    letBrowserReach(config.browserReach ?? []);
    await hooks.createSignInClient(config);
    await hooks.startDeepLinks(config);
    openOnLibrary();
    const router = createBrowserRouter(routes);
    const platform = createDesktopPlatform(config, router);
    await hooks.installColumnar(platform);
    await hooks.installLocalDataHooks(platform);
    await hooks.installLibraryActions(platform);
    followOnlineState();
    const cloud = hooks.createCloudClient(config);
    followConnection(cloud);
    const context: StartupContext = { config, router, platform, cloud, queryClient: new QueryClient() };
    await hooks.installSuggestionProviders(context);
    await hooks.describeDevice(context);
    await hooks.startHarnessAutoInstall(context);
    await hooks.subscribeSession(context);
    await hooks.loadPreferences(context);
    if (config.channel === "dev")
      window.__zentrovaDev = {
        ...window.__zentrovaDev,
        platform,
        navigate: (path) => router.navigate(path),
        cloud,
        recogniser: { readFigure: (url, rotation, boxes) => import("./recogniser/figureReader").then(({ figureReader }) => figureReader().read(url, rotation, boxes)) },
        pdf: { extract: (bytes, pages) => import("./import/browserExtract").then(({ extractInBrowser }) => extractInBrowser({ name: "document.pdf", bytes, pages })) },
      };
    renderRoot(<App context={context} hooks={hooks} />);
    startUpdatePoller(config, { notifier: hooks.notifier });
  } catch (error) {
    console.error("desktop bootstrap failed", error);
    try {
      renderRoot(
        <StrictMode>
          <StartupFailureScreen error={error} />
        </StrictMode>,
      );
    } catch (renderError) {
      console.error("desktop bootstrap failed", renderError);
    }
  }
  try {
    await invoke("show_main_window");
  } catch (error) {
    console.warn("[bootstrap] show_main_window failed", error);
  }
}
