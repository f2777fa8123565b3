import type { ComponentType } from "react";

/** A page of a database as its view receives it (one row of the pages table). */
export interface WorkspacePage {
  _id: string;
  name: string;
  type: string;
  object?: string;
  record?: string;
  settings?: Record<string, unknown>;
  database?: string;
  order?: number;
  icon?: string | null;
}

export interface PageViewProps {
  databaseId: string;
  page: WorkspacePage;
  readOnly: boolean;
  /** The database is kept on this computer. */
  local?: boolean;
  /** Every page of the database in order, so a view can pick a free name among them. */
  pages?: readonly WorkspacePage[];
  /** Opens another page of the database by its id. */
  openPage?: (page: string) => void;
}

/**
 * Views of page types register here, so the workspace frame does not import every kind of page
 * and a type without a view yet shows its title.
 */
const views = new Map<string, ComponentType<PageViewProps>>();

export function registerPageView(type: string, view: ComponentType<PageViewProps>): void {
  views.set(type, view);
}

export function pageView(type: string): ComponentType<PageViewProps> | undefined {
  return views.get(type);
}
