import { useCallback, useEffect, useMemo, useState } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { Confirm, messageOr, sameNameKey } from "../settings/Confirm";
import { useSyncAccess } from "../settings/decisions";
import { useSettingsHost, type SectionProps } from "../settings/SettingsHost";
import { ItemList, ItemMenu, ItemRow, itemTitleButton, Outcome, SectionHead, SyncRows } from "../settings/SyncRows";
import { Badge, Button, ErrorState, MenuItem, MenuSeparator } from "../ui";
import { Copy, Pin, PinOff, Plus, Share2, Trash2 } from "lucide-react";
import { TransferRows, type TransferCounts, type TransferWords } from "../settings/TransferRows";
import { BUILTIN_SKILLS } from "./builtins";
import { deviceSkillStoreFor } from "./deviceSkills";
import type { DeviceSkill } from "./deviceStore";
import { SkillIcon } from "./icons";
import { skillOperations, type Fetcher, type SkillOperations, type SkillSource, type SkillTarget } from "./operations";
import { pinnedSkillIds, togglePinned } from "./pins";
import { SkillEditor, type SkillRow } from "./SkillEditor";
import { SharePanel } from "../share/SharePanel";
import { useActiveOrganizationStore } from "../session/activeOrganization";

const WORDS: TransferWords = { noun: "skill", plural: "skills", detail: " with their files", skipReason: "a skill of that name" };

interface CloudSkill extends SkillSource {
  access?: { group?: string; user?: string }[];
  permission?: string;
  user?: string;
}

const displayLabel = (label: string) => label || "Untitled skill";
const shared = (skill: CloudSkill) => (skill.access ?? []).some((a) => Boolean(a.group) || (Boolean(a.user) && a.user !== skill.user));

function cloudSource(raw: Record<string, unknown>): CloudSkill {
  return {
    id: String(raw.id ?? raw._id ?? ""),
    label: typeof raw.label === "string" ? raw.label : "",
    description: typeof raw.description === "string" ? raw.description : "",
    icon: typeof raw.icon === "string" ? raw.icon : undefined,
    files: Array.isArray(raw.files) ? (raw.files as SkillSource["files"]) : [],
    access: Array.isArray(raw.access) ? (raw.access as CloudSkill["access"]) : [],
    permission: typeof raw.permission === "string" ? raw.permission : undefined,
    user: typeof raw.user === "string" ? raw.user : undefined,
  };
}

type View = { kind: "list" } | { kind: "edit"; id: string | null; builtin?: string };

export function SkillsSection({ newItem, fetcher }: SectionProps & { fetcher?: Fetcher }) {
  const host = useSettingsHost();
  const access = useSyncAccess("skills");
  const device = deviceSkillStoreFor(host.kv);
  // This computer's skills belong to an organisation: a list read before the active one is known is empty, so
  // it is read again once the organisation is known or changes.
  const organization = useActiveOrganizationStore((s) => s.organizationId);
  const ops: SkillOperations = useMemo(() => skillOperations(host.cloud, device, fetcher), [host.cloud, device, fetcher]);
  const [cloudSkills, setCloudSkills] = useState<CloudSkill[] | null>(null);
  const [deviceSkills, setDeviceSkills] = useState<DeviceSkill[] | null>(null);
  const [pinSetting, setPinSetting] = useState<string[] | undefined | null>(null);
  const [view, setView] = useState<View>(newItem ? { kind: "edit", id: null } : { kind: "list" });
  const [error, setError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<SkillRow | null>(null);
  const [sharing, setSharing] = useState<string | null>(null);
  const [rawCloud, setRawCloud] = useState<Record<string, unknown>[]>([]);
  const [failure, setFailure] = useState<{ error: unknown; cloud: boolean } | null>(null);

  const reload = useCallback(async () => {
    let cloudFailure: unknown = null;
    let local: DeviceSkill[];
    const [rows, settings] = await Promise.all([
      host.cloud.query<unknown[] | null>("skills:getMany").catch((error: unknown) => ((cloudFailure = error ?? new Error("")), null)),
      host.cloud.query<{ pinnedSkills?: unknown } | null>("settings:get").catch(() => null),
    ]);
    try {
      local = await device.list();
    } catch (error) {
      console.warn("[skills] device skills not listed", error);
      setFailure({ error, cloud: false });
      return;
    }
    setFailure(cloudFailure === null ? null : { error: cloudFailure, cloud: true });
    setRawCloud((Array.isArray(rows) ? rows : []) as Record<string, unknown>[]);
    setCloudSkills((Array.isArray(rows) ? rows : []).map((r) => cloudSource(r as Record<string, unknown>)));
    const pins = settings?.pinnedSkills;
    setPinSetting(Array.isArray(pins) ? pins.filter((p): p is string => typeof p === "string") : undefined);
    setDeviceSkills(local);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [host.cloud, device, organization]);

  useEffect(() => {
    void reload();
    return device.subscribe(() => void device.list().then(setDeviceSkills, (error) => console.warn("[skills] device skills not listed", error)));
  }, [reload, device]);

  // One copy per "Duplicate", however fast the menu is chosen again.
  const [duplicate] = useSingleFlight((row: SkillRow) => duplicateSkill(row));

  // The cloud's list matters only while its skills are read; without them this computer's still show.
  if (failure && (!failure.cloud || access.read))
    return (
      <section aria-label="Skills">
        <SectionHead title="Skills" text="Skills extend your agent with domain knowledge." />
        <ErrorState title="Skills could not be loaded" description={messageOr(failure.error, "Failed to load skills.")} onRetry={() => void reload()} />
      </section>
    );
  if (cloudSkills === null || deviceSkills === null || pinSetting === null) return null;

  const pinned = new Set(pinnedSkillIds(pinSetting, deviceSkills));
  const sharedPins = pinnedSkillIds(pinSetting, []);
  const rows: SkillRow[] = [
    ...BUILTIN_SKILLS.map((b) => ({
      id: b.id, label: b.label, description: b.description, icon: b.icon, files: [], kind: "builtin" as const,
      badge: "By Zentrova", pinned: pinned.has(b.id), fullAccess: false, readOnly: true, builtin: b,
    })),
    ...(access.read
      ? cloudSkills.map((c) => ({
          ...c, kind: "cloud" as const, badge: shared(c) ? "Shared" : "Personal", pinned: pinned.has(c.id),
          fullAccess: c.permission === "full-access", readOnly: !access.write || c.permission === "read-only",
        }))
      : []),
    ...deviceSkills.map((d) => ({
      id: d.id, label: d.label, description: d.description, icon: d.icon, files: d.files, kind: "device" as const,
      badge: "On this device", pinned: d.pinned, fullAccess: true, readOnly: false,
    })),
  ];

  const writePins = async (next: string[]) => {
    const previous = pinSetting;
    setPinSetting(next);
    try {
      await host.cloud.mutation("settings:update", { value: { pinnedSkills: next } });
    } catch (e) {
      setPinSetting(previous);
      throw e;
    }
  };

  const togglePin = async (row: SkillRow) => {
    try {
      if (row.kind === "device") await device.update(row.id, { pinned: !row.pinned });
      else await writePins(togglePinned(sharedPins, row.id));
    } catch {
      setError("Failed to pin skill.");
    }
  };

  const target: SkillTarget = access.write ? "cloud" : "device";

  const duplicateSkill = async (row: SkillRow) => {
    const name = row.builtin ? `${row.label} (Custom)` : `${row.label} copy`;
    try {
      let id: string;
      const across = (row.kind === "cloud" && target === "device") || (row.kind === "device" && target === "cloud");
      if (across) id = await ops.copyAcross(row, target, name);
      else if (target === "device") {
        const copy = row.builtin
          ? await device.duplicate({ label: name, description: row.description, instructions: row.builtin.instructions, icon: row.icon })
          : await device.duplicate({ label: name, description: row.description, source: row.id });
        if (row.builtin && row.pinned) await device.update(copy.id, { pinned: true });
        id = copy.id;
      } else {
        const fields = row.builtin
          ? { label: name, description: row.description, instructions: row.builtin.instructions, icon: row.icon }
          : { label: name, description: row.description, source: row.id };
        id = await host.cloud.mutation<string>("skills:duplicate", fields);
        if (row.builtin && row.pinned) await writePins([...sharedPins, id]);
      }
      await reload();
      setView({ kind: "edit", id });
    } catch (e) {
      setError(messageOr(e, row.builtin ? "Failed to customize skill." : "Failed to duplicate skill."));
    }
  };

  const remove = async (row: SkillRow) => {
    setDeleting(null);
    try {
      await ops.remove(row.id);
      if (row.kind === "cloud" && row.pinned) await writePins(sharedPins.filter((p) => p !== row.id)).catch(() => {});
      await reload();
    } catch {
      setError("Failed to delete skill.");
    }
  };

  const cloudLabels = new Set(cloudSkills.map((c) => sameNameKey(c.label)));
  const deviceLabels = new Set(deviceSkills.map((d) => sameNameKey(d.label)));
  const localOnly = deviceSkills.filter((d) => !cloudLabels.has(sameNameKey(d.label)));
  const cloudOnly = cloudSkills.filter((c) => !deviceLabels.has(sameNameKey(c.label)));

  const move = async (): Promise<TransferCounts> => {
    const counts = { written: 0, skipped: 0, failed: 0 };
    const taken = new Set(cloudLabels);
    let pins = sharedPins;
    for (const skill of deviceSkills) {
      const key = sameNameKey(skill.label);
      if (taken.has(key)) {
        counts.skipped++;
        continue;
      }
      try {
        const id = await ops.copyAcross(skill, "cloud", skill.label);
        taken.add(key);
        await device.remove(skill.id);
        if (skill.pinned) {
          pins = [...pins, id];
          await writePins(pins);
        }
        counts.written++;
      } catch (e) {
        console.warn("[skills] move to cloud failed", e);
        counts.failed++;
      }
    }
    await reload();
    return counts;
  };

  const copy = async (): Promise<TransferCounts> => {
    const counts = { written: 0, skipped: 0, failed: 0 };
    for (const skill of cloudOnly) {
      try {
        await ops.copyAcross(skill, "device", skill.label);
        counts.written++;
      } catch (e) {
        console.warn("[skills] copy to device failed", e);
        counts.failed++;
      }
    }
    await reload();
    return counts;
  };

  if (view.kind === "edit") {
    const row = view.id === null ? undefined : rows.find((r) => r.id === view.id);
    return (
      <SkillEditor
        key={view.id ?? "new"}
        row={row}
        ops={ops}
        target={target}
        onCreated={(id) => void reload().then(() => setView({ kind: "edit", id }))}
        onChanged={() => void reload()}
        onBack={() => {
          setView({ kind: "list" });
          void reload();
        }}
      />
    );
  }

  return (
    <section aria-label="Skills">
      <SectionHead title="Skills" text="Skills extend your agent with domain knowledge.">
        <Button variant="primary" size="sm" onClick={() => setView({ kind: "edit", id: null })}>
          <Plus aria-hidden />
          Add skill
        </Button>
      </SectionHead>
      <div className="flex flex-col gap-5">
        <div>
          <SyncRows kind="skills" />
          <TransferRows kind="skills" words={WORDS} localOnly={localOnly.length} cloudOnly={cloudOnly.length} move={move} copy={copy} />
        </div>
        {error && <Outcome text={error} error />}
        <ItemList>
          {rows.map((row) => (
            <ItemRow
              key={row.id}
              label={displayLabel(row.label)}
              icon={<SkillIcon id={row.icon} />}
              title={
                <button type="button" className={itemTitleButton} onClick={() => setView({ kind: "edit", id: row.id })}>
                  {displayLabel(row.label)}
                </button>
              }
              meta={row.description || undefined}
              badges={
                <>
                  <Badge>{row.badge}</Badge>
                  {row.pinned && (
                    <span role="img" aria-label="Pinned" className="inline-flex text-muted-foreground">
                      <Pin aria-hidden className="size-3.5" />
                    </span>
                  )}
                </>
              }
            >
              <ItemMenu name={displayLabel(row.label)}>
                  <MenuItem onSelect={() => void togglePin(row)}>
                    {row.pinned ? <PinOff aria-hidden /> : <Pin aria-hidden />}
                    {row.pinned ? "Unpin" : "Pin"}
                  </MenuItem>
                  <MenuItem onSelect={() => void duplicate(row)}>
                    <Copy aria-hidden />
                    {row.builtin ? "Customize" : "Duplicate"}
                  </MenuItem>
                  {row.kind === "cloud" && (
                    <MenuItem onSelect={() => setSharing(row.id)}>
                      <Share2 aria-hidden />
                      Share
                    </MenuItem>
                  )}
                  {row.fullAccess && (
                    <>
                      <MenuSeparator />
                      <MenuItem destructive onSelect={() => setDeleting(row)}>
                        <Trash2 aria-hidden />
                        Delete
                      </MenuItem>
                    </>
                  )}
              </ItemMenu>
            </ItemRow>
          ))}
        </ItemList>
      </div>
      {sharing && (
        <SharePanel
          kind="skill"
          id={sharing}
          item={rawCloud.find((r) => String(r.id ?? r._id) === sharing)}
          onClose={() => {
            setSharing(null);
            void reload();
          }}
        />
      )}
      {deleting && (
        <Confirm
          title={`"${displayLabel(deleting.label)}" and its instructions will be permanently deleted.`}
          onCancel={() => setDeleting(null)}
          onConfirm={() => void remove(deleting)}
        />
      )}
    </section>
  );
}

