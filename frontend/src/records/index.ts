// The record-kind module: one place that says what a record is. It imports no view.
export * from "./kinds";
export * from "./labels";
export * from "./columns";
export * from "./attributes";
export * from "./publication";
export * from "./countries";
export * from "./severity";
