// The page views the workspace knows, registered by page type. A module that builds a page
// type adds its registration here.
import { registerPageView } from "./pageViews";
import { AppPage } from "./AppPage";
import { DashboardPage } from "./dashboard/DashboardPage";
import { TablePage } from "./TablePage";

registerPageView("table", TablePage);
registerPageView("app", AppPage);
registerPageView("dashboard", DashboardPage);
