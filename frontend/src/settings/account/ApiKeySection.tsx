import { useState } from "react";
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
    <section aria-label="API key">
      <SectionHead title="API key" text="Manage your key for programmatic access to our APIs." />
      {failed ? (
        <p role="alert">Could not load your API key.</p>
      ) : mask === null ? (
        <p>Your API key is being generated...</p>
      ) : (
        <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
          <code aria-label="API key value">{shown && full ? full : mask}</code>
          <button type="button" aria-label={shown ? "Hide key" : "Show key"} onClick={() => void reveal()}>
            👁
          </button>
          <button type="button" onClick={() => void copyKey()}>
            {copied ? "Copied" : "Copy"}
          </button>
          <button type="button" onClick={() => setRotating("ask")}>
            Rotate
          </button>
        </div>
      )}
      <NoticeLine notice={notice} />
      {rotating === "ask" && (
        <div role="alertdialog" aria-label="Rotate API key">
          <p style={{ fontWeight: 500 }}>Rotate API key</p>
          <p>This action cannot be undone. The current API key will be immediately blocked and a new key will be generated.</p>
          <button type="button" onClick={() => setRotating(null)}>
            Cancel
          </button>
          <button type="button" onClick={() => void rotate()}>
            Rotate key
          </button>
        </div>
      )}
      {rotating !== null && rotating !== "ask" && (
        <div role="dialog" aria-label="New API key">
          <p style={{ fontWeight: 500 }}>New API key</p>
          <p>Copy your new API key now. You can also reveal it later in settings.</p>
          <code>{rotating}</code>
          <button type="button" aria-label="Copy new key" onClick={() => void fresh.copy(rotating)}>
            {fresh.copied ? "Copied" : "Copy"}
          </button>
          <button type="button" onClick={() => setRotating(null)}>
            Close
          </button>
        </div>
      )}
    </section>
  );
}
