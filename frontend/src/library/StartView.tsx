import { useState, type ComponentType } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { useNavigate, useSearchParams } from "react-router";
import { useCloudQuery, useMutationCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { databasePageUrl } from "../navigation/urls";
import { Button, EmptyState } from "../ui";
import { Database as DatabaseIcon } from "lucide-react";

/** The agent panel the agent views put on the start page. */
export type StartPanel = ComponentType<{ scope: "start"; skills: string[]; agent: string | null; onTitled(agent: { id: string; title: string }): void }>;

let installed: StartPanel | null = null;
/** The agent views install their panel here. */
export function installStartPanel(panel: StartPanel | null): void {
  installed = panel;
}

interface Agent {
  _id: string;
  title?: string;
  parent?: string | null;
}

/** The start page: an agent of scope "start" and, once it has a title, a database made for it. */
export function StartView({ panel }: { panel?: StartPanel | null }) {
  const Panel = panel === undefined ? installed : panel;
  const [search] = useSearchParams();
  const navigate = useNavigate();
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const requested = search.get("agent");
  const skills = (search.get("skills") ?? "").split(",").map((s) => s.trim()).filter((s) => s !== "");
  const agent = useCloudQuery<Agent | null>("agents:get", requested ? { agent: requested } : "skip");
  const [titled, setTitled] = useState<{ id: string; title: string } | null>(null);
  const [create, creating] = useSingleFlight(async (target: { id: string; title: string }) => {
    try {
      const answer = await mutate("databases:insert", { name: target.title, agent: target.id });
      const id = typeof answer === "string" ? answer : (answer as { _id?: string } | null)?._id;
      if (!id) throw new Error("Failed to create database");
      navigate(databasePageUrl({ _id: id, name: target.title }, { page: "patents" }, { agent: target.id }));
    } catch {
      notifier.error({ id: "start-database", title: "Failed to create database" });
    }
  });

  if (requested && agent === undefined) return <main data-page-window aria-busy="true" />;
  if (requested && (agent === null || (agent && agent.parent))) {
    return (
      <main data-page-window className="p-6">
        <EmptyState title="This agent is no longer available." />
      </main>
    );
  }

  const current = titled ?? (agent?.title ? { id: agent._id, title: agent.title } : null);
  return (
    <main data-page-window className="flex flex-col gap-3 p-6">
      {Panel && <Panel scope="start" skills={skills} agent={requested} onTitled={setTitled} />}
      {current && (
        <div>
          <Button variant="primary" disabled={creating} onClick={() => void create(current)}>
            <DatabaseIcon aria-hidden />
            Create database "{current.title}"
          </Button>
        </div>
      )}
    </main>
  );
}
