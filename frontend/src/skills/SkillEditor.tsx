import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { Confirm, messageOr } from "../settings/Confirm";
import { formatSize, freeReferenceName, isTextType, MAIN_FILE, MAX_DESCRIPTION, MAX_FILE_DESCRIPTION, MAX_LABEL, MAX_TEXT_CHARS, MAX_UPLOAD_BYTES, pathProblem } from "./files";
import { searchIcons, SkillIcon } from "./icons";
import type { BuiltinSkill } from "./builtins";
import type { SkillOperations, SkillSource, SkillTarget } from "./operations";
import { useAutosave } from "../settings/useAutosave";
import { ItemList, itemTitleButton, Outcome } from "../settings/SyncRows";
import { ArrowLeft, FilePlus, FileText, Plus, Trash2, Upload } from "lucide-react";
import { Badge, Button, buttonVariants, cn, IconButton, Input, Textarea } from "../ui";

export const SAVE_DELAY_MS = 1000;

/** One skill as the list shows it and the editor opens it. */
export interface SkillRow extends SkillSource {
  kind: "builtin" | "cloud" | "device";
  badge: string;
  pinned: boolean;
  fullAccess: boolean;
  readOnly: boolean;
  builtin?: BuiltinSkill;
}

function readBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

interface Saved {
  label: string;
  description: string;
  icon?: string;
  body: string;
}

/** The skill's icon, large, in a tile. */
function IconTile({ id }: { id?: string }) {
  return (
    <span className="flex size-10 shrink-0 items-center justify-center rounded-lg border border-border bg-surface text-muted-foreground">
      <SkillIcon id={id} size={20} />
    </span>
  );
}

export function SkillEditor({ row, ops, target, onCreated, onChanged, onBack }: {
  row?: SkillRow;
  ops: SkillOperations;
  target: SkillTarget;
  onCreated(id: string): void;
  onChanged(): void;
  onBack(): void;
}) {
  const readOnly = row?.readOnly ?? false;
  const [label, setLabel] = useState(row?.label ?? "");
  const [description, setDescription] = useState(row?.description ?? "");
  const [icon, setIcon] = useState(row?.icon);
  const [iconQuery, setIconQuery] = useState("");
  const [file, setFile] = useState(MAIN_FILE);
  const [body, setBody] = useState(row?.builtin?.instructions ?? "");
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const [uploadAs, setUploadAs] = useState("");
  const saved = useRef<Saved>({ label: row?.label ?? "", description: row?.description ?? "", icon: row?.icon, body: row?.builtin?.instructions ?? "" });
  const current = useRef<Saved>(saved.current);
  current.current = { label, description, icon, body };
  const idRef = useRef<string | null>(row && row.kind !== "builtin" ? row.id : null);
  const fileRef = useRef(MAIN_FILE);
  const writtenSize = useRef<number | null>(null);

  const load = async (path: string) => {
    const id = idRef.current;
    if (!id) return;
    try {
      const text = await ops.readText(id, path);
      saved.current = { ...saved.current, body: text };
      setBody(text);
    } catch {
      setError("Failed to load skill.");
      saved.current = { ...saved.current, body: "" };
      setBody("");
    }
  };

  useEffect(() => {
    if (idRef.current) void load(MAIN_FILE);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const saveNow = async () => {
    if (readOnly) return;
    const next = current.current;
    const before = saved.current;
    const tooLong = next.body.length > MAX_TEXT_CHARS;
    if (tooLong) setError(`Skill instructions are too long (maximum ${MAX_TEXT_CHARS} characters).`);
    try {
      if (idRef.current === null) {
        if (!next.label.trim() && !next.description.trim() && !next.body.trim()) return;
        if (tooLong) return;
        const id = await ops.insert({ label: next.label, description: next.description, icon: next.icon, instructions: next.body }, target);
        idRef.current = id;
        saved.current = next;
        onCreated(id);
        return;
      }
      const id = idRef.current;
      const fields: Record<string, string | undefined> = {};
      if (next.label !== before.label) fields.label = next.label;
      if (next.description !== before.description) fields.description = next.description;
      if (next.icon !== before.icon) fields.icon = next.icon;
      if (Object.keys(fields).length > 0) await ops.update(id, fields);
      saved.current = { ...next, body: before.body };
      if (next.body !== before.body && !tooLong) {
        await ops.writeFile(id, fileRef.current, next.body);
        writtenSize.current = new TextEncoder().encode(next.body).length;
        saved.current = { ...saved.current, body: next.body };
        if (!tooLong) setError(null);
      }
    } catch (e) {
      setError(messageOr(e, "Failed to save skill."));
    }
  };

  const { flush, changed } = useAutosave(saveNow, SAVE_DELAY_MS);

  const leaveFile = async () => {
    await flush();
    const id = idRef.current;
    if (id && writtenSize.current !== null) {
      await ops.touch(id, fileRef.current, { size: writtenSize.current }).catch(() => {});
      writtenSize.current = null;
      onChanged();
    }
  };

  const openFile = async (path: string) => {
    await leaveFile();
    fileRef.current = path;
    setFile(path);
    await load(path);
  };

  const back = async () => {
    await leaveFile();
    if (file !== MAIN_FILE) return openFile(MAIN_FILE);
    onBack();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") void flush();
  };

  const [newFile] = useSingleFlight(async () => {
    setAdding(false);
    const id = idRef.current;
    if (!id) return;
    const path = freeReferenceName((row?.files ?? []).map((f) => f.path));
    try {
      await ops.writeFile(id, path, "");
      await ops.touch(id, path, { size: 0 });
      onChanged();
      await openFile(path);
    } catch (e) {
      setError(messageOr(e, "Failed to add file."));
    }
  });

  const upload = async (chosen: File) => {
    setAdding(false);
    const id = idRef.current;
    if (!id) return;
    const path = uploadAs.trim() || chosen.name;
    setUploadAs("");
    const problem = pathProblem(path);
    if (problem) return setError(problem);
    if (chosen.size > MAX_UPLOAD_BYTES) return setError("File is too large (maximum 2 MB).");
    try {
      await ops.upload(id, path, await readBytes(chosen), chosen.type);
      onChanged();
    } catch (e) {
      setError(messageOr(e, "Failed to upload file."));
    }
  };

  const describe = async (path: string, text: string, before: string) => {
    const id = idRef.current;
    if (!id || text === before) return;
    try {
      await ops.touch(id, path, { description: text });
      onChanged();
    } catch {
      setError("Failed to save description.");
    }
  };

  const removeFile = async (path: string) => {
    setRemoving(null);
    try {
      await ops.removeFile(idRef.current!, path);
      onChanged();
    } catch (e) {
      setError(messageOr(e, "Failed to remove file."));
    }
  };

  // Choosing an icon saves at once.
  const pickIcon = (id: string) => {
    current.current = { ...current.current, icon: id };
    setIcon(id);
    setIconQuery("");
    void flush();
  };

  const others = (row?.files ?? []).filter((f) => f.path !== MAIN_FILE);
  const showFiles = idRef.current !== null && !(readOnly && others.length === 0);
  const icons = searchIcons(iconQuery);

  return (
    <section aria-label="Skill" className="flex flex-col gap-4" onKeyDown={onKeyDown}>
      <Button variant="ghost" size="sm" className="self-start" onClick={() => void back()}>
        <ArrowLeft aria-hidden />
        {file === MAIN_FILE ? "Back to skills" : "Back to skill"}
      </Button>
      {error && <Outcome text={error} error />}
      {readOnly ? (
        <header className="flex min-w-0 items-start gap-3 pr-10">
          <IconTile id={row?.icon} />
          <div className="flex min-w-0 flex-col gap-1">
            <div className="flex min-w-0 items-center gap-2">
              <h2 className="m-0 truncate text-lg font-semibold">{row?.label || "Untitled skill"}</h2>
              <Badge>{row?.kind === "builtin" ? "By Zentrova" : "Shared"}</Badge>
            </div>
            <p className="m-0 text-sm text-muted-foreground">{row?.description}</p>
          </div>
        </header>
      ) : (
        <div className="flex min-w-0 flex-col gap-3">
          <div className="flex min-w-0 items-center gap-2">
            <IconTile id={icon} />
            <Input
              aria-label="Skill name"
              placeholder="Skill name"
              maxLength={MAX_LABEL}
              value={label}
              className="h-10 flex-1 text-base font-medium"
              onChange={(e) => (setLabel(e.target.value), changed())}
            />
          </div>
          <div className="flex min-w-0 flex-col gap-1.5">
            <Input
              aria-label="Search icons"
              placeholder="Search icons"
              value={iconQuery}
              className="w-56"
              onChange={(e) => setIconQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && icons[0]) pickIcon(icons[0]);
              }}
            />
            {iconQuery && icons.length === 0 && <span className="text-sm text-muted-foreground">No icons found</span>}
            {iconQuery && icons.length > 0 && (
              <div className="flex flex-wrap gap-1">
                {icons.map((id) => (
                  <IconButton key={id} size="md" variant="secondary" label={id} icon={<SkillIcon id={id} />} onClick={() => pickIcon(id)} />
                ))}
              </div>
            )}
          </div>
          <Textarea
            aria-label="Description"
            placeholder="What the skill produces and when your agent should use it"
            maxLength={MAX_DESCRIPTION}
            rows={2}
            value={description}
            onChange={(e) => (setDescription(e.target.value), changed())}
          />
        </div>
      )}
      <div className="flex min-w-0 flex-col gap-1.5">
        <div className="flex items-center gap-1.5 font-mono text-xs text-muted-foreground">
          <FileText aria-hidden className="size-3.5" />
          {file}
        </div>
        <Textarea
          aria-label="Instructions"
          placeholder="The step-by-step procedure, in markdown"
          readOnly={readOnly}
          value={body}
          className="min-h-72 font-mono text-sm"
          onChange={(e) => (setBody(e.target.value), changed())}
        />
      </div>
      {showFiles && file === MAIN_FILE && (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-2">
            <h3 className="m-0 flex-1 text-sm font-semibold">Files</h3>
            {!readOnly && (
              <Button size="sm" aria-expanded={adding} onClick={() => setAdding(!adding)}>
                <Plus aria-hidden />
                Add file
              </Button>
            )}
          </div>
          {adding && (
            <div role="menu" className="flex flex-col gap-2 rounded-lg border border-border bg-surface-raised p-3 shadow-md">
              <Button role="menuitem" variant="ghost" size="sm" className="self-start" onClick={() => void newFile()}>
                <FilePlus aria-hidden />
                New file
              </Button>
              <div className="flex min-w-0 items-center gap-2">
                <Input aria-label="Upload as" placeholder="Path in the skill, e.g. refs/guide.md" value={uploadAs} className="flex-1" onChange={(e) => setUploadAs(e.target.value)} />
                <label className={cn(buttonVariants({ size: "md" }), "cursor-pointer has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring")}>
                  <Upload aria-hidden />
                  Upload
                  <input type="file" aria-label="Upload" className="sr-only" onChange={(e) => e.target.files?.[0] && void upload(e.target.files[0])} />
                </label>
              </div>
            </div>
          )}
          {others.length === 0 && <p className="m-0 text-sm text-muted-foreground">Add reference material your agent reads only when the skill points it there.</p>}
          {others.length > 0 && (
            <ItemList>
              {others.map((f) => (
                <li key={f.path} aria-label={f.path} className="flex min-h-12 min-w-0 items-center gap-3 px-3 py-2">
                  <div className="flex w-48 min-w-0 shrink-0 flex-col">
                    {isTextType(f.type) ? (
                      <button type="button" className={itemTitleButton} onClick={() => void openFile(f.path)}>
                        {f.path}
                      </button>
                    ) : (
                      <span className="truncate text-sm font-medium">{f.path}</span>
                    )}
                    <span className="text-xs text-muted-foreground">{formatSize(f.size)}</span>
                  </div>
                  <Input
                    aria-label={`Description of ${f.path}`}
                    placeholder="What it holds, so your agent knows when to read it"
                    maxLength={MAX_FILE_DESCRIPTION}
                    readOnly={readOnly}
                    defaultValue={f.description ?? ""}
                    className="flex-1"
                    onBlur={(e) => void describe(f.path, e.target.value, f.description ?? "")}
                  />
                  {!readOnly && <IconButton size="sm" variant="subtle" label="Delete" icon={<Trash2 />} className="hover:text-destructive" onClick={() => setRemoving(f.path)} />}
                </li>
              ))}
            </ItemList>
          )}
        </div>
      )}
      {removing && (
        <Confirm
          title={`"${removing}" will be permanently deleted from this skill.`}
          onCancel={() => setRemoving(null)}
          onConfirm={() => void removeFile(removing)}
        />
      )}
    </section>
  );
}
