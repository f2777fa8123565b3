import { onDatabaseDeleted } from "../../library/deletes";
import { installStartPanel } from "../../library/StartView";
import { onDemandPart } from "../../startup/onDemand";
import { registerAgentsPage, registerDatabaseWindows } from "../../workspace/pageViews";
import { closeWindowsOf } from "./store";

const views = () => import("./pages");

/**
 * Puts the agent views where the start page and the database workspace look for them, as `installAgentWindows`
 * does, with their code (conversations, the message views and their editors) loaded when one is first drawn.
 */
export function installAgentWindowsOnDemand(): void {
  installStartPanel(onDemandPart(views, (m) => m.StartAgentPanel));
  registerAgentsPage(onDemandPart(views, (m) => m.DatabaseAgentsPage));
  registerDatabaseWindows(onDemandPart(views, (m) => m.DatabaseWindows));
  onDatabaseDeleted((database) => closeWindowsOf(database));
}
