import { createContext, useContext } from "react";
import type { Session } from "./session";

/** The signed-in session, for views that act on the account itself (sign-out, linked accounts, names). */
export const SessionContext = createContext<Session | null>(null);

export const useOptionalSession = (): Session | null => useContext(SessionContext);
