import { createAnthropic } from "@ai-sdk/anthropic";
import { createGoogleGenerativeAI } from "@ai-sdk/google";
import { createOpenAI } from "@ai-sdk/openai";
import { createOpenAICompatible } from "@ai-sdk/openai-compatible";
import type { LanguageModelV3 } from "@ai-sdk/provider";
import {
  hostedModelHost,
  isValidModel,
  OWN_KEYS,
  parseSelection,
  PROFILES,
  providerById,
  providerModels,
  PROVIDERS,
  tierModel,
  tierOf,
  WIRE_OF_HOST,
  type AiSelection,
  type ModelHost,
  type ModelProfile,
} from "./catalogue";
import { createGatewayFetch, gatewayBaseUrl } from "./gatewayFetch";
import { createOneShotModel, type OneShotKind } from "./oneShot";
import { currentContext, usableProviders, type ProviderContext } from "./providers";
import { createProxyFetch } from "./proxyFetch";

export const NO_PROVIDER = "No model provider available. Connect one in Settings under Models.";

export interface ResolvedModel {
  model: LanguageModelV3;
  profile: ModelProfile;
}

export interface ResolveOptions {
  /** The conversation's database, named to the gateway. */
  database?: string;
}

export interface ResolverConfig {
  /** The cloud backend's site address, where its model gateway lives. */
  siteUrl: string | null | undefined;
  /** A short-lived token of the signed-in user. */
  token: () => Promise<string | null | undefined>;
  context?: () => ProviderContext;
  /** The account a subscription runs on when the selection names none. */
  account?: (kind: OneShotKind) => Promise<string | undefined> | string | undefined;
  warn?: (message: string) => void;
}

type ModelMaker = (model: string) => LanguageModelV3;

const HOST_PROFILES: Record<ModelHost, ModelProfile> = {
  google: PROFILES.google,
  anthropic: PROFILES.anthropic,
  openai: PROFILES.openai,
  veride: PROFILES["openai-compatible"],
};

/** Any tier's model named by the id, else "balanced". */
function tierOfAny(model: string) {
  for (const p of PROVIDERS) {
    const tier = tierOf(p.id, model);
    if (tier) return tier;
  }
  return "balanced" as const;
}

/** Turns model ids into model objects; one client per provider, account, endpoint and database. */
export function createResolver(config: ResolverConfig) {
  const clients = new Map<string, ModelMaker>();
  const context = config.context ?? (() => currentContext());
  const warn = config.warn ?? ((message) => console.warn(message));

  function hostedClient(provider: string, database: string | undefined): { make: ModelMaker; profile: ModelProfile } {
    const host = hostedModelHost(provider) as ModelHost;
    const wire = WIRE_OF_HOST[host];
    const profile = HOST_PROFILES[host];
    const key = `${provider}||${database ?? ""}`;
    let make = clients.get(key);
    if (!make) {
      const settings = {
        apiKey: "proxied",
        baseURL: gatewayBaseUrl(config.siteUrl, wire),
        fetch: createGatewayFetch({ siteUrl: config.siteUrl, wire, token: config.token, database }),
      };
      if (host === "anthropic") make = createAnthropic(settings);
      else if (host === "openai") {
        const openai = createOpenAI(settings);
        make = (model) => openai.responses(model);
      } else if (host === "google") make = createGoogleGenerativeAI(settings);
      else if (host === "veride") {
        const compatible = createOpenAICompatible({ ...settings, name: "veride", includeUsage: true });
        make = (model) => compatible(model);
      } else throw new Error(`Unsupported model host: ${host}`);
      clients.set(key, make);
    }
    return { make, profile };
  }

  function ownKeyClient(provider: string): { make: ModelMaker; profile: ModelProfile } {
    const own = OWN_KEYS[provider];
    if (!own) throw new Error(`createClient: unsupported provider ${provider}`);
    const baseUrl = context().setup.byoConfig[provider]?.baseUrl;
    const key = `${provider}|${baseUrl ?? ""}`;
    const profile = provider === "anthropic-key" ? PROFILES.anthropic : provider === "openai-key" ? PROFILES.openai : PROFILES.google;
    let make = clients.get(key);
    if (!make) {
      const settings = { apiKey: "proxied", ...(baseUrl ? { baseURL: baseUrl } : {}), fetch: createProxyFetch(own.proxy, baseUrl) };
      if (provider === "anthropic-key") make = createAnthropic(settings);
      else if (provider === "gemini-key") make = createGoogleGenerativeAI(settings);
      else {
        // Endpoints of other makers that speak OpenAI's protocol know its chat interface only.
        const openai = createOpenAI(settings);
        make = baseUrl ? (model) => openai.chat(model) : (model) => openai.responses(model);
      }
      clients.set(key, make);
    }
    return { make, profile };
  }

  /** A provider's own id, else its model of the same tier. */
  function onProvider(id: string): AiSelection {
    const ctx = context();
    const provider = usableProviders(ctx)[0];
    if (!provider) throw new Error(NO_PROVIDER);
    warn(`[ai] unprefixed model "${id}" running on ${provider}`);
    const configured = ctx.setup.byoConfig[provider]?.models ?? [];
    const own = providerModels(provider).some((m) => m.id === id) || configured.includes(id);
    return { provider, model: own ? id : (tierModel(provider, tierOfAny(id)) ?? id) };
  }

  async function resolve(id: string, options: ResolveOptions = {}): Promise<ResolvedModel> {
    const colon = id.indexOf(":");
    const head = colon < 0 ? "" : id.slice(0, colon).replace(/^[^@:]*@/, "").split("|")[0];
    let selection = parseSelection(id);
    if (!selection) {
      if (colon >= 0 && !providerById(head)) throw new Error(`createClient: unsupported provider ${head}`);
      selection = colon < 0 ? onProvider(id) : null;
    }
    if (!selection || !isValidModel(selection.provider, selection.model)) throw new Error(`createClient: unsupported provider ${head || id}`);
    const kind = providerById(selection.provider)!.kind;
    if (kind === "hosted") {
      const { make, profile } = hostedClient(selection.provider, options.database);
      return { model: make(selection.model), profile };
    }
    if (kind === "key") {
      const { make, profile } = ownKeyClient(selection.provider);
      return { model: make(selection.model), profile };
    }
    const cli: OneShotKind = selection.provider === "claude-cli" ? "claude" : "codex";
    const account = selection.account ?? (await config.account?.(cli));
    return { model: createOneShotModel(cli, selection.model, account), profile: cli === "claude" ? PROFILES["claude-code"] : PROFILES.codex };
  }

  return { resolve };
}
