import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, settle, until } from "./harness.mjs";
import { commitText, describeParamCalls, doubleClickKnob, dragKnob, expandControls, knobText, knobValue } from "./editorActions.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Opens the editor with the given normalised values and the controls expanded. */
async function editorWith(values = {}) {
  const editor = await openReadyEditor(browser, {
    setup: (double) => {
      for (const p of double.params) if (p.display_name in values) p.value = values[p.display_name];
    },
  });
  await expandControls(editor.page);
  editor.double.calls.length = 0;
  return editor;
}

const sat = (db) => db / 12;
const thr = (db) => (db + 24) / 24;

describe("knob drags", () => {
  test("100 px up from 0.25 gives 0.75; right and up adds; the drag is begin, values, end", async () => {
    const { double, page, close } = await editorWith();
    try {
      await dragKnob(page, "Input Gain", 0, -100);
      await until(() => describeParamCalls(double).at(-1) === "1 end", "the gesture end");
      const calls = describeParamCalls(double);
      assert.deepEqual(calls[0], "1 begin");
      assert.deepEqual(calls.slice(1, -1), ["1 0.375", "1 0.5", "1 0.625", "1 0.75"]);
      assert.equal(await knobValue(page, "Input Gain"), 0.75);
      await until(async () => (await knobText(page, "Input Gain")) === "24.0 dB", "the reply's text");

      double.calls.length = 0;
      await dragKnob(page, "Input Gain", 100, -100, { steps: 1 });
      await until(() => describeParamCalls(double).at(-1) === "1 end", "the second gesture end");
      assert.deepEqual(describeParamCalls(double), ["1 begin", "1 1", "1 end"]);
    } finally {
      await close();
    }
  });

  test("a lost pointer capture ends the drag like a cancel", async () => {
    const { double, page, close } = await editorWith();
    try {
      await dragKnob(page, "Input Gain", 0, -20, { steps: 1, release: false });
      await page.evaluate(() => document.querySelector(".knob-large .knob-dial").releasePointerCapture(1));
      // The browser reports the lost capture with the next pointer event;
      // the move lands away from the knob and must not change the value.
      await page.mouse.move(600, 10);
      await until(() => describeParamCalls(double).at(-1) === "1 end", "the gesture end");
      await page.mouse.up();
      await settle(page);
      assert.deepEqual(describeParamCalls(double), ["1 begin", "1 0.35", "1 end"]);
    } finally {
      await close();
    }
  });

  test("double-click restores the default; an unchanged value sends only gestures", async () => {
    const cases = [
      { threshold: thr(-10), expected: ["5 begin", "5 end", "5 begin", "5 end", "5 begin", "5 0.875", "5 end"] },
      { threshold: thr(-3), expected: ["5 begin", "5 end", "5 begin", "5 end", "5 begin", "5 end"] },
    ];
    for (const c of cases) {
      const { double, page, close } = await editorWith({ Threshold: c.threshold });
      try {
        await doubleClickKnob(page, "Threshold");
        await until(() => describeParamCalls(double).length === c.expected.length, "the requests");
        await settle(page);
        assert.deepEqual(describeParamCalls(double), c.expected);
      } finally {
        await close();
      }
    }
  });
});

describe("text commits", () => {
  const cases = [
    { label: "Input Gain", text: "+40 dB", expected: ["1 1"] },
    { label: "Input Gain", text: "abc", expected: [] },
    { label: "Output Gain", text: "12dB", expected: ["2 1"] },
    { label: "Dry/Wet", text: ".5", expected: ["7 0.005"] },
    { label: "Saturation", text: "6", expected: [`4 ${sat(6)}`, `5 ${thr(-6)}`] },
  ];
  test("commits send values without gestures", async () => {
    const { double, page, close } = await editorWith();
    try {
      for (const c of cases) {
        double.calls.length = 0;
        await commitText(page, c.label, c.text);
        await until(() => describeParamCalls(double).length === c.expected.length, `${c.label} ${c.text}`);
        await settle(page);
        assert.deepEqual(describeParamCalls(double), c.expected, `${c.label} ${c.text}`);
      }
    } finally {
      await close();
    }
  });

  test("the editor opens with the number selected; Escape cancels", async () => {
    const { double, page, close } = await editorWith();
    try {
      await page.locator(".knob-large .value-text").click();
      const editor = page.locator(".value-editor");
      assert.equal(await editor.inputValue(), "0.0");
      assert.equal(await page.evaluate(() => document.activeElement?.className), "value-editor");
      await editor.press("Escape");
      await settle(page);
      assert.equal(await page.locator(".value-editor").count(), 0);
      assert.deepEqual(describeParamCalls(double), []);
    } finally {
      await close();
    }
  });
});

describe("coupling", () => {
  test("raising Saturation past the knee pulls Threshold down; saturation is sent first", async () => {
    const { double, page, close } = await editorWith({ Threshold: thr(-3) });
    try {
      // From 0 dB, 100 px right is half the range: 6 dB.
      await dragKnob(page, "Saturation", 100, 0, { steps: 1 });
      await until(() => describeParamCalls(double).at(-1)?.endsWith("end") && describeParamCalls(double).length >= 5, "the drag");
      await settle(page);
      assert.deepEqual(describeParamCalls(double), ["4 begin", "5 begin", "4 0.5", `5 ${thr(-6)}`, "4 end", "5 end"]);
      assert.equal(await knobValue(page, "Threshold"), thr(-6));
    } finally {
      await close();
    }
  });

  test("raising Threshold past the knee pulls Saturation down", async () => {
    const { double, page, close } = await editorWith({ Saturation: sat(3), Threshold: thr(-6) });
    try {
      await commitText(page, "Threshold", "-1");
      await until(() => describeParamCalls(double).length === 2, "both values");
      assert.deepEqual(describeParamCalls(double), [`4 ${sat(1)}`, `5 ${thr(-1)}`]);
      assert.equal(await knobValue(page, "Saturation"), sat(1));
    } finally {
      await close();
    }
  });

  test("a double-click that pulls the other parameter wraps it in its own gesture", async () => {
    const { double, page, close } = await editorWith({ Saturation: sat(6), Threshold: thr(-6) });
    try {
      await doubleClickKnob(page, "Threshold");
      await until(() => describeParamCalls(double).length === 10, "the requests");
      await settle(page);
      assert.deepEqual(describeParamCalls(double), [
        "5 begin",
        "5 end",
        "5 begin",
        "5 end",
        "5 begin",
        "4 begin",
        `4 ${sat(3)}`,
        "5 0.875",
        "5 end",
        "4 end",
      ]);
    } finally {
      await close();
    }
  });

  test("with slow replies both coupled values still precede the gesture end", async () => {
    const { double, page, close } = await editorWith({ Threshold: thr(-3) });
    try {
      double.holdParamReplies = true;
      await dragKnob(page, "Saturation", 100, 0, { steps: 1 });
      for (let i = 0; i < 20 && describeParamCalls(double).length < 6; i++) {
        double.releaseParamReplies();
        await settle(page, 1);
      }
      assert.deepEqual(describeParamCalls(double), ["4 begin", "5 begin", "4 0.5", `5 ${thr(-6)}`, "4 end", "5 end"]);
    } finally {
      double.holdParamReplies = false;
      double.releaseParamReplies();
      await close();
    }
  });
});

describe("pushed values", () => {
  test("during a Dry/Wet drag its pushes wait, other keys apply; the newest comes after release", async () => {
    const { double, page, close } = await editorWith();
    try {
      double.echoValues = false;
      await dragKnob(page, "Dry/Wet", -20, 0, { steps: 1, release: false });
      await double.pushParamValues([
        { param_id: 7, value: 0.3 },
        { param_id: 2, value: 0.5 },
      ]);
      await settle(page);
      assert.equal(await knobValue(page, "Dry/Wet"), 0.9);
      assert.equal(await knobValue(page, "Output Gain"), 0.5);
      await double.pushParamValues([{ param_id: 7, value: 0.4 }]);
      await page.mouse.up();
      await until(() => describeParamCalls(double).at(-1) === "7 end", "the gesture end");
      await until(async () => (await knobValue(page, "Dry/Wet")) === 0.4, "the held push after release");
    } finally {
      await close();
    }
  });

  test("echoes of a slow drag's backlog do not pull the knob back after release", async () => {
    const { double, page, close } = await editorWith();
    try {
      double.holdParamReplies = true;
      await dragKnob(page, "Input Gain", 0, -100, { steps: 5 });
      assert.equal(await knobValue(page, "Input Gain"), 0.75);
      const seen = new Set();
      for (let i = 0; i < 40 && describeParamCalls(double).at(-1) !== "1 end"; i++) {
        double.releaseParamReplies();
        await settle(page, 1);
        seen.add(await knobValue(page, "Input Gain"));
      }
      double.holdParamReplies = false;
      double.releaseParamReplies();
      await settle(page);
      assert.deepEqual([...seen], [0.75], "the knob never showed an older echo");
      assert.equal(await knobValue(page, "Input Gain"), 0.75);
    } finally {
      double.holdParamReplies = false;
      double.releaseParamReplies();
      await close();
    }
  });
});
