// The texts of the delete dialogs and their toasts.

/** "a", "a and b", "a, b and c", "a, b, c and 1 more". */
export function appList(titles: readonly string[]): string {
  if (titles.length <= 1) return titles[0] ?? "";
  if (titles.length === 2) return `${titles[0]} and ${titles[1]}`;
  if (titles.length === 3) return `${titles[0]}, ${titles[1]} and ${titles[2]}`;
  return `${titles.slice(0, 3).join(", ")} and ${titles.length - 3} more`;
}

const quoted = (name: string | undefined, fallback: string) => `"${name && name.trim() !== "" ? name : fallback}"`;

export function databaseDeleteText(name: string | undefined, permanent: boolean, apps: readonly string[]): string {
  const who = quoted(name, "Untitled database");
  const n = apps.length;
  if (permanent) {
    if (n === 0) return `${who} and all its data will be deleted permanently.`;
    const its = n === 1 ? "its app" : `its ${n} apps`;
    return `${who} and all its data will be deleted permanently, including ${its} and ${n === 1 ? "its address" : "their addresses"}: ${appList(apps)}.`;
  }
  const base = `${who} and all its data move to the trash for 7 days. Agents running in it stop`;
  if (n === 0) return `${base}.`;
  return `${base}, and ${n === 1 ? "its app goes" : `its ${n} apps go`} offline until it is restored: ${appList(apps)}.`;
}

// The blank before "will"/"move" is ours: the two halves were once joined without one.
export function folderDeleteText(name: string | undefined, permanent: boolean): string {
  const who = `${quoted(name, "Untitled folder")} and everything inside it`;
  return permanent ? `${who} will be deleted permanently.` : `${who} move to the trash for 7 days. Agents running inside it stop.`;
}

export const removedToast = (name: string | undefined, permanent: boolean, fallback = "Untitled database") =>
  permanent ? `Deleted ${quoted(name, fallback)}` : `Moved ${quoted(name, fallback)} to the trash`;
