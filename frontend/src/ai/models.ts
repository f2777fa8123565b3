import type { ResolvedModel, ResolveOptions, ResolverConfig } from "./resolver";

let configured: ResolverConfig | null = null;
let resolver: Promise<{ resolve(id: string, options?: ResolveOptions): Promise<ResolvedModel> }> | null = null;

/** Configures the model resolver once; the resolver and the SDK clients load on the first resolve. */
export function configureModels(config: ResolverConfig): void {
  configured = config;
  resolver = null;
}

/** The model object and profile of a model id in any selection form, or of a bare model id. */
export async function resolveModel(id: string, options?: ResolveOptions): Promise<ResolvedModel> {
  const config = configured;
  if (!config) throw new Error(`No model resolver configured; call configureModels() before resolving "${id}".`);
  resolver ??= import("./resolver").then(({ createResolver }) => createResolver(config));
  return (await resolver).resolve(id, options);
}

/** One plain completion, for the development window's tests. */
export async function generateOnce(id: string, prompt: string): Promise<string> {
  const [{ generateText }, { model }] = await Promise.all([import("ai"), resolveModel(id)]);
  return (await generateText({ model, prompt, maxRetries: 0 })).text;
}
