import { useCallback, useState } from "react";
import { useSearchParams } from "react-router";
import { Dialog, DialogCloseButton, DialogContent, DialogTitle } from "../ui";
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
  // A modal of the ui's dialog: Escape and a click beside it close it, and only the top one of nested dialogs.
  return (
    <Dialog open onOpenChange={(stillOpen) => !stillOpen && close()}>
      <DialogContent
        aria-describedby={undefined}
        hideClose
        className="h-[min(720px,88vh)] max-h-none w-[min(1000px,92vw)]"
        bodyClassName="flex-row gap-0 overflow-hidden p-0"
      >
        <DialogTitle className="sr-only">Settings</DialogTitle>
        <nav aria-label="Settings sections" className="flex w-60 shrink-0 flex-col gap-1 overflow-y-auto border-r border-border bg-surface p-3 [&>*]:shrink-0">
          <h3 className="m-0 px-2 pt-1 pb-2 text-sm font-semibold">Settings</h3>
          <input
            type="search"
            aria-label="Search..."
            placeholder="Search..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className="mb-2 h-8 w-full rounded-md border border-input bg-background px-2.5 text-sm placeholder:text-muted-foreground"
          />
          {groups.length === 0 && <p className="px-2 text-sm text-muted-foreground">No matches</p>}
          {groups.map(({ group, sections: listed }) => (
            <section key={group} aria-label={group}>
              <h4 className="m-0 px-2 pt-3 pb-1 text-xs font-medium text-muted-foreground">{group}</h4>
              <ul className="m-0 flex list-none flex-col gap-px p-0">
                {listed.map((s) => (
                  <li key={s.id}>
                    <button
                      type="button"
                      aria-current={s.id === current?.id ? "page" : undefined}
                      onClick={() => open(s.id)}
                      className="flex h-8 w-full items-center truncate rounded-md px-2 text-start text-sm text-foreground hover:bg-accent aria-[current=page]:bg-selected aria-[current=page]:font-medium aria-[current=page]:text-selected-foreground"
                    >
                      {s.label}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          {/* The header stays put while the section scrolls under it, so the way out is always in view. */}
          <header className="flex h-12 shrink-0 items-center justify-end px-3">
            <DialogCloseButton label="Close settings" className="size-8" />
          </header>
          <div data-settings-body className="min-h-0 flex-1 overflow-y-auto px-8 pb-6">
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
      </DialogContent>
    </Dialog>
  );
}
