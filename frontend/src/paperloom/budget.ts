import { MAX_ELEMENTS, Refusal } from "./types";

/** Bytes that decompression may still produce for one document; a crafted archive runs out instead of expanding. */
export class InflateBudget {
  /** The XML elements the document's parts may still hold. */
  readonly elements: ElementBudget;

  constructor(private left: number, maxElements = MAX_ELEMENTS) {
    this.elements = new ElementBudget(maxElements);
  }

  take(bytes: number): void {
    this.left -= bytes;
    if (this.left < 0) throw new Refusal("too-large");
  }

  get remaining(): number {
    return this.left;
  }
}

/**
 * XML elements one document may hold across its parts. Readers build a tree of every part (a library's reader
 * builds its own, then its HTML, then ours), and it is the number of elements, not the bytes, that such trees
 * grow with: a crafted file of tiny elements stays within every byte limit while its trees take gigabytes.
 */
export class ElementBudget {
  #previous = 0;

  constructor(private left: number) {}

  /** Counts the start tags ("<" before a name) in a piece of XML, which may end or begin inside a tag. */
  scan(chunk: Uint8Array): void {
    let previous = this.#previous;
    let count = 0;
    for (let i = 0; i < chunk.length; i++) {
      const c = chunk[i];
      // Not an end tag, a declaration, a comment or CDATA.
      if (previous === 0x3c && c !== 0x2f && c !== 0x3f && c !== 0x21) count++;
      previous = c;
    }
    this.#previous = previous;
    this.take(count);
  }

  take(count: number): void {
    this.left -= count;
    if (this.left < 0) throw new Refusal("too-large");
  }
}
