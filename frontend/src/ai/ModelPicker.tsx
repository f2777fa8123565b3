import { useState, type ReactNode } from "react";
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

function Menu({ name, button, search, footer, children }: MenuProps) {
  const [open, setOpen] = useState(false);
  const [needle, setNeedle] = useState("");
  const close = () => {
    setOpen(false);
    setNeedle("");
  };
  return (
    <div style={{ position: "relative", display: "inline-block" }}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} aria-label={button === name ? name : `${name}: ${button}`} onClick={() => (open ? close() : setOpen(true))}>
        {button}
      </button>
      {open && (
        <div role="menu" aria-label={name} style={{ position: "absolute", bottom: "100%", minWidth: 260, background: "var(--menu-background, #202020)", padding: 6, borderRadius: 8, zIndex: 20 }}>
          <input autoFocus aria-label={search} placeholder={search} value={needle} onChange={(e) => setNeedle(e.target.value)} style={{ width: "100%" }} />
          {children(needle, close)}
          {footer && (
            <button
              type="button"
              onClick={() => {
                close();
                footer.choose();
              }}
            >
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
    <button type="button" role="menuitemradio" aria-checked={checked} onClick={choose} style={{ display: "block", width: "100%", textAlign: "left" }}>
      {children}
    </button>
  );
}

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
    <div data-model-picker style={{ display: "flex", gap: 6 }}>
      <Menu name="Model" button={group?.label ?? "Model"} search="Search models..." footer={{ label: "Add model", choose: onAddModel }}>
        {(needle, close) => {
          const found = searchGroups(groups, needle);
          if (found.length === 0) return <p>No matches</p>;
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
            if (found.length === 0) return <p>No matches</p>;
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
            if (found.length === 0) return <p>No matches</p>;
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
                {r.computer && <span style={{ opacity: 0.6, marginLeft: 8 }}>{r.computer}</span>}
              </Item>
            ));
          }}
        </Menu>
      )}
    </div>
  );
}
