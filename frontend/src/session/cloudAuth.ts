import { create } from "zustand";

/** Whether the cloud client holds a working token, and how to ask for a new one. */
export const useCloudAuthStore = create<{ authenticated: boolean; recover: (() => void) | null }>(() => ({
  authenticated: false,
  recover: null,
}));
