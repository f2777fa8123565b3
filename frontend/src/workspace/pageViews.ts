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

/** What a record page inside the workspace receives (reached by `?p=<kind>:<id>`). */
export interface RecordViewProps {
  databaseId: string;
  id: string;
  /** The record page of the database, when one exists. */
  page?: WorkspacePage;
  readOnly: boolean;
  local?: boolean;
}

/** What the claim chart of a patent against a target receives (`?p=mapping:<patent>:<target>`). */
export interface MappingViewProps {
  databaseId: string;
  patent: string;
  target: string;
  /** The claim asked for by the address, if any. */
  claim?: number;
  readOnly: boolean;
  local?: boolean;
}

const recordViews = new Map<string, ComponentType<RecordViewProps>>();
let mappingViewComponent: ComponentType<MappingViewProps> | undefined;

/** The record views install their page per record kind; a kind without one shows its id. */
export function registerRecordView(kind: string, view: ComponentType<RecordViewProps>): void {
  recordViews.set(kind, view);
}

export function recordView(kind: string): ComponentType<RecordViewProps> | undefined {
  return recordViews.get(kind);
}

export function registerMappingView(view: ComponentType<MappingViewProps>): void {
  mappingViewComponent = view;
}

export function mappingView(): ComponentType<MappingViewProps> | undefined {
  return mappingViewComponent;
}

let agentsPageComponent: ComponentType<{ databaseId: string }> | undefined;

/** The agent views install a database's agents page ("p=agents"). */
export function registerAgentsPage(view: ComponentType<{ databaseId: string }>): void {
  agentsPageComponent = view;
}

export function agentsPage(): ComponentType<{ databaseId: string }> | undefined {
  return agentsPageComponent;
}

let databaseWindowsComponent: ComponentType<{ databaseId: string }> | undefined;

/** The agent views install the windows that float beside a database's pages. */
export function registerDatabaseWindows(view: ComponentType<{ databaseId: string }>): void {
  databaseWindowsComponent = view;
}

export function databaseWindows(): ComponentType<{ databaseId: string }> | undefined {
  return databaseWindowsComponent;
}

/** The database's files and one file's page (`?p=files`, `?p=file:<key>`). */
export interface FileViews {
  list: ComponentType<{ databaseId: string; readOnly: boolean; openFile(key: string): void }>;
  file: ComponentType<{ databaseId: string; fileKey: string; readOnly: boolean }>;
}

let fileViewComponents: FileViews | undefined;

export function registerFileViews(views: FileViews): void {
  fileViewComponents = views;
}

export function fileViews(): FileViews | undefined {
  return fileViewComponents;
}
