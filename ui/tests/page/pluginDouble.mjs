// A stand-in for the plug-in behind `window.ipc`: it reads invoke messages,
// settles calls by evaluating the reply scripts the plug-in evaluates, and
// streams channel messages inline or parked behind the fetch endpoint.

const INLINE_LIMIT = 8192;

/** The device's oversampling metadata, as "kestrane.get_oversampling" gives it. */
export const OVERSAMPLING_METADATA = {
  modes: [
    { value: "off", label: "OFF (1x)" },
    { value: "balanced", label: "BALANCED (4x)" },
    { value: "quality", label: "QUALITY (16x)" },
    { value: "custom", label: "CUSTOM" },
  ],
  custom_factors: [2, 8, 32, 64, 128, 256],
  filter_orders: [6, 8, 10, 12],
  default_state: { mode: "balanced", custom_factor: 8, effective_factor: 4, filter_order: 8, adaa_enabled: true },
};

export const STANDARD_PARAMS = [
  { param_id: 1, display_name: "Input Gain", value: 0.25, text: "0.0 dB" },
  { param_id: 2, display_name: "Output Gain", value: 0.75, text: "0.0 dB" },
  { param_id: 7, display_name: "Dry/Wet", value: 1, text: "100 %" },
  { param_id: 4, display_name: "Saturation", value: 0, text: "0.0 dB" },
  { param_id: 5, display_name: "Threshold", value: 0.875, text: "-3.0 dB" },
];

const MAPPING_BY_ID = {
  1: (v) => `${(-12 + 48 * v).toFixed(1)} dB`,
  2: (v) => `${(-36 + 48 * v).toFixed(1)} dB`,
  4: (v) => `${(12 * v).toFixed(1)} dB`,
  5: (v) => `${(-24 + 24 * v).toFixed(1)} dB`,
  7: (v) => `${(100 * v).toFixed(0)} %`,
};

const clamp01 = (v) => Math.min(1, Math.max(0, v));

export class PluginDouble {
  constructor() {
    this.page = null;
    this.params = STANDARD_PARAMS.map((p) => ({ ...p }));
    this.pluginName = "Kestrane";
    /** Every invoke message in arrival order: {cmd, inner}. */
    this.calls = [];
    /** Overrides per command: (inner) => reply, or throws a text for an error reply. */
    this.handlers = new Map();
    this.deviceCommands = new Map([
      ["kestrane.get_active_preset", () => ({ preset_id: "initial-state" })],
      ["kestrane.get_preset_change_snap_adjust", () => ({ preset_change_snap_adjust_enabled: true })],
      ["kestrane.get_diagnostic_settings", () => ({ crash_reporting_consent: true })],
    ]);
    this.channels = new Map(); // kind -> {id, counter}
    this.parked = new Map();
    this.nextDataId = 1;
    this.latestCustomEvent = null;
    /** When set, apply_param_change replies wait until `releaseParamReplies` is called. */
    this.holdParamReplies = false;
    this.heldReplies = [];
    /** Pushes an echo of each applied value on the parameter channel, as the plug-in's listener does. */
    this.echoValues = true;
    this.resizeGate = null;
    /** Called with each command before it runs (may wait). */
    this.beforeCommand = null;
    /** Commands and device command types whose reply never comes. */
    this.unanswered = new Set();
    /** Commands and device command types answered only this many ms of page time after they came (a busy host). */
    this.slowCalls = new Map();
  }

  async attach(page) {
    this.page = page;
    await page.exposeFunction("__kestraneDoublePost", (text) => {
      void this.onMessage(text);
    });
  }

  /** The init script that stands in for the host's `window.ipc` shim. */
  static ipcShim() {
    return `window.ipc = { postMessage: (text) => window.__kestraneDoublePost(text) };`;
  }

  paramCalls() {
    return this.calls.filter((c) => c.cmd === "apply_param_change").map((c) => c.inner.request);
  }

  deviceCalls() {
    return this.calls.filter((c) => c.cmd === "execute_device_command").map((c) => c.inner.request.command.type);
  }

  async onMessage(text) {
    const message = JSON.parse(text);
    const { cmd, callback, error } = message;
    const inner = "inner" in message ? message.inner : null;
    this.calls.push({ cmd, inner });
    let outcome;
    try {
      outcome = { reply: await this.run(cmd, inner) };
    } catch (failure) {
      outcome = { error: typeof failure === "string" ? failure : String(failure?.message ?? failure) };
    }
    if ("reply" in outcome) {
      await this.evaluate(`window.__ONDEL_INTERNALS__.invoke[${callback}](${JSON.stringify(outcome.reply)})`);
    } else {
      await this.evaluate(`window.__ONDEL_INTERNALS__.invoke[${error}](new Error(${JSON.stringify(outcome.error)}))`);
    }
  }

  async run(cmd, inner) {
    await this.beforeCommand?.(cmd, inner);
    const name = cmd === "execute_device_command" ? inner?.request?.command?.type : cmd;
    if (this.unanswered.has(name)) await new Promise(() => undefined);
    if (this.slowCalls.has(name)) await this.waitPageTime(this.slowCalls.get(name));
    const override = this.handlers.get(cmd);
    if (override) return override(inner);
    switch (cmd) {
      case "init_gui_state":
        return { params: this.params.map((p) => ({ kind: "numeric", options: [], step: null, ...p })), plugin_name: this.pluginName };
      case "subscribe_param_updates": {
        const channel = this.openChannel("params", inner);
        await this.send(channel, { type: "param-values", values: this.params.map((p) => ({ param_id: p.param_id, value: p.value })) });
        await this.end(channel);
        return { ok: true };
      }
      case "subscribe_custom_events": {
        const channel = this.openChannel("events", inner);
        if (this.latestCustomEvent !== null) await this.send(channel, this.latestCustomEvent);
        await this.end(channel);
        return { ok: true };
      }
      case "subscribe_backend_errors":
        this.openChannel("errors", inner);
        return { ok: true };
      case "focus_host_window":
        return { ok: true };
      case "request_gui_resize": {
        if (this.resizeGate) await this.resizeGate;
        const { width, height } = inner.request;
        return { height: Math.round(height), ok: true, width: Math.round(width) };
      }
      case "apply_param_change":
        return this.applyParamChange(inner.request);
      case "execute_device_command": {
        const command = inner.request.command;
        const handler = this.deviceCommands.get(command.type);
        if (!handler) throw `Code: INVALID_ARGUMENT\nMessage: Unsupported Kestrane custom command: ${command.type}\nBacktrace:\n`;
        return { ok: true, result: handler(command) ?? null };
      }
      default:
        throw `Command not found: ${cmd}`;
    }
  }

  async applyParamChange(request) {
    if (this.holdParamReplies) await new Promise((resolve) => this.heldReplies.push(resolve));
    const param = this.params.find((p) => p.param_id === request.param_id);
    if (!param) throw "unknown param_id";
    if (!("value" in request)) return { ok: true, text: null };
    param.value = clamp01(request.value);
    const text = (MAPPING_BY_ID[param.param_id] ?? ((v) => `${v}`))(param.value);
    if (this.echoValues && this.channels.has("params")) {
      await this.pushParamValues([{ param_id: param.param_id, value: param.value }]);
    }
    return { ok: true, text };
  }

  releaseParamReplies() {
    const waiting = this.heldReplies.splice(0);
    for (const resolve of waiting) resolve();
    return waiting.length;
  }

  openChannel(kind, inner) {
    const reference = inner?.channel;
    const match = typeof reference === "string" ? /^__CHANNEL__:\+?(\d+)$/.exec(reference) : null;
    if (typeof reference !== "string") throw "Missing channel argument 'channel'";
    if (!reference.startsWith("__CHANNEL__:")) {
      throw `Invalid channel value '${reference}', expected a string in the '__CHANNEL__:ID' format`;
    }
    if (match === null) throw `Failed to parse channel ID: Invalid channel ID format: ${reference}`;
    const channel = { id: Number(match[1]), counter: 0 };
    this.channels.set(kind, channel);
    return channel;
  }

  async pushParamValues(values) {
    for (const v of values) {
      const param = this.params.find((p) => p.param_id === v.param_id);
      if (param) param.value = v.value;
    }
    await this.send(this.channels.get("params"), { type: "param-values", values });
  }

  async pushCustomEvent(event) {
    this.latestCustomEvent = event;
    const channel = this.channels.get("events");
    if (channel) await this.send(channel, event);
  }

  async pushBackendError(payload) {
    await this.send(this.channels.get("errors"), payload);
  }

  /** Sends one message, inline or parked as the plug-in does; returns its index. */
  async send(channel, payload, { park = false } = {}) {
    const index = channel.counter++;
    const inline = JSON.stringify({ message: payload, index });
    if (!park && Buffer.byteLength(inline) < INLINE_LIMIT) {
      await this.evaluate(`window.__ONDEL_INTERNALS__.runCallback(${channel.id}, ${inline})`);
      return index;
    }
    const dataId = this.nextDataId++;
    this.parked.set(dataId, JSON.stringify(payload));
    await this.evaluate(
      `window.__ONDEL_INTERNALS__.fetchChannelData('__ondel_channel_fetch_data__', {'X-Channel-Data-Id': '${dataId}'})\n` +
        `                .then((response) => window.__ONDEL_INTERNALS__.runCallback(${channel.id}, { message: response, index: ${index} }))\n` +
        `                .catch(console.error)`,
    );
    return index;
  }

  /** Sends a message with an index reserved earlier (to deliver out of order). */
  async sendAt(channel, payload, index) {
    await this.evaluate(`window.__ONDEL_INTERNALS__.runCallback(${channel.id}, ${JSON.stringify({ message: payload, index })})`);
  }

  async end(channel) {
    await this.evaluate(`window.__ONDEL_INTERNALS__.runCallback(${channel.id}, ${JSON.stringify({ end: true, index: channel.counter })})`);
  }

  /** The channel-data endpoint: a parked payload once, then 404. */
  fetchParked(dataIdHeader) {
    const id = Number(dataIdHeader);
    const body = this.parked.get(id);
    if (body === undefined) return null;
    this.parked.delete(id);
    return body;
  }

  /** Waits until the page's clock (a test may move it faster than real time) has gone on by `ms`. */
  async waitPageTime(ms) {
    const pageNow = () => this.page.evaluate(() => Date.now());
    const until = (await pageNow()) + ms;
    while ((await pageNow()) < until) await new Promise((r) => setTimeout(r, 10));
  }

  async evaluate(script) {
    // Scripts are evaluated as the web view does: as page script, results ignored.
    await this.page.evaluate(script).catch(() => undefined);
  }
}
