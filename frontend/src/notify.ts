import { toast } from "sonner";

export interface Notice {
  id: string;
  title: string;
  description?: string;
  action?: { label: string; onClick(): void };
}

/** Short notifications; views and timers go through this seam. */
export interface Notifier {
  show(notice: Notice): void;
  error(notice: Notice): void;
}

export const toastNotifier: Notifier = {
  show: ({ id, title, description, action }) =>
    void toast(title, { id, description, duration: Infinity, action }),
  error: ({ id, title, description }) => void toast.error(title, { id, description }),
};
