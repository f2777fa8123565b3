import { useState } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { freshStep } from "../library/deletes";
import { useMutationCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { ATTRIBUTE_TYPES, type AttributeType, type RecordKind } from "../records";
import { Columns3 } from "lucide-react";
import { Button, Input, NativeSelect } from "../ui";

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
  const [add, adding] = useSingleFlight(async () => {
    const chosen = name.trim() || freeColumnName(attributes);
    try {
      await mutate("attributes:insert", { database, object, name: chosen, type, step: freshStep() });
      setOpen(false);
    } catch (error) {
      notifier.error({ id: "add-column", title: "Failed to add column", description: error instanceof Error && error.message ? error.message : undefined });
    }
  });
  if (!open)
    return (
      <Button onClick={() => (setName(freeColumnName(attributes)), setOpen(true))}>
        <Columns3 aria-hidden />
        Add column
      </Button>
    );
  return (
    <form
      role="group"
      aria-label="Add column"
      onSubmit={(e) => {
        e.preventDefault();
        void add();
      }}
      className="flex items-center gap-1.5"
    >
      <Input aria-label="Column name" autoFocus onFocus={(e) => e.currentTarget.select()} value={name} className="w-44" onChange={(e) => setName(e.currentTarget.value)} onKeyDown={(e) => e.key === "Escape" && setOpen(false)} />
      <NativeSelect aria-label="Column type" value={type} wrapperClassName="w-36" onChange={(e) => setType(e.currentTarget.value as AttributeType)}>
        {OFFERED.map((t) => (
          <option key={t} value={t}>
            {ATTRIBUTE_TYPES[t]}
          </option>
        ))}
      </NativeSelect>
      <Button variant="primary" type="submit" disabled={adding}>
        Add
      </Button>
      <Button variant="ghost" onClick={() => setOpen(false)}>
        Cancel
      </Button>
    </form>
  );
}
