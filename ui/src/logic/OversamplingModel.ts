import { CallTimedOut } from "./callTimeLimit.js";

export interface OversamplingMode {
  value: string;
  label: string;
}

export interface OversamplingState {
  mode: string;
  custom_factor: number;
  effective_factor: number;
  filter_order: number;
  adaa_enabled: boolean;
}

export interface OversamplingMetadata {
  modes: OversamplingMode[];
  custom_factors: number[];
  filter_orders: number[];
  default_state: Partial<OversamplingState> | undefined;
}

type Loose = Record<string, unknown>;
const asRecord = (v: unknown): Loose | undefined => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Loose) : undefined);
const numbers = (v: unknown): number[] => (Array.isArray(v) ? v.filter((n): n is number => typeof n === "number") : []);

function readMetadata(v: unknown): OversamplingMetadata | undefined {
  const m = asRecord(v);
  if (m === undefined) return undefined;
  const modes = Array.isArray(m.modes)
    ? m.modes.flatMap((mode) => {
        const r = asRecord(mode);
        return r && typeof r.value === "string" ? [{ value: r.value, label: typeof r.label === "string" ? r.label : r.value }] : [];
      })
    : [];
  return { modes, custom_factors: numbers(m.custom_factors), filter_orders: numbers(m.filter_orders), default_state: asRecord(m.default_state) as Partial<OversamplingState> | undefined };
}

/** A command result as {state, metadata}. */
export function readResult(result: unknown): { state: Loose | undefined; metadata: OversamplingMetadata | undefined } {
  const r = asRecord(result);
  if (r === undefined) return { state: undefined, metadata: undefined };
  if ("state" in r) return { state: asRecord(r.state), metadata: readMetadata(r.metadata) };
  if ("mode" in r) return { state: r, metadata: undefined };
  return { state: undefined, metadata: undefined };
}

const toNumber = (v: unknown): number => (typeof v === "number" ? v : Number(v));

/** The state to show for a reply's state and the metadata that goes with it. */
export function applyState(s: Loose | undefined, m: OversamplingMetadata | undefined): OversamplingState | undefined {
  const d = asRecord(m?.default_state);
  const source = s ?? d;
  if (source === undefined) return undefined;
  const factors = m?.custom_factors ?? [];
  const orders = m?.filter_orders ?? [];
  const mode = typeof source.mode === "string" && source.mode !== "" ? source.mode : typeof d?.mode === "string" ? d.mode : "off";
  const factor = Math.round(toNumber(source.custom_factor));
  const customFactor = factors.includes(factor) ? factor : d !== undefined && "custom_factor" in d ? toNumber(d.custom_factor) : toNumber(source.custom_factor);
  const effective = toNumber(source.effective_factor);
  const effectiveFactor = effective !== 0 && !Number.isNaN(effective) ? effective : d !== undefined && "effective_factor" in d ? toNumber(d.effective_factor) : customFactor;
  const order = Math.round(toNumber(source.filter_order));
  const filterOrder = orders.includes(order) ? order : d !== undefined && "filter_order" in d ? toNumber(d.filter_order) : order;
  const adaa = typeof source.adaa_enabled === "boolean" ? source.adaa_enabled : typeof d?.adaa_enabled === "boolean" ? d.adaa_enabled : false;
  return { mode, custom_factor: customFactor, effective_factor: effectiveFactor, filter_order: filterOrder, adaa_enabled: adaa };
}

/** A failure's text: the message of an error, a text itself, else its JSON form. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    // falls through to the plain form
  }
  return String(failure);
}

export type DeviceCommand = (command: Loose) => Promise<unknown>;
export type OversamplingChange = Partial<Pick<OversamplingState, "mode" | "custom_factor" | "filter_order" | "adaa_enabled">>;

/**
 * The plug-in's oversampling settings as its last reply gave them. Changes go
 * out one after another; each takes the fields it does not change from the
 * newest state when it leaves, so a quick second change cannot undo the first.
 */
export class OversamplingModel {
  metadata: OversamplingMetadata | undefined;
  state: OversamplingState | undefined;
  error = "";
  private chain: Promise<void> = Promise.resolve();
  private loaded = false;
  /** Reads queued or under way. */
  private readsPending = 0;
  /** Changes sent so far: a late read applies only when none left after it. */
  private changesSent = 0;

  constructor(
    private readonly command: DeviceCommand,
    private readonly changed: () => void = () => undefined,
  ) {}

  /** Loads once; later calls do nothing. */
  loadOnce(): Promise<void> {
    if (this.loaded) return this.chain;
    this.loaded = true;
    return this.enqueueRead();
  }

  /** Reads the state again when it is still unknown and no read is under way (the panel opens). */
  reloadIfUnknown(): void {
    if (this.state === undefined && this.readsPending === 0) void this.enqueueRead();
  }

  setOversampling(change: OversamplingChange): Promise<void> {
    return this.enqueue(() => this.send(change));
  }

  private enqueueRead(): Promise<void> {
    this.readsPending++;
    return this.enqueue(() => this.load().finally(() => this.readsPending--));
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.chain = this.chain.then(step, step);
    return this.chain;
  }

  private async load(afterFailure?: string): Promise<void> {
    const changesBefore = this.changesSent;
    let reply: unknown;
    try {
      reply = await this.command({ type: "kestrane.get_oversampling" });
    } catch (failure) {
      // A plug-in that was only slow still gives its state, unless a change
      // has been sent since and its own reply tells the newer state.
      if (failure instanceof CallTimedOut) {
        failure.late.then(
          (late) => {
            if (this.changesSent === changesBefore) this.show(late, afterFailure);
          },
          () => undefined,
        );
      }
      reply = undefined;
    }
    this.show(reply, afterFailure);
  }

  /** Shows a read's reply; without a result, that the state is unavailable. */
  private show(reply: unknown, afterFailure: string | undefined): void {
    const r = asRecord(reply);
    if (r === undefined || !("result" in r)) {
      this.error = "Oversampling state is unavailable";
      this.changed();
      return;
    }
    this.take(r.result);
    if (afterFailure !== undefined) this.error = afterFailure;
    this.changed();
  }

  private take(result: unknown): void {
    const { state, metadata } = readResult(result);
    if (metadata !== undefined) this.metadata = metadata;
    const applied = applyState(state, metadata ?? this.metadata);
    if (applied !== undefined) this.state = applied;
    this.error = "";
  }

  private async send(change: OversamplingChange): Promise<void> {
    const current = this.state;
    const factors = this.metadata?.custom_factors ?? [];
    const factor = Math.round(toNumber(change.custom_factor ?? current?.custom_factor));
    if (!factors.includes(factor)) {
      this.error = factors.length === 0 ? "Unsupported custom factor" : `Choose ${factors.join(", ")}`;
      this.changed();
      return;
    }
    const orders = this.metadata?.filter_orders ?? [];
    const requested = Math.round(toNumber(change.filter_order ?? current?.filter_order));
    const fallback = this.metadata?.default_state?.filter_order;
    const order = orders.includes(requested) ? requested : typeof fallback === "number" ? fallback : requested;
    const request = {
      type: "kestrane.set_oversampling",
      mode: change.mode ?? current?.mode ?? "off",
      custom_factor: factor,
      filter_order: order,
      adaa_enabled: change.adaa_enabled ?? current?.adaa_enabled ?? false,
    };
    let reply: unknown;
    let failure: unknown;
    this.changesSent++;
    try {
      reply = await this.command(request);
    } catch (e) {
      failure = e;
    }
    const r = asRecord(reply);
    if (r !== undefined && "result" in r) {
      this.take(r.result);
      this.changed();
      return;
    }
    const text = failure === undefined ? "" : failureText(failure);
    const message = text === "" ? "Oversampling setting was not applied" : `Oversampling setting was not applied: ${text}`;
    this.error = message;
    this.changed();
    await this.load(message);
  }
}
