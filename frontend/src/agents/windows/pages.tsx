import { useEffect, useMemo, type ReactNode } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { FloatingWindow } from "../../frame/FloatingWindow";
import { onDatabaseDeleted } from "../../library/deletes";
import { installStartPanel, type StartPanel } from "../../library/StartView";
import { useCloudQuery, useLocalData } from "../../local/hooks";
import { agentUrl } from "../../navigation/urls";
import { registerAgentsPage, registerDatabaseWindows } from "../../workspace/pageViews";
import { realClock } from "../subagents/scheduler";
import { AgentWindowView, WindowServicesProvider, type WindowServices } from "./AgentWindowView";
import { desktopWindowServices } from "./desktop";
import { ActivityRow, PreviousAgents, ScheduleList, useNow } from "./Lists";
import { agentScope, closeWindowsOf, useAgentWindows, windowsIn, windowStore, type WindowScope } from "./store";

// One set of services per local data layer: windows keep their conversations across pages.
const servicesByRouter = new WeakMap<object, WindowServices>();

function PageServices({ children }: { children: ReactNode }) {
  const { router, cloud } = useLocalData();
  const services = useMemo(() => {
    let s = servicesByRouter.get(router);
    if (!s) servicesByRouter.set(router, (s = desktopWindowServices({ router, cloud })));
    return s;
  }, [router, cloud]);
  return <WindowServicesProvider services={services}>{children}</WindowServicesProvider>;
}

/** The most recently focused window of the scope. */
function useLatestWindow(scope: WindowScope): string | undefined {
  return useAgentWindows((s) => windowsIn(s, scope).at(-1)?.key);
}

/** Windows of a scope, newest focus on top; each closes on its own. */
function ScopeWindows({ scope, floating = false }: { scope: WindowScope; floating?: boolean }) {
  const latest = useLatestWindow(scope);
  const arrived = useAgentWindows((s) => s.pendingScope?.scope === scope);
  // A window that moved here with its navigation has arrived once its scope shows.
  useEffect(() => {
    if (arrived) windowStore.getState().clearPendingScope();
  }, [arrived]);
  const keys = useAgentWindows((s) => windowsIn(s, scope).map((w) => w.key).join(","));
  return (
    <div data-agent-windows={scope}>
      {keys
        .split(",")
        .filter((k) => k !== "")
        .map((k, index) => {
          const view = <AgentWindowView key={k} windowKey={k} selected={k === latest} onClose={() => windowStore.getState().close(k)} />;
          return floating ? (
            <FloatingWindow key={k} index={index} label="agent window" headerGrip>
              {view}
            </FloatingWindow>
          ) : (
            view
          );
        })}
    </div>
  );
}

interface Agent {
  _id: string;
  title?: string;
}

/** The start page's panel: a conversation of scope "start", told to the page once it has a title. */
export const StartAgentPanel: StartPanel = ({ skills, agent, onTitled }) => {
  useEffect(() => {
    windowStore.getState().open("start", agent ? { agentId: agent } : { skills });
  }, [agent, skills.join(",")]); // eslint-disable-line react-hooks/exhaustive-deps
  const current = useAgentWindows((s) => windowsIn(s, "start").at(-1)?.agentId);
  const record = useCloudQuery<Agent | null>("agents:get", current ? { agent: current } : "skip");
  useEffect(() => {
    if (record?.title) onTitled({ id: record._id, title: record.title });
  }, [record?._id, record?.title]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <PageServices>
      <ScopeWindows scope="start" />
    </PageServices>
  );
};

/** An agent's own page: its window shown as a full page. */
export function AgentPage() {
  const { agent = "" } = useParams();
  const scope = agentScope(agent);
  useEffect(() => {
    if (agent) windowStore.getState().open(scope, { agentId: agent, page: true });
  }, [agent, scope]);
  const key = useAgentWindows((s) => s.windows.find((w) => w.scope === scope && w.agentId === agent)?.key);
  return (
    <main data-page-window>
      <PageServices>{key && <AgentWindowView windowKey={key} />}</PageServices>
    </main>
  );
}

type ActivityAgent = Record<string, unknown> & { _id: string; title?: string; database?: string };

/** The overview of the user's agents. */
export function AgentsPage() {
  const agents = useCloudQuery<ActivityAgent[] | null>("agents:getActivity", {});
  const navigate = useNavigate();
  const now = useNow(realClock, 60_000);
  const list = Array.isArray(agents) ? agents : [];
  return (
    <main data-page-window style={{ padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>Agents</h1>
      {agents !== undefined && list.length === 0 && <p>No agents yet.</p>}
      <ul>
        {list.map((a) => (
          <ActivityRow key={a._id} agent={a} now={now} onOpen={(id) => navigate(agentUrl(id, typeof a.database === "string" ? a.database : null))} />
        ))}
      </ul>
    </main>
  );
}

/** A database's agents page: its earlier agents and schedules beside the windows of the database. */
export function DatabaseAgentsPage({ databaseId }: { databaseId: string }) {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const agent = params.get("agent");
  useEffect(() => {
    if (agent) windowStore.getState().open(databaseId, { agentId: agent });
  }, [agent, databaseId]);
  return (
    <PageServices>
      <div style={{ display: "flex", gap: 16, padding: 24 }}>
        <div>
          <button type="button" onClick={() => windowStore.getState().open(databaseId)}>
            New agent
          </button>
          <PreviousAgents database={databaseId} onOpen={(id) => navigate(agentUrl(id, databaseId))} />
          <ScheduleList database={databaseId} />
        </div>
        <ScopeWindows scope={databaseId} />
      </div>
    </PageServices>
  );
}

/** The windows beside a database's other pages. */
export function DatabaseWindows({ databaseId }: { databaseId: string }) {
  return (
    <PageServices>
      <ScopeWindows scope={databaseId} floating />
    </PageServices>
  );
}

/** Puts the agent views where the start page and the database workspace look for them. */
export function installAgentWindows(): void {
  installStartPanel(StartAgentPanel);
  registerAgentsPage(DatabaseAgentsPage);
  registerDatabaseWindows(DatabaseWindows);
  onDatabaseDeleted((database) => closeWindowsOf(database));
}
