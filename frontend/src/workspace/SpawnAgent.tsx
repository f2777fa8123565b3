import { Bot } from "lucide-react";
import { Button } from "../ui";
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
    <Button variant="subtle" size="sm" title={spawnShortcutText(mac)} onClick={() => openPrompted(databaseId)} className="text-sm">
      <Bot aria-hidden />
      Spawn agent <kbd>{spawnShortcutText(mac)}</kbd>
    </Button>
  );
}
