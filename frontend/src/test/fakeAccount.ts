import { FakeAuth } from "../auth/fake";
import type { AccountServices } from "../settings/SettingsHost";

/** The account services over a `FakeAuth`, with the links the sections open and the sign-outs they run recorded. */
export function fakeAccount(auth = new FakeAuth()): AccountServices & { auth: FakeAuth; opened: string[]; signOuts: number } {
  const account = {
    auth,
    opened: [] as string[],
    signOuts: 0,
    webAppOrigin: "https://web.example",
    imageHost: "https://images.example",
    logoHost: "https://logos.example",
    openExternal: async (href: string) => void account.opened.push(href),
    signOut: async () => {
      account.signOuts += 1;
      await auth.signOut();
    },
  };
  return account;
}
