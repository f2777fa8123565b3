// The runtime's WebAssembly file, as the address of a Vite asset.
declare module "onnxruntime-web/ort-wasm-simd-threaded.wasm?url" {
  const url: string;
  export default url;
}
