// @vitest-environment node
import { describe, expect, it } from "vitest";
import { paperCitation } from "./citation";

describe("a paper's citation", () => {
  it.each([
    ["one author and a year", { authors: ["Ann Smith"], publication_year: 2021, title: "Deep nets", venue: "Nature", doi: "10.1/x" }, "Ann Smith (2021). Deep nets. Nature. doi:10.1/x"],
    ["several authors, named as rows", { authors: [{ display_name: "Ann Smith" }, { name: "Bo Li" }], publication_year: 2021 }, "Ann Smith et al. (2021)."],
    ["an author without a year", { authors: ["Ann Smith"], title: "Deep nets" }, "Ann Smith. Deep nets."],
    ["a year without authors", { authors: [], publication_year: 2021 }, "(2021)."],
    ["a title that asks keeps its mark", { title: "  Do nets   dream?  ", venue: "Nature!" }, "Do nets dream? Nature!"],
    ["a title already ending a sentence gets no second period", { title: "Deep nets.", venue: "Proc. of Nets" }, "Deep nets. Proc. of Nets."],
    ["blank and odd fields are left out", { authors: ["", 7], publication_year: Number.NaN, title: " ", venue: null, doi: "" }, ""],
  ])("%s", (_case, paper, expected) => {
    expect(paperCitation(paper)).toBe(expected);
  });
});
