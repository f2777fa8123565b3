// Dashboards: registered as the view of "dashboard" pages.
import { registerPageView } from "../pageViews";
import { DashboardPage } from "./DashboardPage";

registerPageView("dashboard", DashboardPage);

export { DashboardPage };
export { addChart, agentDeleteChart, createDashboard, withRelation } from "./actions";
export { readChart, chartTitle } from "./config";
export type { ChartConfig, ChartDoc } from "./config";
export { CHART_TEMPLATES } from "./templates";
