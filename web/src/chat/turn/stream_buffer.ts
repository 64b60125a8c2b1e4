// Streamed text reaches the view at most every 100 ms: chunks wait for one pending flush.
export const flushDelayMs = 100;

export class StreamBuffer {
  #committed = "";
  #chunks: string[] = [];
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly show: (text: string) => void) {}

  push(chunk: string): void {
    this.#chunks.push(chunk);
    if (this.#timer === undefined) this.#timer = setTimeout(() => this.flush(), flushDelayMs);
  }

  flush(): string {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    if (this.#chunks.length > 0) {
      this.#committed += this.#chunks.join("");
      this.#chunks = [];
      this.show(this.#committed);
    }
    return this.#committed;
  }

  get text(): string {
    return this.#committed + this.#chunks.join("");
  }

  reset(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#committed = "";
    this.#chunks = [];
  }
}
