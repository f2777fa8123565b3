import type { ComponentType } from "react";

/** What the "Share" panel opens on. */
export interface ShareTarget {
  kind: "database" | "folder";
  id: string;
  name: string;
}
export type SharePanel = ComponentType<{ target: ShareTarget; onClose(): void }>;

let installed: SharePanel | null = null;

/** The sharing views install their panel here; until one is installed, "Share" is not offered. */
export function installSharePanel(panel: SharePanel | null): void {
  installed = panel;
}

export const installedSharePanel = (): SharePanel | null => installed;
