import { test } from "node:test";
import assert from "node:assert/strict";
import {
  CallTimedOut,
  callName,
  callTimeLimitMs,
  limitCalls,
  paramChangeTimeoutText,
  timeoutText,
  CALL_TIME_LIMIT_MS,
  SUPPORT_FILE_TIME_LIMIT_MS,
} from "../../src/logic/callTimeLimit.js";
import { OversamplingModel } from "../../src/logic/OversamplingModel.js";
import { ParamChangeQueue } from "../../src/logic/ParamChangeQueue.js";
import { ParamKeyGate } from "../../src/logic/ParamKeyGate.js";
import { en } from "../../src/texts/en.js";
import { TEXT_TABLES } from "../../src/texts/index.js";

const describe = (call: string) => timeoutText(call, en.callTimeouts);
const deviceCall = (type: string) => ({ request: { command: { type } } });

/** Timers that run only when the test moves the clock. */
class ManualTimers {
  now = 0;
  private timers = new Map<number, { at: number; step: () => void }>();
  private next = 1;
  setTimer(step: () => void, ms: number): unknown {
    const id = this.next++;
    this.timers.set(id, { at: this.now + ms, step });
    return id;
  }
  clearTimer(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  pending(): number {
    return this.timers.size;
  }
  async advance(ms: number): Promise<void> {
    this.now += ms;
    for (const [id, t] of [...this.timers].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at > this.now) continue;
      this.timers.delete(id);
      t.step();
      await flush();
    }
    await flush();
  }
}

const flush = () => new Promise((r) => setImmediate(r));

/** A plug-in double: each call waits until the test answers it, or forever. */
function silentPlugin() {
  const calls: { command: string; args: unknown; answer(reply: unknown): void; fail(text: string): void }[] = [];
  const invoke = (command: string, args?: unknown) =>
    new Promise<unknown>((resolve, reject) => calls.push({ command, args, answer: resolve, fail: (t) => reject(new Error(t)) }));
  return { calls, invoke };
}

test("calls are known by their command, device commands by their type; each has its limit", () => {
  assert.equal(callName("apply_param_change", { request: { param_id: 1, value: 0 } }), "apply_param_change");
  assert.equal(callName("execute_device_command", { request: { command: { type: "kestrane.get_active_preset" } } }), "kestrane.get_active_preset");
  assert.equal(callName("execute_device_command", {}), "execute_device_command");
  assert.equal(callTimeLimitMs("init_gui_state"), CALL_TIME_LIMIT_MS);
  assert.ok(CALL_TIME_LIMIT_MS >= 2000 && CALL_TIME_LIMIT_MS <= 10000, "a few seconds");
  assert.ok(callTimeLimitMs("kestrane.generate_support_file") > CALL_TIME_LIMIT_MS, "building the archive takes its time");
});

test("a reply or failure within the limit passes through; silence rejects once, and the late reply is kept", async () => {
  const timers = new ManualTimers();
  const plugin = silentPlugin();
  const timedOut: CallTimedOut[] = [];
  const invoke = limitCalls(plugin.invoke, timers, describe, (t) => timedOut.push(t));

  const answered = invoke("init_gui_state");
  plugin.calls[0].answer({ plugin_name: "Kestrane" });
  assert.deepEqual(await answered, { plugin_name: "Kestrane" });
  const failed = invoke("focus_host_window");
  plugin.calls[1].fail("boom");
  await assert.rejects(failed, /boom/);
  await flush();
  assert.equal(timers.pending(), 0, "settled calls leave no timer");

  const silent = invoke("execute_device_command", { request: { command: { type: "kestrane.get_active_preset" } } });
  const settled: { outcome?: unknown } = {};
  silent.then(
    () => (settled.outcome = "resolved"),
    (e) => (settled.outcome = e),
  );
  await timers.advance(CALL_TIME_LIMIT_MS - 1);
  const outcomeNow = () => settled.outcome;
  assert.equal(outcomeNow(), undefined, "still waiting just before the limit");
  await timers.advance(1);
  const outcome = outcomeNow();
  assert.ok(outcome instanceof CallTimedOut);
  assert.equal(outcome.message, "Active preset not received from the plug-in in time");
  assert.deepEqual(timedOut, [outcome]);
  plugin.calls[2].answer({ result: { preset_id: "drum-punch" } });
  assert.deepEqual(await outcome.late, { result: { preset_id: "drum-punch" } });
  assert.equal(timedOut.length, 1);
});

test("an apply_param_change that is never answered lets the queue go on and frees its key", async () => {
  const timers = new ManualTimers();
  const plugin = silentPlugin();
  const timedOut: string[] = [];
  const released: [string, number][] = [];
  const gate = new ParamKeyGate((key, value) => released.push([key, value]));
  const queue = new ParamChangeQueue(
    limitCalls(plugin.invoke, timers, describe, (t) => timedOut.push(t.message)),
    { queued: () => gate.requestQueued("dryWet"), settled: () => gate.requestSettled("dryWet") },
    () => paramChangeTimeoutText("Dry/Wet", en.callTimeouts),
  );
  const sent = () => plugin.calls.map((c) => (c.args as { request: unknown }).request);

  const first = queue.send(7, { value: 0.25 });
  const second = queue.send(7, { value: 0.5 });
  await flush();
  assert.deepEqual(sent(), [{ param_id: 7, value: 0.25 }]);
  assert.equal(gate.offer("dryWet", 0.9), false, "a pushed value waits while the key is busy");

  await timers.advance(CALL_TIME_LIMIT_MS);
  assert.equal(await first, undefined);
  assert.deepEqual(timedOut, ["Dry/Wet change not confirmed by the plug-in"]);
  assert.deepEqual(sent(), [{ param_id: 7, value: 0.25 }, { param_id: 7, value: 0.5 }], "the next change leaves");

  plugin.calls[1].answer({ ok: true, text: "50 %" });
  assert.deepEqual(await second, { ok: true, text: "50 %" });
  await flush();
  assert.deepEqual(released, [["dryWet", 0.9]], "the pushed value is shown once the key is free");
  // The first reply arriving late changes nothing.
  plugin.calls[0].answer({ ok: true, text: "25 %" });
  await flush();
  assert.equal(timedOut.length, 1);
});

test("a time-out names what the user did or sees, in every language; an ignored call is silent", async () => {
  const cases: [string, string | null][] = [
    ["init_gui_state", "Parameters not received from the plug-in in time"],
    ["kestrane.get_active_preset", "Active preset not received from the plug-in in time"],
    ["kestrane.get_preset_change_snap_adjust", "Auto Snap setting not received from the plug-in in time"],
    ["kestrane.get_oversampling", "Oversampling state not received from the plug-in in time"],
    ["kestrane.set_oversampling", "Oversampling change not confirmed by the plug-in"],
    ["kestrane.generate_support_file", "Support file not confirmed by the plug-in"],
    ["kestrane.reset_telemetry_maxima", null],
    ["request_gui_resize", null],
    ["something_new", "No answer from the plug-in in time"],
  ];
  for (const [call, text] of cases) assert.equal(describe(call), text, call);
  assert.equal(paramChangeTimeoutText("Input Gain", en.callTimeouts), "Input Gain change not confirmed by the plug-in");
  for (const [language, table] of Object.entries(TEXT_TABLES)) {
    assert.match(paramChangeTimeoutText("Input Gain", table.callTimeouts), /Input Gain/, language);
    for (const text of Object.values(table.callTimeouts)) assert.doesNotMatch(text, /kestrane\.|_/, `${language}: ${text}`);
  }

  const timers = new ManualTimers();
  const plugin = silentPlugin();
  const heard: string[] = [];
  const invoke = limitCalls(plugin.invoke, timers, describe, (t) => heard.push(t.message));
  const reset = invoke("execute_device_command", deviceCall("kestrane.reset_telemetry_maxima"));
  const settled = reset.catch((e) => e);
  await timers.advance(CALL_TIME_LIMIT_MS);
  assert.ok((await settled) instanceof CallTimedOut, "still limited");
  assert.deepEqual(heard, [], "but not shown");
});

test("a late oversampling read is shown unless a change went out since; opening the panel reads again while unknown", async () => {
  const timers = new ManualTimers();
  const plugin = silentPlugin();
  const invoke = limitCalls(plugin.invoke, timers, describe);
  const model = new OversamplingModel((command) => invoke("execute_device_command", { request: { command } }));
  const types = () => plugin.calls.map((c) => (c.args as ReturnType<typeof deviceCall>).request.command.type);
  const reply = (mode: string) => ({
    ok: true,
    result: { state: { mode, custom_factor: 8, effective_factor: 4, filter_order: 8, adaa_enabled: false }, metadata: { custom_factors: [8], filter_orders: [8] } },
  });

  const loaded = model.loadOnce();
  model.reloadIfUnknown();
  await flush();
  await timers.advance(CALL_TIME_LIMIT_MS);
  await loaded;
  await flush();
  assert.deepEqual(types(), ["kestrane.get_oversampling"], "no second read while one is under way");
  assert.equal(model.error, "Oversampling state is unavailable");
  plugin.calls[0].answer(reply("quality"));
  await flush();
  assert.equal(model.state?.mode, "quality", "the late reply is shown");
  assert.equal(model.error, "");
  model.reloadIfUnknown();
  await flush();
  assert.equal(plugin.calls.length, 1, "a known state is not read again");

  // Unknown again (a second model): the panel reads again; a change sent
  // after that read wins over its late reply.
  const second = new OversamplingModel((command) => invoke("execute_device_command", { request: { command } }));
  const secondLoad = second.loadOnce();
  await flush();
  await timers.advance(CALL_TIME_LIMIT_MS);
  await secondLoad;
  second.reloadIfUnknown();
  await flush();
  assert.deepEqual(types().slice(1), ["kestrane.get_oversampling", "kestrane.get_oversampling"]);
  plugin.calls[2].answer(reply("balanced"));
  await flush();
  assert.equal(second.state?.mode, "balanced");
  const change = second.setOversampling({ mode: "off" });
  await flush();
  plugin.calls[3].answer(reply("off"));
  await change;
  plugin.calls[1].answer(reply("quality"));
  await flush();
  assert.equal(second.state?.mode, "off", "the first read's late reply is older than the change");
});

test("a support-file build keeps its longer limit", async () => {
  const timers = new ManualTimers();
  const plugin = silentPlugin();
  const invoke = limitCalls(plugin.invoke, timers, describe);
  const outcome = invoke("execute_device_command", deviceCall("kestrane.generate_support_file")).catch((e) => e);
  await timers.advance(CALL_TIME_LIMIT_MS);
  assert.equal(timers.pending(), 1);
  await timers.advance(SUPPORT_FILE_TIME_LIMIT_MS - CALL_TIME_LIMIT_MS);
  assert.equal(((await outcome) as CallTimedOut).message, "Support file not confirmed by the plug-in");
});
