import { describe, it } from "vitest";

/**
 * Tests that need something this machine may lack (a Debian package, a build product): `missing` says what is
 * absent, or is null. Outside CI they are skipped with that message, and a file whose tests all skip is reported
 * to ctest as skipped; under CI=true one test fails with it instead, since there an absent piece means a missing
 * install step.
 */
export function describeWith(missing, name, body) {
  if (missing === null) {
    describe(name, body);
  } else if (process.env.CI === "true") {
    describe(name, () => {
      it("has what it needs", () => {
        throw new Error(`CI=true, so this fails: ${missing}`);
      });
    });
  } else {
    console.warn(`skipped "${name}": ${missing}`);
    describe.skip(name, body);
  }
}
