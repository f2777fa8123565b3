import type { ComponentType } from "react";

/** A page of a database as its view receives it. */
export interface WorkspacePage {
  _id: string;
  name: string;
  type: string;
  object?: string;
  record?: string;
  settings?: Record<string, unknown>;
}

export interface PageViewProps {
  databaseId: string;
  page: WorkspacePage;
  readOnly: boolean;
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
