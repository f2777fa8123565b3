import { Refusal } from "./types";

/** Bytes that decompression may still produce for one document; a crafted archive runs out instead of expanding. */
export class InflateBudget {
  constructor(private left: number) {}

  take(bytes: number): void {
    this.left -= bytes;
    if (this.left < 0) throw new Refusal("too-large");
  }

  get remaining(): number {
    return this.left;
  }
}
