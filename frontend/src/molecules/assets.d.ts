// RDKit's WebAssembly file, as the address of an emitted asset.
declare module "@rdkit/rdkit/RDKit_minimal.wasm?url" {
  const url: string;
  export default url;
}
