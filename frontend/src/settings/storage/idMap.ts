/** Source ids to the ids their copies got in the destination of a conversion. */
export class IdMap {
  #ids = new Map<string, string>();

  set(source: string, target: string): void {
    this.#ids.set(source, target);
  }

  get(source: string): string | undefined {
    return this.#ids.get(source);
  }

  /** The new id of `source`, or `source` itself when it was not mapped. */
  to(source: string): string {
    return this.#ids.get(source) ?? source;
  }

  /** A copy of `value` where every text equal to a mapped id, at any depth, is its new id. */
  remap<T>(value: T): T {
    return this.#remap(value) as T;
  }

  #remap(value: unknown): unknown {
    if (typeof value === "string") return this.#ids.get(value) ?? value;
    if (Array.isArray(value)) return value.map((item) => this.#remap(item));
    if (value !== null && typeof value === "object") {
      const out: Record<string, unknown> = {};
      for (const [key, item] of Object.entries(value)) out[key] = this.#remap(item);
      return out;
    }
    return value;
  }
}
