// Chemical structures drawn from SMILES by RDKit. Its WebAssembly (7 MB) is an emitted asset of the app,
// fetched and compiled the first time a structure is shown; pages without structures never load it.
import type { MainModule as RDKitModule } from "@rdkit/rdkit";

export type StructureSvg = { svg: string } | { error: string };

export const parseFailure = (smiles: string) => `Couldn't parse: ${smiles}`;
export const LOAD_FAILED = "Structures can't be drawn right now.";

const nodeProcess = (globalThis as { process?: { versions?: { node?: string } } }).process;
const underNode = typeof nodeProcess?.versions?.node === "string";

async function load(): Promise<RDKitModule> {
  const { default: init } = await import("@rdkit/rdkit");
  // Under Node (the tests) the library reads its WebAssembly beside its own script.
  if (underNode) return init();
  const { default: wasm } = await import("@rdkit/rdkit/RDKit_minimal.wasm?url");
  return init({ locateFile: () => wasm });
}

let loading: Promise<RDKitModule> | null = null;

/** RDKit, loaded once; a failed load is tried again on the next structure. */
export function rdkit(): Promise<RDKitModule> {
  if (!loading) {
    loading = load();
    loading.catch(() => (loading = null));
  }
  return loading;
}

/** The structure of a SMILES as SVG text, or the text to show instead. Never throws. */
export async function smilesSvg(smiles: string, width = 320, height = 240): Promise<StructureSvg> {
  let module: RDKitModule;
  try {
    module = await rdkit();
  } catch (error) {
    console.warn("[molecules] RDKit failed to load", error);
    return { error: LOAD_FAILED };
  }
  // An empty input would read as an empty molecule; it is no structure.
  if (smiles.trim() === "") return { error: parseFailure(smiles) };
  let mol: ReturnType<RDKitModule["get_mol"]> = null;
  try {
    mol = module.get_mol(smiles);
    if (!mol || !mol.is_valid()) return { error: parseFailure(smiles) };
    return { svg: mol.get_svg(width, height) };
  } catch {
    return { error: parseFailure(smiles) };
  } finally {
    mol?.delete();
  }
}
