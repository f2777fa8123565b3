// @vitest-environment node
import { describe, expect, it } from "vitest";
import { FakeAuth, fakeCloudToken } from "./fake";

describe("fake sign-in client", () => {
  it("is signed in until it signs out, and mints hour-long cloud tokens meanwhile", async () => {
    const auth = new FakeAuth();
    expect((await auth.getSession()).data?.user.email).toBe("user@example.com");
    const { data } = await auth.convex.token({ fetchOptions: { throw: false } });
    const payload = JSON.parse(atob(data!.token.split(".")[1].replace(/-/g, "+").replace(/_/g, "/"))) as { exp: number };
    expect(payload.exp - Date.now() / 1000).toBeGreaterThan(3590);
    await auth.signOut();
    expect((await auth.getSession()).data).toBeNull();
    expect((await auth.convex.token()).error?.status).toBe(401);
    expect(auth.calls.map((c) => c.method)).toEqual(["getSession", "convex.token", "signOut", "getSession", "convex.token"]);
  });

  it("answers scripted methods instead", async () => {
    const auth = new FakeAuth({ signedIn: false }).script("signIn.emailOtp", () => ({
      data: null,
      error: { code: "OTP_EXPIRED" },
    }));
    expect((await auth.signIn.emailOtp({ email: "a@b.cd", otp: "123456" })).error?.code).toBe("OTP_EXPIRED");
    expect(auth.signedIn).toBe(false);
    expect(fakeCloudToken(10).split(".")).toHaveLength(3);
  });
});
