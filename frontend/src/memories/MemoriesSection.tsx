import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Confirm, messageOr, sameNameKey } from "../settings/Confirm";
import { useSyncAccess } from "../settings/decisions";
import { policiesKnown, usePoliciesStore } from "../settings/policies";
import { useSettingsHost, type SectionProps } from "../settings/SettingsHost";
import { ItemList, ItemRow, itemTitleButton, Outcome, SectionHead, SyncRows } from "../settings/SyncRows";
import { ArrowLeft, Brain, Trash2 } from "lucide-react";
import { Badge, Button, ErrorState, IconButton, Input, Textarea } from "../ui";
import { TransferRows, type TransferCounts, type TransferWords } from "../settings/TransferRows";
import { useAutosave } from "../settings/useAutosave";
import { deviceMemoryStore, MAX_MEMORY_BODY, MAX_MEMORY_NAME } from "./deviceMemories";

const WORDS: TransferWords = { noun: "memory", plural: "memories", detail: "", skipReason: "a memory of that name" };
const SAVE_DELAY_MS = 1000;

interface MemoryRow {
  id: string;
  name: string;
  body?: string;
  device: boolean;
}

const displayName = (name: string) => name || "Untitled memory";

function cloudRow(raw: Record<string, unknown>): MemoryRow {
  return { id: String(raw.id ?? raw._id ?? ""), name: typeof raw.name === "string" ? raw.name : "", body: typeof raw.body === "string" ? raw.body : undefined, device: false };
}

export function MemoriesSection(_: SectionProps) {
  const host = useSettingsHost();
  const access = useSyncAccess("memories");
  const known = usePoliciesStore(policiesKnown);
  const device = deviceMemoryStore();
  const [cloud, setCloud] = useState<MemoryRow[] | null>(null);
  const [local, setLocal] = useState<MemoryRow[] | null>(null);
  const [editing, setEditing] = useState<MemoryRow | null>(null);
  const [deleting, setDeleting] = useState<MemoryRow | null>(null);
  const [error, setError] = useState<string | null>(null);

  const [failure, setFailure] = useState<{ error: unknown; cloud: boolean } | null>(null);
  const reload = useCallback(async () => {
    let cloudFailure: unknown = null;
    let deviceFailure: unknown = null;
    const [rows, mine] = await Promise.all([
      host.cloud.query<unknown[] | null>("memories:getMany").catch((error: unknown) => ((cloudFailure = error ?? new Error("")), null)),
      device.list().catch((error: unknown) => ((deviceFailure = error ?? new Error("")), [])),
    ]);
    if (deviceFailure !== null) console.warn("[memories] device memories not listed", deviceFailure);
    setFailure(deviceFailure !== null ? { error: deviceFailure, cloud: false } : cloudFailure !== null ? { error: cloudFailure, cloud: true } : null);
    setCloud((Array.isArray(rows) ? rows : []).map((r) => cloudRow(r as Record<string, unknown>)));
    setLocal(mine.map((m) => ({ id: m.id, name: m.name, body: m.body, device: true })));
  }, [host.cloud, device]);

  useEffect(() => void reload(), [reload]);
  // The cloud's list matters only while its memories are read; without them this computer's still show.
  if (failure && known && (!failure.cloud || access.read))
    return (
      <section aria-label="Memories">
        <SectionHead title="Memories" text="What your agents remember between conversations." />
        <ErrorState title="Memories could not be loaded" description={messageOr(failure.error, "Failed to load memories.")} onRetry={() => void reload()} />
      </section>
    );
  if (cloud === null || local === null || !known) return null;

  if (editing)
    return (
      <MemoryEditor
        memory={editing}
        readOnly={!editing.device && !access.write}
        save={async (fields) => {
          if (editing.device) await device.update(editing.id, fields);
          else await host.cloud.mutation("memories:update", { memory: editing.id, ...fields });
        }}
        load={async () => {
          if (editing.body !== undefined) return editing.body;
          const full = await host.cloud.query<{ body?: unknown } | null>("memories:get", { memory: editing.id });
          return typeof full?.body === "string" ? full.body : "";
        }}
        onBack={() => (setEditing(null), void reload())}
      />
    );

  const list = [...(access.read ? cloud : []), ...local];
  const cloudNames = new Set(cloud.map((m) => sameNameKey(m.name)));
  const localNames = new Set(local.map((m) => sameNameKey(m.name)));
  const localOnly = local.filter((m) => !cloudNames.has(sameNameKey(m.name)));
  const cloudOnly = cloud.filter((m) => !localNames.has(sameNameKey(m.name)));

  const move = async (): Promise<TransferCounts> => {
    const counts = { written: 0, skipped: 0, failed: 0 };
    for (const memory of localOnly) {
      try {
        const id = await host.cloud.mutation<unknown>("memories:insert", { name: memory.name, body: memory.body ?? "" });
        if (id === null || id === undefined) {
          counts.skipped++;
          continue;
        }
        await device.remove(memory.id);
        counts.written++;
      } catch (e) {
        console.warn("[memories] move to cloud failed", e);
        counts.failed++;
      }
    }
    await reload();
    return counts;
  };

  const copy = async (): Promise<TransferCounts> => {
    const items: { name: string; body: string }[] = [];
    for (const memory of cloud) {
      const full = await host.cloud.query<{ name?: unknown; body?: unknown } | null>("memories:get", { memory: memory.id });
      items.push({ name: memory.name, body: typeof full?.body === "string" ? full.body : "" });
    }
    const { written, skipped } = await device.import(items);
    await reload();
    return { written, skipped, failed: 0 };
  };

  const remove = async (memory: MemoryRow) => {
    setDeleting(null);
    try {
      if (memory.device) await device.remove(memory.id);
      else await host.cloud.mutation("memories:remove", { memory: memory.id });
      await reload();
    } catch {
      setError("Failed to delete memory.");
    }
  };

  return (
    <section aria-label="Memories">
      {list.length > 0 ? (
        <SectionHead title="Memories" text="What your agents remember between conversations." />
      ) : (
        <SectionHead title="No memories" text="When your agents memorize information to improve their responses, they will write it here." />
      )}
      <div className="flex flex-col gap-5">
        <div>
          <SyncRows kind="memories" />
          <TransferRows kind="memories" words={WORDS} localOnly={localOnly.length} cloudOnly={cloudOnly.length} move={move} copy={copy} />
        </div>
        {error && <Outcome text={error} error />}
        {list.length > 0 && (
          <ItemList>
            {list.map((m) => (
              <ItemRow
                key={m.id}
                label={displayName(m.name)}
                icon={<Brain aria-hidden />}
                title={
                  <button type="button" className={itemTitleButton} onClick={() => setEditing(m)}>
                    {displayName(m.name)}
                  </button>
                }
                badges={m.device && <Badge>On this device</Badge>}
              >
                <IconButton size="sm" variant="subtle" label="Delete" icon={<Trash2 />} className="hover:text-destructive" onClick={() => setDeleting(m)} />
              </ItemRow>
            ))}
          </ItemList>
        )}
      </div>
      {deleting && (
        <Confirm
          title={`Delete ${displayName(deleting.name)}?`}
          text="Your agents stop reading it and forget what it held. This cannot be undone."
          onCancel={() => setDeleting(null)}
          onConfirm={() => void remove(deleting)}
        />
      )}
    </section>
  );
}

function MemoryEditor({ memory, readOnly, save, load, onBack }: {
  memory: MemoryRow;
  readOnly: boolean;
  save(fields: { name?: string; body?: string }): Promise<void>;
  load(): Promise<string>;
  onBack(): void;
}) {
  const [name, setName] = useState(memory.name);
  const [body, setBody] = useState("");
  const [error, setError] = useState<string | null>(null);
  const saved = useRef({ name: memory.name, body: "" });
  const current = useRef(saved.current);
  current.current = { name, body };

  useEffect(() => {
    load().then(
      (text) => ((saved.current = { ...saved.current, body: text }), setBody(text)),
      (e) => console.warn("[memories] memory read failed", e),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const saveNow = async () => {
    if (readOnly) return;
    const next = current.current;
    if (next.body.length > MAX_MEMORY_BODY) return setError(`Memory is too long (maximum ${MAX_MEMORY_BODY} characters).`);
    const fields: { name?: string; body?: string } = {};
    if (next.name !== saved.current.name) fields.name = next.name.trim() || "Untitled memory";
    if (next.body !== saved.current.body) fields.body = next.body;
    if (Object.keys(fields).length === 0) return;
    try {
      await save(fields);
      saved.current = next;
      setError(null);
    } catch (e) {
      setError(messageOr(e, "Failed to save memory."));
    }
  };
  const { flush, changed } = useAutosave(saveNow, SAVE_DELAY_MS);

  return (
    <section aria-label="Memory" className="flex flex-col gap-4" onKeyDown={(e: KeyboardEvent) => e.key === "Escape" && void flush()}>
      <Button variant="ghost" size="sm" className="self-start" onClick={() => void flush().then(onBack)}>
        <ArrowLeft aria-hidden />
        Back to memories
      </Button>
      {error && <Outcome text={error} error />}
      <Input
        aria-label="Name"
        placeholder="When your agents should read this"
        maxLength={MAX_MEMORY_NAME}
        readOnly={readOnly}
        value={name}
        className="h-10 text-base font-medium"
        onChange={(e) => (setName(e.target.value), changed())}
      />
      <Textarea
        aria-label="Memory"
        placeholder="What your agents should remember, in markdown"
        readOnly={readOnly}
        value={body}
        className="min-h-80 font-mono text-sm"
        onChange={(e) => (setBody(e.target.value), changed())}
      />
    </section>
  );
}
