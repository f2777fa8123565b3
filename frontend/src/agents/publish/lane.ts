/**
 * One promise chain: work handed to it runs one piece after another, so the
 * writes, question checks and settle of a turn never overlap.
 */
export class Lane {
  #tail: Promise<unknown> = Promise.resolve();

  run<T>(work: () => Promise<T> | T): Promise<T> {
    const next = this.#tail.then(work);
    this.#tail = next.then(
      () => undefined,
      () => undefined,
    );
    return next;
  }

  /** Settles once everything handed to the lane so far has run. */
  idle(): Promise<void> {
    return this.#tail.then(() => undefined);
  }
}
