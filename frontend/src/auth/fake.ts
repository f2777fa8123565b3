import canned from "../cloud/canned.json";
import type { AuthClient, AuthResult, AuthSession } from "./client";

type Method = string;
type Script = (input: unknown) => AuthResult<unknown> | Promise<AuthResult<unknown>>;

const ok = <T>(data: T): AuthResult<T> => ({ data, error: null });

/** A cloud token whose `exp` lies an hour ahead, as the backend mints them. */
export function fakeCloudToken(expiresInSeconds = 3600): string {
  const encode = (v: unknown) => btoa(JSON.stringify(v)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  const exp = Math.floor(Date.now() / 1000) + expiresInSeconds;
  return `${encode({ alg: "HS256", typ: "JWT" })}.${encode({ sub: canned["user:get"]._id, exp })}.sig`;
}

/**
 * A sign-in client for tests: signed in as the canned user unless a test
 * signs it out or scripts a method (`script("getSession", () => ...)`).
 * Every call is recorded by method name.
 */
export class FakeAuth implements AuthClient {
  readonly calls: { method: Method; input: unknown }[] = [];
  signedIn: boolean;
  sessionToken = "fake-session-token";
  #scripts = new Map<Method, Script>();

  constructor(options: { signedIn?: boolean } = { signedIn: true }) {
    this.signedIn = options.signedIn ?? true;
  }

  script(method: Method, answer: Script): this {
    this.#scripts.set(method, answer);
    return this;
  }

  async #call<T>(method: Method, input: unknown, fallback: () => AuthResult<T>): Promise<AuthResult<T>> {
    this.calls.push({ method, input });
    const scripted = this.#scripts.get(method);
    return (scripted ? await scripted(input) : fallback()) as AuthResult<T>;
  }

  #session(): AuthSession {
    const user = canned["user:get"];
    return {
      session: { token: this.sessionToken, userId: user._id, expiresAt: new Date(Date.now() + 86_400_000).toISOString() },
      user: { id: user._id, name: user.name, email: user.email },
    };
  }

  emailOtp = {
    sendVerificationOtp: (input: { email: string; type: "sign-in" }) =>
      this.#call("emailOtp.sendVerificationOtp", input, () => ok({ success: true })),
  };

  signIn = {
    emailOtp: (input: { email: string; otp: string }) =>
      this.#call("signIn.emailOtp", input, () => {
        this.signedIn = true;
        return ok({ token: this.sessionToken });
      }),
  };

  getSession = () => this.#call("getSession", undefined, () => ok(this.signedIn ? this.#session() : null));

  convex = {
    token: (input?: { fetchOptions?: { throw?: boolean } }) =>
      this.#call("convex.token", input, () =>
        this.signedIn ? ok({ token: fakeCloudToken() }) : { data: null, error: { status: 401, message: "Unauthorized" } },
      ),
  };

  signOut = () =>
    this.#call("signOut", undefined, () => {
      this.signedIn = false;
      return ok({ success: true });
    });

  listAccounts = () =>
    this.#call("listAccounts", undefined, () =>
      ok([{ id: "account_1", providerId: "email-otp", accountId: canned["user:get"]._id }]),
    );

  unlinkAccount = (input: { providerId: string; accountId?: string }) =>
    this.#call("unlinkAccount", input, () => ok({ status: true }));

  updateUser = (input: { name?: string; image?: string | null }) =>
    this.#call("updateUser", input, () => ok({ status: true }));

  organization = {
    update: (input: { data: { name?: string; logo?: string }; organizationId: string }) =>
      this.#call("organization.update", input, () => ok(canned["organization:get"])),
    setActive: (input: { organizationId: string | null }) =>
      this.#call("organization.setActive", input, () => ok(canned["organization:get"])),
  };
}
