import { createContext, useContext } from "react";
import { toast } from "sonner";

export interface Notice {
  id: string;
  title: string;
  description?: string;
  action?: { label: string; onClick(): void };
  /** How long it stays, in ms; until dismissed when not given. */
  duration?: number;
}

/** Short notifications; views and timers go through this seam. */
export interface Notifier {
  show(notice: Notice): void;
  error(notice: Notice): void;
}

export const toastNotifier: Notifier = {
  show: ({ id, title, description, action, duration }) =>
    void toast(title, { id, description, duration: duration ?? Infinity, action }),
  error: ({ id, title, description }) => void toast.error(title, { id, description }),
};

const NotifierContext = createContext<Notifier>(toastNotifier);
/** Views notify through the nearest notifier; tests hand in one that records. */
export const NotifierProvider = NotifierContext.Provider;
export const useNotifier = (): Notifier => useContext(NotifierContext);
