// What a user types into the value texts and the meter's Max field: the
// page's own minus sign and every other dash, full-width input from a
// Japanese input method and decimal commas; anything unreadable gives the old
// value back.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, settle } from "./harness.mjs";
import { commitText, expandControls, knobText } from "./editorActions.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const sentValues = (double) => double.paramCalls().map((r) => [r.param_id, r.value]);
const near = (a, b) => Math.abs(a - b) < 1e-9;

test("value texts read every minus form, full-width forms, ideographic points and decimal commas", async () => {
  const { double, page, close } = await openReadyEditor(browser);
  try {
    await expandControls(page);
    const cases = [
      // knob, typed text, param id, value sent
      ["Input Gain", "\u22126", 1, (-6 + 12) / 48],
      ["Input Gain", "\uff0d\uff16", 1, (-6 + 12) / 48],
      ["Input Gain", "-\uff16", 1, (-6 + 12) / 48],
      ["Input Gain", "\uff0b\uff13", 1, (3 + 12) / 48],
      ["Input Gain", "-1,5", 1, (-1.5 + 12) / 48],
      ["Threshold", "-1,5", 5, (-1.5 + 24) / 24],
      ["Output Gain", "3,5 dB", 2, (3.5 + 36) / 48],
      ["Dry/Wet", "\uff15\uff10\uff05", 7, 0.5],
      // A Japanese input method's minus key, the ideographic point, other dashes, a space after the sign.
      ["Input Gain", "\u30fc\uff16", 1, (-6 + 12) / 48],
      ["Input Gain", "\u30fc\uff11\u3002\uff15", 1, (-1.5 + 12) / 48],
      ["Input Gain", "\u20136", 1, (-6 + 12) / 48],
      ["Input Gain", "\ufe636", 1, (-6 + 12) / 48],
      ["Input Gain", "- 6", 1, (-6 + 12) / 48],
      ["Input Gain", "\u2212 6", 1, (-6 + 12) / 48],
    ];
    for (const [label, typed, id, value] of cases) {
      double.calls.length = 0;
      await commitText(page, label, typed);
      const sent = sentValues(double);
      assert.equal(sent.length, 1, `${label} ${JSON.stringify(typed)}: ${JSON.stringify(sent)}`);
      assert.equal(sent[0][0], id);
      assert.ok(near(sent[0][1], value), `${label} ${JSON.stringify(typed)} sent ${sent[0][1]}, not ${value}`);
    }

    // Unreadable text sends nothing and the field shows the value it had.
    double.calls.length = 0;
    const before = await knobText(page, "Input Gain");
    await commitText(page, "Input Gain", "abc");
    assert.deepEqual(sentValues(double), []);
    assert.equal(await page.locator(".knob-large .value-text").textContent(), before);
  } finally {
    await close();
  }
});

test("the Max field reads what is typed; anything unreadable restores the previous Max", async () => {
  const { page, close } = await openReadyEditor(browser);
  try {
    const input = page.locator(".gr-max input");
    const bottomLabel = () => page.locator(".gr-scale span").last().textContent();
    const type = async (text, key = "Enter") => {
      await input.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.press("Backspace");
      if (text !== "") await page.keyboard.insertText(text);
      await page.keyboard.press(key);
      await settle(page, 1);
    };
    const cases = [
      // typed, field afterwards, bottom scale label
      ["3,5", "4", "-4"],
      ["abc", "4", "-4"],
      ["\uff11\uff12", "12", "-12"],
      ["\u22125", "1", "-1"],
      ["12 dB", "1", "-1"],
      ["50", "36", "-36"],
      ["", "1", "-1"],
    ];
    for (const [typed, shown, label] of cases) {
      await type(typed, typed === "50" ? "Tab" : "Enter");
      assert.equal(await input.inputValue(), shown, JSON.stringify(typed));
      assert.equal(await bottomLabel(), label, JSON.stringify(typed));
    }
    // Still a spin button: the arrow keys step by 1 within 1 to 36.
    await input.focus();
    await page.keyboard.press("ArrowUp");
    await settle(page, 1);
    assert.equal(await input.inputValue(), "2");
    assert.deepEqual(
      await input.evaluate((el) => [el.getAttribute("role"), el.getAttribute("aria-valuemin"), el.getAttribute("aria-valuemax"), el.getAttribute("aria-valuenow")]),
      ["spinbutton", "1", "36", "2"],
    );
  } finally {
    await close();
  }
});
