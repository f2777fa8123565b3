import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Check, ChevronDown, Plus } from "lucide-react";
import { Button } from "../ui";
import { EFFORT_LABELS, type EffortLevel } from "./catalogue";
import { rowInGroup, searchGroups, type PickerGroup, type PickerRow } from "./picker";

interface MenuProps {
  name: string;
  /** What the button shows: the chosen value, or the name while nothing is chosen. */
  button: string;
  search: string;
  footer?: { label: string; choose(): void };
  children: (needle: string, close: () => void) => ReactNode;
}

/**
 * A compact menu that opens above its button (the picker sits at the foot of a panel), with a search field
 * on top. Escape or a click elsewhere closes it and gives the focus back to the button.
 */
function Menu({ name, button, search, footer, children }: MenuProps) {
  const [open, setOpen] = useState(false);
  const [needle, setNeedle] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const close = (refocus = false) => {
    setOpen(false);
    setNeedle("");
    if (refocus) trigger.current?.focus();
  };
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) close();
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    // Arrows walk the field and the entries, so the menu needs no mouse.
    const stops = [...(root.current?.querySelectorAll<HTMLElement>("[data-menu-stop]") ?? [])];
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const next = stops[(at + (event.key === "ArrowDown" ? 1 : -1) + stops.length) % stops.length];
    if (next) {
      event.preventDefault();
      next.focus();
    }
  };
  return (
    <div ref={root} className="relative inline-flex min-w-0">
      <Button
        ref={trigger}
        variant="ghost"
        size="sm"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={button === name ? name : `${name}: ${button}`}
        className="min-w-0 gap-1 px-1.5 text-muted-foreground hover:text-foreground aria-expanded:bg-accent aria-expanded:text-foreground"
        onClick={() => (open ? close() : setOpen(true))}
      >
        <span className="min-w-0 truncate">{button}</span>
        <ChevronDown aria-hidden className="!size-3.5 opacity-70" />
      </Button>
      {open && (
        <div
          role="menu"
          aria-label={name}
          onKeyDown={onKey}
          className="animate-pop-in absolute bottom-full left-0 z-50 mb-1 flex max-h-72 w-64 flex-col overflow-hidden rounded-lg border border-border bg-popover p-1 text-sm text-popover-foreground shadow-lg"
        >
          <input
            autoFocus
            data-menu-stop
            aria-label={search}
            placeholder={search}
            value={needle}
            onChange={(e) => setNeedle(e.target.value)}
            className="mb-1 h-8 w-full shrink-0 rounded-md border border-input bg-background px-2 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/30"
          />
          <div className="min-h-0 flex-1 overflow-y-auto">{children(needle, () => close(true))}</div>
          {footer && (
            <button
              type="button"
              data-menu-stop
              className="mt-1 flex h-8 w-full shrink-0 items-center gap-2 rounded-md border-t border-border px-2 text-left text-muted-foreground hover:bg-accent hover:text-foreground"
              onClick={() => {
                close();
                footer.choose();
              }}
            >
              <Plus aria-hidden className="size-3.5" />
              {footer.label}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function Item({ checked, choose, children }: { checked: boolean; choose(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={checked}
      data-menu-stop
      onClick={choose}
      className="flex h-8 w-full min-w-0 items-center gap-2 rounded-md px-2 text-left hover:bg-accent focus-visible:bg-accent focus-visible:outline-none aria-checked:font-medium"
    >
      <Check aria-hidden className={`size-3.5 shrink-0 ${checked ? "" : "invisible"}`} />
      <span className="flex min-w-0 flex-1 items-center truncate">{children}</span>
    </button>
  );
}

const Empty = () => <p className="m-0 px-2 py-1.5 text-muted-foreground">No matches</p>;

export interface ModelPickerProps {
  groups: readonly PickerGroup[];
  /** The current selection text. */
  value: string | null;
  onChange(value: string): void;
  levels: readonly EffortLevel[];
  effort: EffortLevel;
  onEffort(level: EffortLevel): void;
  /** Opens the models settings. */
  onAddModel(): void;
  onAddProvider(): void;
}

const rowName = (r: PickerRow) => (r.detail ? `${r.label} / ${r.detail}` : r.label);

/** The conversation panel's model, effort and provider menus. */
export function ModelPicker({ groups, value, onChange, levels, effort, onEffort, onAddModel, onAddProvider }: ModelPickerProps) {
  const group = groups.find((g) => g.rows.some((r) => r.value === value));
  const row = group?.rows.find((r) => r.value === value);
  return (
    <div data-model-picker className="flex min-w-0 items-center gap-0.5">
      <Menu name="Model" button={group?.label ?? "Model"} search="Search models..." footer={{ label: "Add model", choose: onAddModel }}>
        {(needle, close) => {
          const found = searchGroups(groups, needle);
          if (found.length === 0) return <Empty />;
          return found.map((g) => (
            <Item
              key={g.id}
              checked={g === group}
              choose={() => {
                const next = rowInGroup(g, row);
                if (next) onChange(next.value);
                close();
              }}
            >
              {g.label}
            </Item>
          ));
        }}
      </Menu>
      {levels.length > 0 && (
        <Menu name="Effort" button={EFFORT_LABELS[effort]} search="Search effort...">
          {(needle, close) => {
            const found = levels.filter((l) => EFFORT_LABELS[l].toLowerCase().includes(needle.trim().toLowerCase()));
            if (found.length === 0) return <Empty />;
            return found.map((level) => (
              <Item
                key={level}
                checked={level === effort}
                choose={() => {
                  onEffort(level);
                  close();
                }}
              >
                {EFFORT_LABELS[level]}
              </Item>
            ));
          }}
        </Menu>
      )}
      {group && group.rows.length > 1 && (
        <Menu name="Provider" button={row ? rowName(row) : "Provider"} search="Search providers..." footer={{ label: "Add provider", choose: onAddProvider }}>
          {(needle, close) => {
            const n = needle.trim().toLowerCase();
            const found = group.rows.filter((r) => [rowName(r), r.computer ?? ""].some((f) => f.toLowerCase().includes(n)));
            if (found.length === 0) return <Empty />;
            return found.map((r) => (
              <Item
                key={r.value}
                checked={r.value === value}
                choose={() => {
                  onChange(r.value);
                  close();
                }}
              >
                {rowName(r)}
                {r.computer && <span className="ml-2 truncate text-xs text-muted-foreground">{r.computer}</span>}
              </Item>
            ));
          }}
        </Menu>
      )}
    </div>
  );
}
