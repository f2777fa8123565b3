// The catalogue of the back end's commands: every name the page may call, what it takes and what it answers.
//
// The arguments come from the command table itself: commandTable.generated.ts is written from the rows
// (zentrova-command-catalogue, checked current by the ctest `command_catalogue_current`), so a renamed
// command, a key added or dropped or a type changed in a row shows here as a type error at the call site.
// The shell's own plugin commands have no rows; their arguments are written below, and their names are
// checked against the plugin commands the shell grants. The answers are written once here, per command.
import type { EventTarget, InvokeOptions } from "./bridge";
import type { ColumnarStatus } from "./columnar/native";
import type { NoArgs, ShellPluginCommand, TableArgs } from "./commandTable.generated";
import type { DesktopConfig } from "./config";
import type { LaunchedBrowser } from "./agents/browser/commands";
import type { HarnessAccount, HarnessStatus } from "./agents/harness/setup/harness";
import type { DatabaseEntry, FolderEntry, TagEntry } from "./local/storeClient";
import type { Rgb } from "./tint/lightness";
import type { Monitor } from "./windowCommands";

/** The shell's plugin commands the page calls, with the arguments the shell reads. */
interface PluginArgs {
  "plugin:deep-link|get_current": NoArgs;
  "plugin:event|emit": { event: string; payload?: unknown };
  "plugin:event|emit_to": { target: EventTarget; event: string; payload?: unknown };
  "plugin:event|listen": { event: string; target: EventTarget; handler: number };
  "plugin:event|unlisten": { event: string; eventId: number };
  "plugin:http|fetch": {
    clientConfig: { method: string; url: string; headers: [string, string][]; data?: number[]; maxRedirections?: number };
  };
  "plugin:http|fetch_cancel": { rid: number };
  "plugin:http|fetch_read_body": { rid: number };
  "plugin:http|fetch_send": { rid: number };
  "plugin:log|log": { level: number; message: string; location?: string };
  "plugin:opener|open_url": { url: string; with?: string };
  "plugin:os|hostname": NoArgs;
  "plugin:window|is_maximized": NoArgs;
  "plugin:window|maximize": NoArgs;
}

/** What each command answers (`unknown` for those whose answers the page reads with its own checks). */
interface Answers {
  add_harness_account: HarnessAccount;
  browser_check_url: boolean;
  browser_detect: { found: boolean; kind?: string; path?: string };
  browser_launch: LaunchedBrowser;
  check_for_update: string | null;
  columnar_revalidate: { changed?: unknown[] } | null;
  columnar_status: ColumnarStatus | null;
  connector_secret_get: string | null;
  detect_ai_cli: { installed?: boolean } | null;
  detect_harness: HarnessStatus;
  get_config: Omit<DesktopConfig, "docsOrigin" | "patentDocumentsBaseUrl" | "patentAttachmentsBaseUrl"> & Partial<DesktopConfig>;
  list_harness_accounts: HarnessAccount[] | null;
  local_db_create: DatabaseEntry;
  local_db_export_save: boolean;
  local_db_import_pick: { id: string; name: string } | null;
  local_db_list: DatabaseEntry[];
  local_db_move: void;
  local_db_purge: boolean;
  local_database_set_tags: void;
  local_export_rebuild: { pending?: unknown; unreadable?: unknown } | null;
  local_folder_create: FolderEntry;
  local_folder_list: FolderEntry[];
  local_folder_move: void;
  local_folder_purge: string[];
  local_folder_rename: void;
  local_media_delete: void;
  local_media_file: { path: string };
  local_media_put: { key: string; size: number };
  local_media_put_keyed: void;
  local_ocr_image: { lines?: unknown } | null;
  local_pdf_pages_markdown: { pages?: { page: number; markdown: string; needsOcr?: boolean }[] };
  local_tag_create: TagEntry;
  local_tag_delete: void;
  local_tag_list: TagEntry[];
  local_tag_update: void;
  mcp_start: { url: string; config: unknown; token: string };
  optimistic_get: { inserts?: string[] } | null;
  "plugin:event|listen": number;
  "plugin:http|fetch": number;
  "plugin:http|fetch_send": { status: number; headers: [string, string][] };
  "plugin:window|current_monitor": Monitor | null;
  "plugin:window|is_fullscreen": boolean;
  "plugin:window|is_maximized": boolean;
  "plugin:window|scale_factor": number;
  sample_screen: Rgb | null;
  save_stream_open: boolean;
  secret_get: string | null;
  start_agent: { workdir?: string; skillsDir?: string | null };
  store_kv_get: string | null;
  write_agent_attachment: string;
}

export type CommandName = keyof TableArgs | keyof PluginArgs;
export type Args<K extends CommandName> = K extends keyof TableArgs ? TableArgs[K] : K extends keyof PluginArgs ? PluginArgs[K] : never;
export type Answer<K extends CommandName> = K extends keyof Answers ? Answers[K] : unknown;
/** The rest of a call after the name: the arguments (left out when none are required) and the options. */
export type CallArgs<K extends CommandName> = {} extends Args<K>
  ? [args?: Args<K>, options?: InvokeOptions]
  : [args: Args<K>, options?: InvokeOptions];
/** A function that calls commands as `invoke` does, for modules that take it as a dependency. */
export type CommandCall = <K extends CommandName>(command: K, args: Args<K>) => Promise<Answer<K>>;

// The checks: a plugin command the shell does not grant, or an answer written for a name that is no
// command, fails the type check here.
type Holds<T extends true> = T;
export type CatalogueChecks = [
  Holds<Exclude<keyof PluginArgs, ShellPluginCommand> extends never ? true : false>,
  Holds<Exclude<keyof Answers, CommandName> extends never ? true : false>,
];
