// The interpreter's WebAssembly file, as the address of a Vite asset.
declare module "@jitl/quickjs-ng-wasmfile-release-sync/wasm?url" {
  const url: string;
  export default url;
}
