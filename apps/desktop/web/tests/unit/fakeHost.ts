// Stands in for the application shell's bridge, which only exists inside the
// desktop application: records what the pages send as JSON text and answers
// per command.
type Reply = unknown | ((args: any) => unknown);

export class FakeHost {
  label = "main";
  calls: { cmd: string; args: string }[] = [];
  replies = new Map<string, Reply>();
  listeners = new Map<number, { event: string; handler: (json: string) => void }>();
  /** When set, registrations wait until `confirmAll` runs. */
  holdConfirmations = false;
  /** With `holdConfirmations`: the handler already receives events before its registration is confirmed. */
  deliverBeforeConfirm = false;
  private held: (() => void)[] = [];
  private nextId = 1;
  emitted: { label: string; event: string; payload: string }[] = [];

  reset(): void {
    this.calls = [];
    this.replies.clear();
    this.listeners.clear();
    this.holdConfirmations = false;
    this.deliverBeforeConfirm = false;
    this.held = [];
    this.emitted = [];
  }

  async invoke(cmd: string, argsJson: string): Promise<string> {
    this.calls.push({ cmd, args: argsJson });
    if (!this.replies.has(cmd)) throw `Command ${cmd} not found`;
    const r = this.replies.get(cmd);
    const value = typeof r === "function" ? (r as (a: any) => unknown)(JSON.parse(argsJson)) : r;
    return JSON.stringify(await value ?? null);
  }

  listen(event: string, handler: (json: string) => void): Promise<number> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      const register = () => this.listeners.set(id, { event, handler });
      const confirm = () => {
        register();
        resolve(id);
      };
      if (this.holdConfirmations && this.deliverBeforeConfirm) register();
      if (this.holdConfirmations) this.held.push(confirm);
      else confirm();
    });
  }

  confirmAll(): void {
    this.held.splice(0).forEach((c) => c());
  }

  unlisten(id: number): void {
    this.listeners.delete(id);
  }

  async emitTo(label: string, event: string, payload: string): Promise<void> {
    this.emitted.push({ label, event, payload });
    if (label === this.label) this.fire(event, JSON.parse(payload));
  }

  fire(event: string, payload: unknown): void {
    for (const l of [...this.listeners.values()]) if (l.event === event) l.handler(JSON.stringify(payload));
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }
}
