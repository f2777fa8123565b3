// A custom column's own menu in its header: renaming the attribute behind it, or removing it with its values.
import { useState } from "react";
import { ChevronDown, PencilLine, Trash2 } from "lucide-react";
import { freshStep } from "../library/deletes";
import { useMutationCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { Button, ConfirmDialog, Dialog, DialogContent, DialogFooter, DialogTitle, IconButton, Input, Menu, MenuContent, MenuItem, MenuTrigger } from "../ui";

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : undefined);

export function ColumnMenu({ database, attribute, name }: { database: string; attribute: string; name: string }) {
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const [asking, setAsking] = useState<"rename" | "remove" | null>(null);
  const [draft, setDraft] = useState(name);
  const [saving, setSaving] = useState(false);

  const rename = async () => {
    const next = draft.trim();
    if (next === "" || next === name) return setAsking(null);
    setSaving(true);
    try {
      await mutate("attributes:update", { database, attribute, name: next, step: freshStep() });
      setAsking(null);
    } catch (error) {
      // Stays open with the name typed, so that another can be tried.
      notifier.error({ id: "rename-column", title: "Failed to rename column", description: messageOf(error) });
    } finally {
      setSaving(false);
    }
  };
  const remove = async () => {
    setAsking(null);
    try {
      await mutate("attributes:remove", { database, attribute, step: freshStep() });
    } catch (error) {
      notifier.error({ id: "remove-column", title: "Failed to remove column", description: messageOf(error) });
    }
  };

  return (
    <>
      <Menu>
        <MenuTrigger asChild>
          <IconButton size="sm" variant="subtle" label={`Column ${name} actions`} noTooltip icon={<ChevronDown />} className="size-6" />
        </MenuTrigger>
        <MenuContent>
          <MenuItem onSelect={() => (setDraft(name), setAsking("rename"))}>
            <PencilLine aria-hidden />
            Rename column
          </MenuItem>
          <MenuItem destructive onSelect={() => setAsking("remove")}>
            <Trash2 aria-hidden />
            Remove column
          </MenuItem>
        </MenuContent>
      </Menu>
      {asking === "rename" && (
        <Dialog open onOpenChange={(open) => !open && setAsking(null)}>
          <DialogContent aria-describedby={undefined}>
            <DialogTitle>Rename column</DialogTitle>
            <form
              className="flex flex-col gap-4"
              onSubmit={(e) => {
                e.preventDefault();
                void rename();
              }}
            >
              <Input aria-label="Column name" autoFocus onFocus={(e) => e.currentTarget.select()} value={draft} onChange={(e) => setDraft(e.currentTarget.value)} />
              <DialogFooter>
                <Button onClick={() => setAsking(null)}>Cancel</Button>
                <Button type="submit" variant="primary" disabled={saving || draft.trim() === ""}>
                  Rename
                </Button>
              </DialogFooter>
            </form>
          </DialogContent>
        </Dialog>
      )}
      {asking === "remove" && (
        <ConfirmDialog title={`Remove the column "${name}"?`} text="Its values in every record go with it." action="Remove" onConfirm={() => void remove()} onCancel={() => setAsking(null)} />
      )}
    </>
  );
}
