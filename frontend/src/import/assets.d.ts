// The pdf.js worker script as an emitted asset's address.
declare module "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url" {
  const url: string;
  export default url;
}

// Vite's lazy glob import, as pdfjs.ts uses it for the packed character maps.
interface ImportMeta {
  glob<T>(pattern: string, options: { query: string; import: string }): Record<string, () => Promise<T>>;
}

// The PDF package's WebAssembly module as an emitted asset's address; null when the build has none.
declare module "virtual:pdf-kestrel-wasm" {
  const url: string | null;
  export default url;
}

// pdf.js's worker side, which tests run on a thread of their own choosing at the far end of a port.
declare module "pdfjs-dist/legacy/build/pdf.worker.mjs" {
  export const WorkerMessageHandler: { initializeFromPort(port: unknown): void };
}
