// A plug-in that never answers one call: the page gives each call it waits on
// a few seconds, then says so and goes on.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openEditor, openReadyEditor, settle, until } from "./harness.mjs";
import { commitText, expandControls, knobText } from "./editorActions.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const LIMIT_MS = 5000;
const errorToastText = (page) => page.locator(".toast-error .toast-text").textContent();

test("an apply_param_change never answered: a Host Error, the next change leaves, pushed values show again", async () => {
  const { double, page, close } = await openReadyEditor(browser);
  try {
    await expandControls(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    double.unanswered.add("apply_param_change");
    double.calls.length = 0;

    await commitText(page, "Input Gain", "6");
    double.unanswered.delete("apply_param_change");
    await commitText(page, "Output Gain", "-6");
    assert.deepEqual(double.paramCalls(), [{ param_id: 1, value: 0.375 }], "the second waits for the first");
    await double.pushParamValues([{ param_id: 1, value: 0.5 }]);
    await settle(page);
    assert.equal(await knobText(page, "Input Gain"), "6.0 dB", "a pushed value waits while the key's change is out");

    await page.clock.runFor(LIMIT_MS - 10);
    await settle(page);
    assert.equal(double.paramCalls().length, 1, "not before the limit");
    assert.equal(await page.locator(".toast-error").count(), 0);
    await page.clock.runFor(10);
    await until(() => double.paramCalls().length === 2, "the next change", 3000);
    assert.deepEqual(double.paramCalls()[1], { param_id: 2, value: 30 / 48 });
    await page.waitForSelector(".toast-error");
    assert.equal(await errorToastText(page), "The plug-in did not answer apply_param_change within 5 s.");
    await until(async () => (await knobText(page, "Input Gain")) === "12.0 dB", "the held host value", 3000);
    await until(async () => (await knobText(page, "Output Gain")) === "-6.0 dB", "the next reply's text", 3000);
  } finally {
    await close();
  }
});

test("init_gui_state never answered: the error instead of Loading; a late reply still opens the editor", async () => {
  let answer;
  const { double, page, close } = await openEditor(browser, {
    setup: (d) => d.handlers.set("init_gui_state", () => new Promise((resolve) => (answer = resolve))),
  });
  try {
    await until(() => answer !== undefined, "the init call");
    assert.equal(await page.locator(".shell-message").textContent(), "Loading");
    await page.clock.runFor(LIMIT_MS);
    await until(async () => (await page.locator(".shell-error").count()) === 1, "the error", 3000);
    assert.equal(await page.locator(".shell-error").textContent(), "The plug-in did not answer init_gui_state within 5 s.");
    answer({ params: double.params.map((p) => ({ ...p })), plugin_name: "Kestrane" });
    await page.waitForSelector(".main-view");
    await until(() => double.channels.has("errors"), "the subscriptions", 3000);
  } finally {
    await close();
  }
});

test("kestrane.get_active_preset never answered: a Host Error and the channels are still subscribed", async () => {
  const { double, page, close } = await openEditor(browser, {
    setup: (d) => d.unanswered.add("kestrane.get_active_preset"),
  });
  try {
    await page.waitForSelector(".main-view");
    await page.clock.runFor(LIMIT_MS);
    await until(() => double.channels.has("errors"), "the subscriptions", 3000);
    assert.ok(double.channels.has("params") && double.channels.has("events"));
    await page.waitForSelector(".toast-error");
    assert.equal(await errorToastText(page), "The plug-in did not answer kestrane.get_active_preset within 5 s.");
    assert.equal(await page.locator(".preset-name").textContent(), "Init");
  } finally {
    await close();
  }
});
