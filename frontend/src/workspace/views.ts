// The page views the workspace knows, registered by page type. A module that builds a page
// type adds its registration here.
import { setStandaloneViews } from "../navigation/RecordRoutes";
import { NotePage } from "../notes/NotePage";
import { MappingView } from "../patent/MappingView";
import { PatentPage, PatentRecordView } from "../patent/PatentPage";
import { PaperPage, PaperRecordView } from "../record-pages/PaperPage";
import { ProductRecordView } from "../record-pages/ProductPage";
import { StandaloneStandardPage, StandardRecordView } from "../record-pages/StandardPage";
import { FilePage } from "../files/FilePage";
import { FilesPage } from "../files/FilesPage";
import { registerFileViews, registerMappingView, registerPageView, registerRecordView } from "./pageViews";
import { AppPage } from "./AppPage";
import { DashboardPage } from "./dashboard/DashboardPage";
import { RecordPageView } from "./RecordPageView";
import { TablePage } from "./TablePage";

registerPageView("table", TablePage);
registerPageView("app", AppPage);
registerPageView("dashboard", DashboardPage);
registerPageView("note", NotePage);
registerPageView("record", RecordPageView);
registerRecordView("patent", PatentRecordView);
registerRecordView("paper", PaperRecordView);
registerRecordView("standard", StandardRecordView);
registerRecordView("product", ProductRecordView);
registerMappingView(MappingView);
registerFileViews({ list: FilesPage, file: FilePage });
setStandaloneViews({ Patent: PatentPage, Paper: PaperPage, Standard: StandaloneStandardPage });
