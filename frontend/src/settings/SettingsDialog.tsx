import { useCallback, useState } from "react";
import { useSearchParams } from "react-router";
import { groupSections, searchSections, sectionOfParam, visibleSections } from "./catalogue";
import { settingsSectionView, useSettingsHost } from "./SettingsHost";

export const SETTINGS_PARAM = "settings";

/** Opens a section (or closes the dialog with null) through the URL, as a new history entry. */
export function useSettingsNavigation(): { open(id: string): void; close(): void } {
  const [, setParams] = useSearchParams();
  const set = useCallback(
    (id: string | null) =>
      setParams((current) => {
        const next = new URLSearchParams(current);
        if (id === null) next.delete(SETTINGS_PARAM);
        else next.set(SETTINGS_PARAM, id);
        return next;
      }),
    [setParams],
  );
  return { open: useCallback((id: string) => set(id), [set]), close: useCallback(() => set(null), [set]) };
}

const overlay = {
  position: "fixed" as const,
  inset: 0,
  background: "rgba(0, 0, 0, 0.5)",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  zIndex: 50,
};
const panel = {
  width: "min(960px, 92vw)",
  height: "min(680px, 88vh)",
  display: "flex",
  background: "var(--dialog-background, #1b1b1b)",
  borderRadius: 12,
  overflow: "hidden",
};

/** The settings dialog: open while the URL names a section. */
export function SettingsDialog() {
  const [params] = useSearchParams();
  const target = sectionOfParam(params.get(SETTINGS_PARAM));
  const host = useSettingsHost();
  const { open, close } = useSettingsNavigation();
  const [search, setSearch] = useState("");
  if (!target) return null;
  const sections = visibleSections(host.role, host.offers);
  const groups = groupSections(searchSections(sections, search));
  const current = sections.find((s) => s.id === target.id);
  const View = current ? settingsSectionView(current.id) : undefined;
  return (
    <div style={overlay} onClick={(e) => e.target === e.currentTarget && close()}>
      <div role="dialog" aria-modal="true" aria-labelledby="settings-title" style={panel}>
        <h2 id="settings-title" style={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clipPath: "inset(50%)" }}>
          Settings
        </h2>
        <nav aria-label="Settings sections" style={{ width: 240, padding: 16, overflowY: "auto", borderRight: "1px solid rgba(255,255,255,0.08)" }}>
          <h3 style={{ margin: "0 0 12px", fontSize: 14 }}>Settings</h3>
          <input
            type="search"
            aria-label="Search..."
            placeholder="Search..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            style={{ width: "100%", marginBottom: 12 }}
          />
          {groups.length === 0 && <p>No matches</p>}
          {groups.map(({ group, sections: listed }) => (
            <section key={group} aria-label={group}>
              <h4 style={{ margin: "12px 0 4px", fontSize: 12, opacity: 0.6 }}>{group}</h4>
              <ul style={{ listStyle: "none", margin: 0, padding: 0 }}>
                {listed.map((s) => (
                  <li key={s.id}>
                    <button
                      type="button"
                      aria-current={s.id === current?.id ? "page" : undefined}
                      onClick={() => open(s.id)}
                      style={{ width: "100%", textAlign: "left", background: s.id === current?.id ? "rgba(255,255,255,0.08)" : "transparent", border: "none", color: "inherit", padding: "6px 8px", borderRadius: 6 }}
                    >
                      {s.label}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </nav>
        <div style={{ flex: 1, padding: 24, overflowY: "auto", position: "relative" }}>
          <button type="button" aria-label="Close settings" onClick={close} style={{ position: "absolute", top: 12, right: 12 }}>
            ×
          </button>
          {current &&
            (View ? (
              <View key={current.id} newItem={target.newItem} open={open} />
            ) : (
              <section aria-label={current.label}>
                <h2>{current.label}</h2>
                <p>{current.description}</p>
              </section>
            ))}
        </div>
      </div>
    </div>
  );
}
