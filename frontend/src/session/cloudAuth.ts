import { create } from "zustand";

interface CloudAuth {
  /** Whether the cloud client holds a token the backend took. */
  authenticated: boolean;
  /** Whether the sign-in client knows a session: null until the backend has said. */
  hasSession: boolean | null;
  /** Asks for a new token now; null while no token bridge runs. */
  recover: (() => void) | null;
  /** Ends a session the backend no longer knows; null while no token bridge runs. */
  endSession: (() => void) | null;
}

export const useCloudAuthStore = create<CloudAuth>(() => ({
  authenticated: false,
  hasSession: null,
  recover: null,
  endSession: null,
}));
