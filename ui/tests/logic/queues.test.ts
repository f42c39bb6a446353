import { test } from "node:test";
import assert from "node:assert/strict";
import { dismissFirst, enqueueText, rejectionText } from "../../src/logic/MessageQueue.js";
import { ParamChangeQueue } from "../../src/logic/ParamChangeQueue.js";
import { ParamKeyGate } from "../../src/logic/ParamKeyGate.js";
import { TelemetryStore, type Telemetry } from "../../src/logic/TelemetryStore.js";

test("message queues keep distinct non-empty texts in order", () => {
  let q: readonly string[] = [];
  for (const text of ["a", "", "b", "a", "c"]) q = enqueueText(q, text);
  assert.deepEqual(q, ["a", "b", "c"]);
  q = dismissFirst(q);
  assert.deepEqual(q, ["b", "c"]);
  assert.deepEqual(enqueueText(q, "a"), ["b", "c", "a"]);
  assert.equal(rejectionText(new Error("boom")), "Error: boom");
  assert.equal(rejectionText("plain"), "plain");
});

test("parameter requests leave one after another; a failure does not stop the next", async () => {
  const log: string[] = [];
  const releases: (() => void)[] = [];
  const invoke = (_command: string, args?: unknown) => {
    const request = (args as { request: { param_id: number } }).request;
    log.push(`start ${JSON.stringify(request)}`);
    return new Promise<unknown>((resolve, reject) => {
      releases.push(() => (request.param_id === 2 ? reject(new Error("unknown param_id")) : resolve({ ok: true, text: "t" })));
    });
  };
  const settled: number[] = [];
  const queue = new ParamChangeQueue(invoke, { queued: () => undefined, settled: (id) => settled.push(id) });
  const a = queue.send(1, { gesture: "begin" });
  const b = queue.send(2, { value: 0.5 });
  const c = queue.send(3, { value: 1 });
  assert.equal(await queue.send(undefined, { value: 1 }), undefined);
  await new Promise((r) => setImmediate(r));
  assert.equal(log.length, 1, "only the first request is in flight");
  for (let i = 0; i < 3; i++) {
    releases[i]();
    await new Promise((r) => setImmediate(r));
  }
  assert.deepEqual(log, [
    'start {"param_id":1,"gesture":"begin"}',
    'start {"param_id":2,"value":0.5}',
    'start {"param_id":3,"value":1}',
  ]);
  assert.deepEqual(await a, { ok: true, text: "t" });
  assert.equal(await b, undefined);
  assert.deepEqual(await c, { ok: true, text: "t" });
  assert.deepEqual(settled, [1, 2, 3]);
});

test("pushed values wait while their key is busy and the newest is applied once free", () => {
  const cases: { name: string; steps: string[]; applied: [string, number][] }[] = [
    { name: "free key applies at once", steps: ["offer dryWet 0.3"], applied: [["dryWet", 0.3]] },
    {
      name: "held during a gesture, newest wins, applied at the end",
      steps: ["begin dryWet", "offer dryWet 0.1", "offer dryWet 0.2", "end dryWet"],
      applied: [["dryWet", 0.2]],
    },
    {
      name: "held until the last queued request settles",
      steps: ["queued dryWet", "queued dryWet", "offer dryWet 0.4", "settled dryWet", "settled dryWet"],
      applied: [["dryWet", 0.4]],
    },
    {
      name: "gesture end with a request still in flight keeps holding",
      steps: ["begin inputGain", "queued inputGain", "offer inputGain 0.9", "end inputGain", "settled inputGain"],
      applied: [["inputGain", 0.9]],
    },
    {
      name: "another key is not held",
      steps: ["begin dryWet", "offer outputGain 0.6", "end dryWet"],
      applied: [["outputGain", 0.6]],
    },
    { name: "nothing held, nothing applied", steps: ["begin dryWet", "end dryWet"], applied: [] },
  ];
  for (const c of cases) {
    const applied: [string, number][] = [];
    const gate = new ParamKeyGate((key, value) => applied.push([key, value]));
    for (const step of c.steps) {
      const [op, key, value] = step.split(" ") as [string, "dryWet", string];
      if (op === "begin") gate.beginGesture(key);
      else if (op === "end") gate.endGesture(key);
      else if (op === "queued") gate.requestQueued(key);
      else if (op === "settled") gate.requestSettled(key);
      else if (gate.offer(key, Number(value))) applied.push([key, Number(value)]);
    }
    assert.deepEqual(applied, c.applied, c.name);
  }
});

test("the telemetry store calls its listeners for a new object only", () => {
  const store = new TelemetryStore();
  let calls = 0;
  const off = store.subscribe(() => calls++);
  const event: Telemetry = { type: "kestrane.telemetry.v1", seq: 1 };
  store.setTelemetry(event);
  store.setTelemetry(event);
  assert.equal(calls, 1);
  assert.equal(store.getSnapshot(), event);
  off();
  store.setTelemetry({ type: "kestrane.telemetry.v1", seq: 2 });
  assert.equal(calls, 1);
});
