import { EditorContent, useEditor } from "@tiptap/react";
import { render, screen, waitFor } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import vm from "node:vm";
import { describe, expect, it } from "vitest";
import { noteExtensions } from "../documents/schema";
import { descriptionMediaViews } from "../drawing/views";
import { withoutEval } from "./noEval";
import { smilesSvg } from "./rdkit";

const libraryPath = createRequire(import.meta.url).resolve("@rdkit/rdkit");

describe("structures from SMILES", () => {
  it.each([
    ["C1CC", "Couldn't parse: C1CC"],
    ["c1ccccc1O)", "Couldn't parse: c1ccccc1O)"],
    ["", "Couldn't parse: "],
    ['<svg onload="alert(1)">', `Couldn't parse: <svg onload="alert(1)">`],
  ])("refuses %j", async (smiles, error) => {
    expect(await smilesSvg(smiles)).toEqual({ error });
  });

  it("draws a good SMILES as SVG", async () => {
    const drawn = await smilesSvg("c1ccccc1O", 200, 150);
    expect("svg" in drawn && drawn.svg).toMatch(/<svg[^>]*width='200px'[\s\S]*<\/svg>/);
  });
});

// A product description with one structure, drawn by the description's views.
function Description({ smiles }: { smiles: string }) {
  const editor = useEditor({
    extensions: descriptionMediaViews(noteExtensions(), "db1"),
    content: { type: "doc", content: [{ type: "molecule", attrs: { smiles } }] },
    editable: false,
  });
  return <EditorContent editor={editor} />;
}

describe("the structure view", () => {
  it("shows the structure as a picture, not as markup in the page", async () => {
    render(<Description smiles="CCO" />);
    const picture = await screen.findByRole("img", { name: "Structure of CCO" });
    const src = picture.getAttribute("src")!;
    expect(src.startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
    expect(decodeURIComponent(src.slice(src.indexOf(",") + 1))).toContain("<svg");
    expect(document.querySelector('[data-type="molecule"] svg')).toBeNull();
    screen.getByText("CCO");
  });

  it("shows why a bad SMILES is not drawn", async () => {
    render(<Description smiles="C1CC" />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Couldn't parse: C1CC"));
    expect(screen.queryByRole("img")).toBeNull();
  });
});

describe("RDKit without eval", () => {
  // The window allows WebAssembly but never compiling text; a context with the same rule stands in for it.
  function loadUnderPolicy(source: string): Promise<{ get_mol(s: string): { is_valid(): boolean; get_svg(): string; delete(): void } | null }> {
    const module = { exports: {} as unknown };
    const context = vm.createContext(
      { module, exports: module.exports, require: createRequire(libraryPath), __filename: libraryPath, __dirname: libraryPath.replace(/[\\/][^\\/]+$/, ""), process, console, WebAssembly, URL, TextDecoder, TextEncoder, setTimeout, clearTimeout, performance, crypto },
      { codeGeneration: { strings: false, wasm: true } },
    );
    vm.runInContext(source, context);
    return (module.exports as () => Promise<never>)();
  }

  it("still parses and draws once its wrappers are closures, where the library as shipped cannot start", async () => {
    const shipped = readFileSync(libraryPath, "utf8");
    const patched = withoutEval(shipped);
    expect(patched).not.toBeNull();
    const rdkit = await loadUnderPolicy(patched!);
    const mol = rdkit.get_mol("c1ccccc1C(=O)O")!;
    expect(mol.is_valid()).toBe(true);
    expect(mol.get_svg()).toContain("</svg>");
    mol.delete();
    expect(rdkit.get_mol("C1CC")).toBeNull();
    await expect(loadUnderPolicy(shipped)).rejects.toThrow(/Code generation from strings disallowed/);
  });

  it("refuses a build it was not written for", () => {
    expect(withoutEval("var f=new Function('a','return a')")).toBeNull();
  });
});
