import { createElement, type ComponentType } from "react";
import type { AuthClient } from "../../auth/client";
import { useSettingsHost, type SectionProps } from "../SettingsHost";

/** Where uploaded profile pictures and organisation logos are served from; fixed for a build. */
export const IMAGE_HOST = "https://images.zentrova.com";
export const LOGO_HOST = "https://logos.zentrova.com";

/** What the account sections need beyond the cloud: the sign-in client, sign-out, the web application and the browser. */
export interface AccountServices {
  auth: AuthClient;
  signOut(): Promise<void>;
  webAppOrigin: string;
  openExternal(href: string): Promise<void>;
  imageHost: string;
  logoHost: string;
}

export function useAccount(): AccountServices {
  const { account } = useSettingsHost();
  if (!account) throw new Error("the account sections need the signed-in session");
  return account;
}

/** A section that acts on the account shows nothing until the signed-in session is there. */
export function withAccount(View: ComponentType): ComponentType<SectionProps> {
  return function AccountView() {
    return useSettingsHost().account ? createElement(View) : null;
  };
}
