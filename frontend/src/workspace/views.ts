// The page views the workspace knows, registered by page type. A module that builds a page
// type adds its registration here.
import { registerPageView } from "./pageViews";
import { TablePage } from "./TablePage";

registerPageView("table", TablePage);
