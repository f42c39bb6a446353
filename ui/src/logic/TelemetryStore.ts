export type Telemetry = Record<string, unknown> & { type: "kestrane.telemetry.v1" };

/** The latest telemetry event of one main view, with synchronous listeners. */
export class TelemetryStore {
  private telemetry: Telemetry | undefined;
  private readonly listeners = new Set<() => void>();

  getSnapshot = (): Telemetry | undefined => this.telemetry;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  setTelemetry(next: Telemetry): void {
    if (next === this.telemetry) return;
    this.telemetry = next;
    for (const listener of [...this.listeners]) listener();
  }
}
