import { createElement, type ComponentType } from "react";
import { useSettingsHost, type AccountServices, type SectionProps } from "../SettingsHost";

/** Where uploaded profile pictures and organisation logos are served from; fixed for a build. */
export const IMAGE_HOST = "https://images.zentrova.com";
export const LOGO_HOST = "https://logos.zentrova.com";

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
