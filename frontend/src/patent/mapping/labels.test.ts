// @vitest-environment node
import { describe, expect, it } from "vitest";
import { citationLabel } from "./labels";

describe("citation labels", () => {
  const names = (key: string) => (key === "k2" ? "stored.pdf" : undefined);
  it.each<[string, string, Record<string, unknown>]>([
    ["Unknown file, p. 3", "pdfRef", { key: "k1", position: { pageNumber: 3 } }],
    ["stored.pdf, p. 1", "imageRef", { key: "k2", position: { pageNumber: 1 } }],
    ["Manual", "screenshotRef", { key: "k2", title: "Manual" }],
    ["Product description", "docRef", { product: "p1", nodeId: "n1" }],
    ["W42", "paper", { paper: "W42" }],
    ["Smith 2020", "paperRef", { paper: "W42", label: "Smith 2020" }],
    ["ETSI 79236 V1.2.3 §5.2, pp. 3-5", "standard", { standard: "etsi:79236", version: "1.2.3", clause: "5.2", pageFrom: 3, pageTo: 5 }],
    ["RFC 9114 §4, p. 7", "standard", { standard: "ietf:RFC 9114", clause: "4", pageFrom: 7, pageTo: 7 }],
    ["HTTP/3 Draft 2 §1", "standardRef", { standard: "ietf:x", label: "HTTP/3 Draft 2", version: "2", clause: "1" }],
    ["EP1 claim 2", "claimRef", { patent: "EP1", claim: 2 }],
    ["EP1", "descriptionRef", { patent: "EP1", paragraph: "12" }],
    ["Fig. 2 of EP1", "figureRef", { patent: "EP1", label: "Fig. 2 of EP1" }],
    ["EP1", "patentRef", { patent: "EP1" }],
  ])("%s", (label, kind, attrs) => {
    expect(citationLabel(kind, attrs, names)).toBe(label);
  });
});
