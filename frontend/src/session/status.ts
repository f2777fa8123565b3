import { create } from "zustand";

export type SessionStatus = "unknown" | "signedIn" | "signedOut";

interface SessionStatusState {
  status: SessionStatus;
  setStatus(status: SessionStatus): void;
}

export const useSessionStatusStore = create<SessionStatusState>((set) => ({
  status: "unknown",
  setStatus: (status) => set({ status }),
}));
