import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterEach, beforeEach } from "vitest";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

// Vitest runs from the front end's folder.
const SCRIPT = resolve(process.cwd(), "../tests/support/fake_coding_agent.py");

export interface AgentRun {
  spawn: Record<string, unknown>;
  /** The program's arguments, environment and working folder, read once it has started. */
  record(): { argv: string[]; env: Record<string, string>; cwd: string };
  /** The lines written to its standard input so far. */
  input(): string[];
  exited: Promise<number | null>;
}

export interface FakeAgentHost {
  root: string;
  runs: AgentRun[];
  /** The scenario the next start runs (each start takes the next one; the last stays). */
  scenarios: unknown[];
  close(): Promise<void>;
}

/**
 * Answers the agent commands of the fake bridge with real child processes of
 * the fake coding-agent program in its scenario mode: `start_agent` runs it,
 * `send_agent_line` writes its standard input, `stop_agent` kills it and
 * `write_agent_attachment` saves files under a temporary sessions folder.
 */
export function installFakeAgents(bridge: FakeBridge): FakeAgentHost {
  const root = mkdtempSync(join(tmpdir(), "zentrova-agents-"));
  const children = new Map<string, ChildProcess>();
  const host: FakeAgentHost = {
    root,
    runs: [],
    scenarios: [],
    async close() {
      const exits = host.runs.map((r) => r.exited);
      for (const child of children.values()) child.kill("SIGKILL");
      await Promise.all(exits);
      rmSync(root, { recursive: true, force: true });
    },
  };
  bridge.answers.start_agent = (args) => {
    const { spawn: record, onEvent } = args as { spawn: Record<string, unknown>; onEvent: unknown };
    const n = host.runs.length + 1;
    const folder = join(root, String(record.workspace ?? record.sessionId));
    mkdirSync(join(folder, "attachments"), { recursive: true });
    const scenario = join(root, `scenario-${n}.json`);
    writeFileSync(scenario, JSON.stringify(host.scenarios[Math.min(n, host.scenarios.length) - 1] ?? {}));
    const recordFile = join(root, `record-${n}.json`);
    const inputFile = join(root, `input-${n}.txt`);
    const kind = String(record.kind ?? "claude");
    // The back end builds the arguments and the Codex token variables from the typed fields; this stands in for it.
    const argv =
      kind === "codex"
        ? ["app-server"]
        : ["-p", "--input-format", "stream-json", ...(typeof record.resume === "string" ? ["--resume", record.resume] : ["--session-id", String(record.sessionId)])];
    const connectors = (record.connectors as { slug: string; token?: string }[] | undefined) ?? [];
    const codexEnv: Record<string, string> =
      kind === "codex"
        ? Object.fromEntries([
            ["ZENTROVA_MCP_TOKEN", String(record.mcpToken ?? "")],
            ...connectors.filter((c) => c.token !== undefined).map((c) => [`ZENTROVA_CONNECTOR_${c.slug.toUpperCase().replace(/-/g, "_")}`, c.token!]),
          ])
        : {};
    const child = spawn("python3", [SCRIPT, ...argv], {
      cwd: folder,
      env: {
        PATH: process.env.PATH ?? "/usr/bin:/bin",
        HOME: root,
        ...(record.env as Record<string, string> | undefined),
        ...codexEnv,
        FAKE_AGENT_KIND: kind,
        FAKE_AGENT_SCENARIO: scenario,
        FAKE_AGENT_RECORD: recordFile,
        FAKE_AGENT_INPUT: inputFile,
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    const channel = bridge.channel(JSON.parse(JSON.stringify(onEvent)));
    const sessionId = String(record.sessionId);
    children.set(sessionId, child);
    let outputs = 2;
    let code: number | null = null;
    let closed = false;
    const finish = () => {
      if (outputs > 0 || !closed) return;
      channel.send({ type: "exit", code });
      channel.end();
    };
    const exited = new Promise<number | null>((resolve) =>
      child.on("close", (c) => {
        code = c;
        closed = true;
        if (children.get(sessionId) === child) children.delete(sessionId);
        finish();
        resolve(c);
      }),
    );
    for (const [stream, type] of [[child.stdout!, "line"], [child.stderr!, "stderr"]] as const) {
      const lines = createInterface({ input: stream });
      lines.on("line", (line) => channel.send({ type, line }));
      lines.on("close", () => {
        outputs--;
        finish();
      });
    }
    child.stdin!.on("error", () => {});
    const run: AgentRun = {
      spawn: record,
      record: () => JSON.parse(readFileSync(recordFile, "utf8")),
      input: () => {
        try {
          return readFileSync(inputFile, "utf8").split("\n").filter((l) => l !== "");
        } catch {
          return [];
        }
      },
      exited,
    };
    host.runs.push(run);
    return { pid: child.pid ?? 0, workdir: folder, skillsDir: join(folder, "skills") };
  };
  bridge.answers.send_agent_line = (args) => {
    const { sessionId, line } = args as { sessionId: string; line: string };
    const child = children.get(sessionId);
    if (!child || !child.stdin!.writable) throw new Error(`session ${sessionId} is not running`);
    child.stdin!.write(`${line}\n`);
    return null;
  };
  bridge.answers.stop_agent = (args) => {
    children.get((args as { sessionId: string }).sessionId)?.kill("SIGKILL");
    return null;
  };
  bridge.answers.write_agent_attachment = (body, options) => {
    const workspace = options?.headers?.workspace;
    const name = options?.headers?.["file-name"] ?? "file";
    if (!workspace) throw new Error("missing workspace header");
    const folder = join(root, workspace, "attachments");
    mkdirSync(folder, { recursive: true });
    const path = join(folder, name);
    writeFileSync(path, body as Uint8Array);
    return path;
  };
  return host;
}

/**
 * Each test of the file on a fresh fake bridge whose agent commands run the fake program, with local storage
 * cleared; its programs are stopped after it. `take` is handed the bridge and the host before each test.
 */
export function fakeAgentsPerTest(take: (fakes: { bridge: FakeBridge; host: FakeAgentHost }) => void): void {
  let host: FakeAgentHost | null = null;
  beforeEach(() => {
    localStorage.clear();
    const bridge = installFakeBridge();
    host = installFakeAgents(bridge);
    take({ bridge, host });
  });
  afterEach(async () => {
    await host?.close();
    host = null;
  });
}
