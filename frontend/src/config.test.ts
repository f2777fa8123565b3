import { afterEach, describe, expect, it } from "vitest";
import { loadConfig, PATENT_DOCUMENTS_BASE_URL } from "./config";
import { installFakeBridge, testConfig } from "./test/fakeBridge";

describe("loadConfig", () => {
  afterEach(() => {
    delete window.__ZENTROVA_IPC__;
  });

  it("lays the shell's configuration over the patent-document defaults", async () => {
    for (const [fromShell, documents, attachments] of [
      [testConfig(), PATENT_DOCUMENTS_BASE_URL, PATENT_DOCUMENTS_BASE_URL],
      [{ ...testConfig(), patentDocumentsBaseUrl: "https://docs.local" }, "https://docs.local", PATENT_DOCUMENTS_BASE_URL],
    ] as const) {
      installFakeBridge({ get_config: () => fromShell });
      const config = await loadConfig();
      expect(config.patentDocumentsBaseUrl).toBe(documents);
      expect(config.patentAttachmentsBaseUrl).toBe(attachments);
      expect(config.docsOrigin).toBe("https://web.example");
      expect(config.convexUrl).toBe("https://test.convex.cloud");
    }
  });
});
