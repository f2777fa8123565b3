import { Command } from "cmdk";
import { GROUP_ORDER, visibleSections } from "../settings/catalogue";
import { useSettingsNavigation } from "../settings/SettingsDialog";
import { useOptionalSettingsHost } from "../settings/SettingsHost";

/** A searchable list of the settings sections this user has; choosing one opens the dialog there. */
export function FinderView() {
  const host = useOptionalSettingsHost();
  const { open } = useSettingsNavigation();
  const sections = visibleSections(host?.role ?? null, host?.offers ?? {});
  return (
    <main data-page-window style={{ padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>Settings</h1>
      <Command label="Find a setting">
        <Command.Input autoFocus placeholder="Search settings" aria-label="Search settings" />
        <Command.List>
          <Command.Empty>No settings found.</Command.Empty>
          {GROUP_ORDER.map((group) => {
            const inGroup = sections.filter((s) => s.group === group);
            if (inGroup.length === 0) return null;
            return (
              <Command.Group key={group} heading={group}>
                {inGroup.map((s) => (
                  <Command.Item key={s.id} value={s.id} keywords={[s.label, s.description, s.group, ...s.keywords]} onSelect={() => open(s.id)}>
                    <span>{s.label}</span> <small>{s.description}</small>
                  </Command.Item>
                ))}
              </Command.Group>
            );
          })}
        </Command.List>
      </Command>
    </main>
  );
}
