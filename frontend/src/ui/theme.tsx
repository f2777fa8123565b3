import { useTheme } from "next-themes";
import { Toaster } from "sonner";

export type ThemeChoice = "light" | "dark" | "system";
export const THEME_CHOICES: readonly ThemeChoice[] = ["light", "dark", "system"];

/** The chosen theme (light, dark or system) and the one it resolves to. */
export function useThemeChoice(): { choice: ThemeChoice; resolved: "light" | "dark"; choose(choice: ThemeChoice): void } {
  const { theme, resolvedTheme, setTheme } = useTheme();
  const choice = theme === "light" || theme === "dark" ? theme : "system";
  return { choice, resolved: resolvedTheme === "light" ? "light" : "dark", choose: setTheme };
}

/** Toasts in the page's theme and the app's type. */
export function ThemedToaster() {
  const { resolved } = useThemeChoice();
  return (
    <Toaster
      theme={resolved}
      position="bottom-right"
      toastOptions={{ classNames: { toast: "!font-sans !text-sm !rounded-lg !border-border !bg-popover !text-popover-foreground !shadow-lg", description: "!text-muted-foreground" } }}
    />
  );
}
