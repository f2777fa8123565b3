// Dashboards: the page view and what other views use of it.
export { DashboardPage } from "./DashboardPage";
export { addChart, agentDeleteChart, createDashboard, withRelation } from "./actions";
export { readChart, chartTitle } from "./config";
export type { ChartConfig, ChartDoc } from "./config";
export { CHART_TEMPLATES } from "./templates";
