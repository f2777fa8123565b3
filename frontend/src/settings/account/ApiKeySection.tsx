import { useState } from "react";
import { Check, Copy, Eye, EyeOff, RefreshCw } from "lucide-react";
import { Alert, Button, ConfirmDialog, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle, IconButton } from "../../ui";
import { messageOr } from "../Confirm";
import { useSettingsHost } from "../SettingsHost";
import { NoticeLine, SectionHead, useCopy, useWatched, type Notice } from "./common";

export function ApiKeySection() {
  const { cloud } = useSettingsHost();
  const [mask, , failed] = useWatched<string>("keys:get");
  const [full, setFull] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [rotating, setRotating] = useState<"ask" | string | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const { copied, copy } = useCopy();
  const fresh = useCopy();
  if (mask === undefined) return null;
  const reveal = async () => {
    if (shown) return setShown(false);
    try {
      const key = full ?? (await cloud.query<string | null>("keys:reveal"));
      if (typeof key !== "string") throw new Error("no key");
      setFull(key);
      setShown(true);
    } catch (e) {
      setNotice({ text: messageOr(e, "Failed to reveal API key"), error: true });
    }
  };
  const copyKey = async () => {
    if (full === null) return setNotice({ text: "Reveal the key first to copy it", error: true });
    const failed = await copy(full);
    setNotice(failed ? { text: failed, error: true } : null);
  };
  const rotate = async () => {
    try {
      const key = await cloud.mutation<string>("keys:rotate");
      setFull(typeof key === "string" ? key : null);
      setShown(false);
      setRotating(typeof key === "string" ? key : "");
    } catch (e) {
      console.error("Error rotating API key:", e);
      setRotating(null);
      setNotice({ text: messageOr(e, "Failed to rotate API key"), error: true });
    }
  };
  return (
    <section aria-label="API key" className="flex flex-col gap-3">
      <SectionHead title="API key" text="Manage your key for programmatic access to our APIs." />
      {failed ? (
        <Alert>Could not load your API key.</Alert>
      ) : mask === null ? (
        <p className="m-0 text-sm text-muted-foreground">Your API key is being generated...</p>
      ) : (
        <div className="flex min-w-0 flex-wrap items-center gap-2">
          <code aria-label="API key value" className="min-w-0 flex-1 truncate rounded-md border border-border bg-muted px-2.5 py-1.5 font-mono text-sm">
            {shown && full ? full : mask}
          </code>
          <IconButton label={shown ? "Hide key" : "Show key"} variant="secondary" icon={shown ? <EyeOff /> : <Eye />} onClick={() => void reveal()} />
          <Button onClick={() => void copyKey()}>
            {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
            {copied ? "Copied" : "Copy"}
          </Button>
          <Button onClick={() => setRotating("ask")}>
            <RefreshCw aria-hidden />
            Rotate
          </Button>
        </div>
      )}
      <NoticeLine notice={notice} />
      {rotating === "ask" && (
        <ConfirmDialog
          title="Rotate API key"
          text="This action cannot be undone. The current API key will be immediately blocked and a new key will be generated."
          action="Rotate key"
          onConfirm={() => void rotate()}
          onCancel={() => setRotating(null)}
        />
      )}
      {rotating !== null && rotating !== "ask" && (
        <Dialog open onOpenChange={(open) => !open && setRotating(null)}>
          <DialogContent aria-label="New API key">
            <DialogTitle>New API key</DialogTitle>
            <DialogDescription>Copy your new API key now. You can also reveal it later in settings.</DialogDescription>
            <code className="block rounded-md border border-border bg-muted px-2.5 py-1.5 font-mono text-sm break-all">{rotating}</code>
            <DialogFooter>
              <Button aria-label="Copy new key" onClick={() => void fresh.copy(rotating)}>
                {fresh.copied ? <Check aria-hidden /> : <Copy aria-hidden />}
                {fresh.copied ? "Copied" : "Copy"}
              </Button>
              <Button variant="primary" onClick={() => setRotating(null)}>
                Close
              </Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      )}
    </section>
  );
}
