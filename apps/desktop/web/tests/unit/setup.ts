import { FakeHost } from "./fakeHost";

class MemoryStorage {
  private m = new Map<string, string>();
  get length() {
    return this.m.size;
  }
  key(i: number) {
    return [...this.m.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.m.has(k) ? this.m.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, String(v));
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
  clear() {
    this.m.clear();
  }
}

Object.assign(globalThis, { localStorage: new MemoryStorage() });

// Every unit test file runs as a page inside the application shell, except
// the mock's own tests, which construct the mock directly.
if (!process.env.LORVA_NO_HOST) Object.assign(globalThis, { __lorvaHost: new FakeHost() });
