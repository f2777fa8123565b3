import { useState } from "react";
import { freshStep } from "../library/deletes";
import { useMutationCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { ATTRIBUTE_TYPES, type AttributeType, type RecordKind } from "../records";

// The kinds of column a user makes here; people and note columns come from their own views.
const OFFERED: AttributeType[] = ["text", "number", "checkbox", "date", "currency", "select", "multi_select"];

/** The next free "Column", "Column 2", ... among the kind's attribute names. */
export function freeColumnName(attributes: readonly { name?: unknown }[]): string {
  const taken = new Set(attributes.map((a) => (typeof a.name === "string" ? a.name.trim().toLowerCase() : "")));
  if (!taken.has("column")) return "Column";
  let n = 2;
  while (taken.has(`column ${n}`)) n += 1;
  return `Column ${n}`;
}

/** "Add column" of a table page: a named attribute of the table's kind, one undo step. */
export function AddColumn({ database, object, attributes }: { database: string; object: RecordKind; attributes: readonly { _id: string; name?: unknown }[] }) {
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [type, setType] = useState<AttributeType>("text");
  if (!open)
    return (
      <button type="button" onClick={() => (setName(freeColumnName(attributes)), setOpen(true))}>
        Add column
      </button>
    );
  const add = async () => {
    const chosen = name.trim() || freeColumnName(attributes);
    try {
      await mutate("attributes:insert", { database, object, name: chosen, type, step: freshStep() });
      setOpen(false);
    } catch (error) {
      notifier.error({ id: "add-column", title: "Failed to add column", description: error instanceof Error && error.message ? error.message : undefined });
    }
  };
  return (
    <form
      role="group"
      aria-label="Add column"
      onSubmit={(e) => {
        e.preventDefault();
        void add();
      }}
      className="flex gap-1"
    >
      <input aria-label="Column name" autoFocus value={name} onChange={(e) => setName(e.currentTarget.value)} onKeyDown={(e) => e.key === "Escape" && setOpen(false)} />
      <select aria-label="Column type" value={type} onChange={(e) => setType(e.currentTarget.value as AttributeType)}>
        {OFFERED.map((t) => (
          <option key={t} value={t}>
            {ATTRIBUTE_TYPES[t]}
          </option>
        ))}
      </select>
      <button type="submit">Add</button>
      <button type="button" onClick={() => setOpen(false)}>
        Cancel
      </button>
    </form>
  );
}
