import { useEffect, useState } from "react";
import { LOCAL_STORAGE } from "../keys";

const KEY = LOCAL_STORAGE.suggestedFilters;

/** On unless switched off on this computer. */
export function suggestedFiltersOn(): boolean {
  try {
    return localStorage.getItem(KEY) !== "off";
  } catch {
    return true;
  }
}

export function setSuggestedFilters(on: boolean): void {
  try {
    if (on) localStorage.removeItem(KEY);
    else localStorage.setItem(KEY, "off");
  } catch (error) {
    console.warn("[settings] suggested filters not stored", error);
  }
  // Storage events reach other windows only; this window's readers hear it too.
  window.dispatchEvent(new StorageEvent("storage", { key: KEY }));
}

/** The switch as views read it: again on every storage event and whenever the page becomes visible. */
export function useSuggestedFilters(): boolean {
  const [on, setOn] = useState(suggestedFiltersOn);
  useEffect(() => {
    const reread = () => setOn(suggestedFiltersOn());
    const onVisible = () => document.visibilityState === "visible" && reread();
    window.addEventListener("storage", reread);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("storage", reread);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
  return on;
}
