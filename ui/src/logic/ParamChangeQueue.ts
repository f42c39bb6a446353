export type ParamPayload = { value: number } | { gesture: "begin" | "end" };
export interface ApplyParamChangeReply {
  text?: unknown;
}
export type Invoke = (command: string, args?: unknown) => Promise<unknown>;

/**
 * Sends every parameter change of the page strictly one after another, in the
 * order made, across all parameters; a failed request never stops the next.
 */
export class ParamChangeQueue {
  private last: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly invoke: Invoke,
    private readonly observer?: { queued(id: number): void; settled(id: number): void },
  ) {}

  send(id: number | undefined, payload: ParamPayload): Promise<ApplyParamChangeReply | undefined> {
    if (id === undefined) return Promise.resolve(undefined);
    this.observer?.queued(id);
    const next = this.last.then(() =>
      this.invoke("apply_param_change", { request: { param_id: id, ...payload } }).then(
        (reply) => (typeof reply === "object" && reply !== null ? (reply as ApplyParamChangeReply) : undefined),
        () => undefined,
      ),
    );
    const observed = next.then((reply) => {
      this.observer?.settled(id);
      return reply;
    });
    this.last = observed;
    return observed;
  }
}
