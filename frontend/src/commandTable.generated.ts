// Generated from the back end's command table by zentrova-command-catalogue (src/app/command_catalogue.cc):
// do not edit. Regenerate with
//   build/src/app/zentrova-command-catalogue > frontend/src/commandTable.generated.ts
import type { Channel } from "./bridge";

/** A raw body (the payload read whole), its headers in the call's options. */
export type RawBody = ArrayBuffer | Uint8Array;
/** A command that reads nothing from the payload. */
export type NoArgs = Record<string, never>;

/** What each row of the table reads: its keys and the types their readers take. */
export interface TableArgs {
  "add_harness_account": { kind?: "claude" | "codex" | null; label?: string | null };
  "browser_cdp_send": { sessionId: string; data: string };
  "browser_check_url": { url: string };
  "browser_close": { sessionId: string };
  "browser_detect": NoArgs;
  "browser_fetch_bytes": { url: string };
  "browser_launch": { onEvent: Channel<any> };
  "browser_read_download": { sessionId: string; guid: string };
  "cancel_ai_request": { id: string };
  "cancel_harness_login": { kind?: "claude" | "codex" | null; account?: string | null };
  "check_for_update": NoArgs;
  "columnar_get_column": { database: string; exportVersion: number; attribute: string; key: string; url?: string | null; fresh?: boolean | null };
  "columnar_revalidate": { database: string; exportVersion: number; entries: unknown[]; force?: boolean | null; onEvent: Channel<any> };
  "columnar_status": { database: string };
  "columnar_sync_manifest": { database: string; exportVersion: number; entries: unknown[]; prefetch: string[]; onEvent: Channel<any> };
  "connector_secret_delete": { connector: string };
  "connector_secret_get": { connector: string };
  "connector_secret_set": { connector: string; value: string };
  "corpus_get": { publication: string };
  "detect_ai_cli": { kind: string };
  "detect_harness": { kind?: "claude" | "codex" | null; account?: string | null; fresh?: boolean | null };
  "get_config": NoArgs;
  "install_harness": { kind?: "claude" | "codex" | null; onEvent: Channel<any> };
  "list_harness_accounts": { kind?: "claude" | "codex" | null };
  "local_database_set_tags": { database: string; tags: string[] };
  "local_db_create": { name: string; org: string };
  "local_db_export_bundle": { id: string };
  "local_db_export_save": { id: string; fileName: string };
  "local_db_import_bundle": { bytes: number[]; onProgress?: Channel<any> | null };
  "local_db_import_pick": { onProgress?: Channel<any> | null };
  "local_db_list": NoArgs;
  "local_db_move": { id: string; parent?: string | null };
  "local_db_purge": { id: string; fence?: number | null };
  "local_db_restore": { id: string };
  "local_db_trash": { id: string };
  "local_export_rebuild": { db: string; patentDocumentsBaseUrl: string; onProgress?: Channel<any> | null };
  "local_folder_create": { name: string; parent?: string | null };
  "local_folder_list": NoArgs;
  "local_folder_move": { id: string; parent?: string | null };
  "local_folder_purge": { id: string; fence?: number | null };
  "local_folder_rename": { id: string; name: string };
  "local_folder_restore": { id: string };
  "local_folder_trash": { id: string };
  "local_markdown_from_spans": { pageHeight: number; spans: unknown[] };
  "local_media_delete": { db: string; key: string };
  "local_media_file": { db: string; key: string };
  "local_media_get_bytes": { db: string; key: string };
  "local_media_put": RawBody;
  "local_media_put_keyed": RawBody;
  "local_mutate": { db: string; fnName: string; args: unknown; silent?: boolean | null; step?: string | null; agent?: string | null };
  "local_ocr_image": { imageBase64: string; languages: string[]; width: number; height: number };
  "local_ocr_probe": NoArgs;
  "local_pdf_pages_markdown": { db: string; key: string; pages?: number[] | null };
  "local_query": { db: string; name: string; params: unknown };
  "local_records_rebuild": { db: string; kind: string };
  "local_tag_create": { name: string; color: string };
  "local_tag_delete": { id: string };
  "local_tag_list": NoArgs;
  "local_tag_update": { id: string; name?: string | null; color?: string | null };
  "logout_harness": { kind?: "claude" | "codex" | null; account?: string | null };
  "mcp_resolve": { id: string; value?: unknown | null; content?: unknown | null; structured?: unknown | null; error?: string | null };
  "mcp_start": { tools: unknown[]; instructions?: string | null; onCall: Channel<any> };
  "mcp_stop": { token: string };
  "optimistic_get": { database: string };
  "optimistic_set": { database: string; inserts: string[] };
  "plugin:window|center": NoArgs;
  "plugin:window|close": NoArgs;
  "plugin:window|current_monitor": NoArgs;
  "plugin:window|is_fullscreen": NoArgs;
  "plugin:window|minimize": NoArgs;
  "plugin:window|scale_factor": NoArgs;
  "plugin:window|set_fullscreen": { value: boolean };
  "plugin:window|set_size": { value: unknown };
  "plugin:window|set_theme": { value: unknown };
  "plugin:window|start_dragging": NoArgs;
  "plugin:window|unmaximize": NoArgs;
  "proxy_ai_request": RawBody;
  "remove_harness": { kind?: "claude" | "codex" | null };
  "remove_harness_account": { kind?: "claude" | "codex" | null; account: string };
  "restart_to_update": NoArgs;
  "sample_screen": { rects: [number, number, number, number][] };
  "save_file": { fileName: string; data: number[] };
  "save_stream_abort": NoArgs;
  "save_stream_close": NoArgs;
  "save_stream_open": { fileName: string };
  "save_stream_write": RawBody;
  "secret_delete": { key: string };
  "secret_get": { key: string };
  "secret_set": { key: string; value: string; origin?: string | null };
  "send_agent_line": { sessionId: string; line: string };
  "set_harness_account_enabled": { kind?: "claude" | "codex" | null; account: string; enabled: boolean };
  "show_main_window": NoArgs;
  "skill_file_delete": { skill: string; path: string };
  "skill_file_get": { skill: string; path: string };
  "skill_file_keys": NoArgs;
  "skill_file_put": RawBody;
  "skill_files_delete_all": { skill: string };
  "spawn_ai_cli": { kind: string; account?: string | null; model: string; systemPrompt?: string | null; args?: string[] | null; stdin?: string | null; env?: Record<string, string> | null; cancelId?: string | null; onEvent: Channel<any> };
  "start_agent": { spawn: unknown; onEvent: Channel<any> };
  "start_harness_login": { kind?: "claude" | "codex" | null; account?: string | null; onEvent: Channel<any> };
  "stop_agent": { sessionId: string };
  "store_kv_delete": { key: string };
  "store_kv_get": { key: string };
  "store_kv_set": { key: string; value: string };
  "submit_harness_login_code": { kind?: "claude" | "codex" | null; account?: string | null; code: string };
  "vibrancy": NoArgs;
  "write_agent_attachment": RawBody;
}

/** The shell's own plugin commands the page may call (their arguments are the shell's). */
export type ShellPluginCommand =
    "plugin:app|bundle_type"
  | "plugin:app|identifier"
  | "plugin:app|name"
  | "plugin:app|register_listener"
  | "plugin:app|remove_listener"
  | "plugin:app|shell_version"
  | "plugin:app|supports_multiple_windows"
  | "plugin:app|version"
  | "plugin:deep-link|get_current"
  | "plugin:event|emit"
  | "plugin:event|emit_to"
  | "plugin:event|listen"
  | "plugin:event|unlisten"
  | "plugin:http|fetch"
  | "plugin:http|fetch_cancel"
  | "plugin:http|fetch_cancel_body"
  | "plugin:http|fetch_read_body"
  | "plugin:http|fetch_send"
  | "plugin:image|from_bytes"
  | "plugin:image|from_path"
  | "plugin:image|new"
  | "plugin:image|rgba"
  | "plugin:image|size"
  | "plugin:log|log"
  | "plugin:menu|append"
  | "plugin:menu|create_default"
  | "plugin:menu|get"
  | "plugin:menu|insert"
  | "plugin:menu|is_checked"
  | "plugin:menu|is_enabled"
  | "plugin:menu|items"
  | "plugin:menu|new"
  | "plugin:menu|popup"
  | "plugin:menu|prepend"
  | "plugin:menu|remove"
  | "plugin:menu|remove_at"
  | "plugin:menu|set_accelerator"
  | "plugin:menu|set_as_app_menu"
  | "plugin:menu|set_as_help_menu_for_nsapp"
  | "plugin:menu|set_as_window_menu"
  | "plugin:menu|set_as_windows_menu_for_nsapp"
  | "plugin:menu|set_checked"
  | "plugin:menu|set_enabled"
  | "plugin:menu|set_icon"
  | "plugin:menu|set_text"
  | "plugin:menu|text"
  | "plugin:opener|open_url"
  | "plugin:opener|reveal_item_in_dir"
  | "plugin:os|arch"
  | "plugin:os|exe_extension"
  | "plugin:os|family"
  | "plugin:os|hostname"
  | "plugin:os|locale"
  | "plugin:os|os_type"
  | "plugin:os|platform"
  | "plugin:os|version"
  | "plugin:path|basename"
  | "plugin:path|dirname"
  | "plugin:path|extname"
  | "plugin:path|is_absolute"
  | "plugin:path|join"
  | "plugin:path|normalize"
  | "plugin:path|resolve"
  | "plugin:path|resolve_directory"
  | "plugin:resources|close"
  | "plugin:tray|get_by_id"
  | "plugin:tray|new"
  | "plugin:tray|remove_by_id"
  | "plugin:tray|set_icon"
  | "plugin:tray|set_icon_as_template"
  | "plugin:tray|set_icon_with_as_template"
  | "plugin:tray|set_menu"
  | "plugin:tray|set_show_menu_on_left_click"
  | "plugin:tray|set_temp_dir_path"
  | "plugin:tray|set_title"
  | "plugin:tray|set_tooltip"
  | "plugin:tray|set_visible"
  | "plugin:webview|get_all_webviews"
  | "plugin:webview|internal_toggle_devtools"
  | "plugin:webview|webview_position"
  | "plugin:webview|webview_size"
  | "plugin:window|activity_name"
  | "plugin:window|available_monitors"
  | "plugin:window|cursor_position"
  | "plugin:window|get_all_windows"
  | "plugin:window|inner_position"
  | "plugin:window|inner_size"
  | "plugin:window|internal_toggle_maximize"
  | "plugin:window|is_always_on_top"
  | "plugin:window|is_closable"
  | "plugin:window|is_decorated"
  | "plugin:window|is_enabled"
  | "plugin:window|is_focused"
  | "plugin:window|is_maximizable"
  | "plugin:window|is_maximized"
  | "plugin:window|is_minimizable"
  | "plugin:window|is_minimized"
  | "plugin:window|is_resizable"
  | "plugin:window|is_visible"
  | "plugin:window|maximize"
  | "plugin:window|monitor_from_point"
  | "plugin:window|outer_position"
  | "plugin:window|outer_size"
  | "plugin:window|primary_monitor"
  | "plugin:window|scene_identifier"
  | "plugin:window|theme"
  | "plugin:window|title"
  | "plugin:window|toggle_maximize";
