// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEV_SESSION_TOKEN, SIGN_IN_CODE, startCloudStub, type CloudStub } from "../../../tools/cloud-stub/stub.mjs";
import { memoryStore } from "../test/memoryStore";
import type { AuthClient } from "./client";
import { createLiveAuthClient } from "./live";

let stub: CloudStub;
let secrets: ReturnType<typeof memoryStore>;
let auth: AuthClient;
beforeEach(async () => {
  stub = await startCloudStub();
  secrets = memoryStore();
  auth = createLiveAuthClient(stub.url, secrets);
});
afterEach(async () => {
  await stub.close();
});

describe("the live sign-in client against the cloud stub", () => {
  it("signs in by mail code, keeps the handed-back session and sends it from then on", async () => {
    const sent = await auth.emailOtp.sendVerificationOtp({ email: "a@b.cd", type: "sign-in" });
    expect(sent.data).toEqual({ success: true });
    const wrong = await auth.signIn.emailOtp({ email: "a@b.cd", otp: "000000" });
    expect(wrong.error).toMatchObject({ code: "INVALID_OTP", status: 400 });
    expect(secrets.values.has("session_token")).toBe(false);

    const signedIn = await auth.signIn.emailOtp({ email: "a@b.cd", otp: SIGN_IN_CODE });
    const session = secrets.values.get("session_token");
    expect(session).toBeTruthy();
    expect(signedIn.data?.token).toBe(session);

    expect((await auth.getSession()).data?.user.id).toBeTruthy();
    const minted = await auth.convex.token({ fetchOptions: { throw: false } });
    expect(minted.data?.token.split(".")).toHaveLength(3);
    const last = stub.requests.at(-1)!;
    expect(`${last.method} ${last.path}`).toBe("GET /api/auth/convex/token");
    expect(last.headers.authorization).toBe(`Bearer ${session}`);

    await auth.signOut();
    expect((await auth.getSession()).data).toBeNull();
    expect((await auth.convex.token({ fetchOptions: { throw: false } })).error).toMatchObject({ status: 401 });
  });

  it("reports a backend that is down as an error, not as a missing session", async () => {
    secrets.values.set("session_token", DEV_SESSION_TOKEN);
    stub.failHttp("/api/auth/get-session", 503);
    const answer = await auth.getSession();
    expect(answer.data).toBeNull();
    expect(answer.error).toMatchObject({ status: 503 });
  });

  it("leaves a request's own Authorization alone and sets the active organisation", async () => {
    secrets.values.set("session_token", DEV_SESSION_TOKEN);
    await auth.organization.setActive({ organizationId: "org_1" });
    const request = stub.requests.at(-1)!;
    expect(request.path).toBe("/api/auth/organization/set-active");
    expect(request.headers.authorization).toBe(`Bearer ${DEV_SESSION_TOKEN}`);
    await (auth as unknown as { getSession(o: unknown): Promise<unknown> }).getSession({
      fetchOptions: { headers: { Authorization: "Bearer other" } },
    });
    expect(stub.requests.at(-1)!.headers.authorization).toBe("Bearer other");
  });
});
