export type ParamPayload = { value: number } | { gesture: "begin" | "end" };
export interface ApplyParamChangeReply {
  text?: unknown;
}
/** Sends a command; `describe` says what the call means to the user should it go unanswered. */
export type Invoke = (command: string, args?: unknown, describe?: () => string) => Promise<unknown>;

/**
 * Sends every parameter change of the page strictly one after another, in the
 * order made, across all parameters; a failed request never stops the next.
 */
export class ParamChangeQueue {
  private last: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly invoke: Invoke,
    private readonly observer?: { queued(id: number): void; settled(id: number): void },
    /** Names a change of the parameter for its time-out message. */
    private readonly describe?: (id: number) => string,
  ) {}

  send(id: number | undefined, payload: ParamPayload): Promise<ApplyParamChangeReply | undefined> {
    if (id === undefined) return Promise.resolve(undefined);
    this.observer?.queued(id);
    const describe = this.describe;
    const next = this.last.then(() =>
      this.invoke("apply_param_change", { request: { param_id: id, ...payload } }, describe && (() => describe(id))).then(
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
