// A Storage kept in memory, with a switch that makes writes fail as a full store does.
export class MemoryStorage implements Storage {
  #items = new Map<string, string>();
  failWrites: Error | undefined;
  failReads: Error | undefined;

  get length(): number {
    return this.#items.size;
  }
  clear(): void {
    this.#items.clear();
  }
  getItem(key: string): string | null {
    if (this.failReads) throw this.failReads;
    return this.#items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.#items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.#items.delete(key);
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw this.failWrites;
    this.#items.set(key, String(value));
  }
}

export function quotaError(): Error {
  const e = new Error("The quota has been exceeded.");
  e.name = "QuotaExceededError";
  return e;
}
