import { Bot } from "lucide-react";
import { useWindowKeyDown } from "../windowKeys";
import { isSpawnKey, openPrompted, spawnShortcutText } from "../agents/windows/prompts";
import { isMacPlatform, isTyping } from "./undo";

/** The sidebar's "Spawn agent" and its key: a blank window of the database. */
export function SpawnAgent({ databaseId }: { databaseId: string }) {
  const mac = isMacPlatform();
  useWindowKeyDown((event) => {
    // A key pressed while writing belongs to the text.
    if (!isSpawnKey(event, mac) || isTyping(event.target)) return;
    event.preventDefault();
    openPrompted(databaseId);
  });
  return (
    <button type="button" title={spawnShortcutText(mac)} onClick={() => openPrompted(databaseId)} className="inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-sm text-muted-foreground hover:bg-accent hover:text-foreground">
      <Bot className="size-4" aria-hidden />
      Spawn agent <kbd>{spawnShortcutText(mac)}</kbd>
    </button>
  );
}
