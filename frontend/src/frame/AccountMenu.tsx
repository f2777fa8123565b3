import { useSearchParams } from "react-router";
import { CircleUser, LogOut, Monitor, Moon, Settings, Sun } from "lucide-react";
import { useCloudQuery } from "../local/hooks";
import { useOptionalSettingsHost } from "../settings/SettingsHost";
import { SETTINGS_PARAM } from "../settings/SettingsDialog";
import { Menu, MenuContent, MenuItem, MenuLabel, MenuRadioGroup, MenuRadioItem, MenuSeparator, MenuTrigger, Truncate, useThemeChoice, type ThemeChoice } from "../ui";

interface User {
  name?: string;
  email?: string;
}

const THEMES: { id: ThemeChoice; label: string; icon: typeof Sun }[] = [
  { id: "light", label: "Light", icon: Sun },
  { id: "dark", label: "Dark", icon: Moon },
  { id: "system", label: "System", icon: Monitor },
];

/** Opens a settings section over the current route, as a new history entry. */
export function useOpenSettings(): (section: string) => void {
  const [, setParams] = useSearchParams();
  return (section) =>
    setParams((current) => {
      const next = new URLSearchParams(current);
      next.set(SETTINGS_PARAM, section);
      return next;
    });
}

/** The signed-in user at the foot of the sidebar: their account, the settings, the theme and signing out. */
export function AccountMenu() {
  const user = useCloudQuery<User | null>("user:get");
  const host = useOptionalSettingsHost();
  const openSettings = useOpenSettings();
  const { choice, choose } = useThemeChoice();
  const name = user?.name || user?.email || "Account";
  return (
    <Menu>
      <MenuTrigger
        aria-label={`${name}, account menu`}
        className="flex h-9 w-full min-w-0 items-center gap-2 rounded-md px-2 text-start text-sm text-foreground hover:bg-accent data-[state=open]:bg-accent"
      >
        <CircleUser className="size-5 shrink-0 text-muted-foreground" aria-hidden />
        <Truncate text={name} className="flex-1 font-medium" />
      </MenuTrigger>
      <MenuContent side="top" align="start" className="w-60">
        {user?.email && <MenuLabel title={user.email}>{user.email}</MenuLabel>}
        <MenuItem onSelect={() => openSettings("menu")}>
          <CircleUser /> Personal account
        </MenuItem>
        <MenuItem onSelect={() => openSettings("appearance")}>
          <Settings /> Settings
        </MenuItem>
        <MenuSeparator />
        <MenuLabel>Theme</MenuLabel>
        <MenuRadioGroup value={choice} onValueChange={(value) => choose(value as ThemeChoice)}>
          {THEMES.map(({ id, label, icon: Icon }) => (
            <MenuRadioItem key={id} value={id}>
              <Icon /> {label}
            </MenuRadioItem>
          ))}
        </MenuRadioGroup>
        {host?.account && (
          <>
            <MenuSeparator />
            <MenuItem onSelect={() => void host.account!.signOut().catch(() => {})}>
              <LogOut /> Sign out
            </MenuItem>
          </>
        )}
      </MenuContent>
    </Menu>
  );
}
