// A plug-in that never answers one call, or answers late (a host busy loading
// a project): the page gives each call it waits on a few seconds, then says
// what did not happen and goes on. A late answer to an opening read still sets
// the page right unless the user has changed that setting meanwhile, and a
// support-file build past its limit still blocks a second one.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launchBrowser, openEditor, openReadyEditor, SCREENSHOT_DIR, settle, until } from "./harness.mjs";
import { OVERSAMPLING_METADATA } from "./pluginDouble.mjs";
import { commitText, expandControls, knobText } from "./editorActions.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const LIMIT_MS = 5000;
const LATE_MS = 6000;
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
    assert.equal(await errorToastText(page), "Input Gain change not confirmed by the plug-in");
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, "toast-timeout.png") });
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
    assert.equal(await page.locator(".shell-error").textContent(), "Parameters not received from the plug-in in time");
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
    assert.equal(await errorToastText(page), "Active preset not received from the plug-in in time");
    assert.equal(await page.locator(".preset-name").textContent(), "Init");
  } finally {
    await close();
  }
});

const errorToastTexts = async (page) => {
  const shown = [];
  // Only the first error shows; dismissing it shows the next.
  while ((await page.locator(".toast-error").count()) > 0) {
    shown.push(await page.locator(".toast-error .toast-text").textContent());
    await page.getByRole("button", { name: "Dismiss error" }).click();
    await settle(page, 1);
  }
  return shown;
};
const presetName = (page) => page.locator(".header .preset-name").first().textContent();
const autoSnap = (page) => page.locator(".main-view").getAttribute("data-auto-snap");
const deviceCount = (double, type) => double.deviceCalls().filter((t) => t === type).length;

/** A plug-in whose project uses Hard Slam with Auto Snap off and the quality mode without ADAA. */
function projectState(double) {
  const state = { mode: "quality", custom_factor: 8, effective_factor: 16, filter_order: 8, adaa_enabled: false };
  const reply = () => ({ state: { ...state }, metadata: OVERSAMPLING_METADATA });
  double.deviceCommands.set("kestrane.get_active_preset", () => ({ preset_id: "hard-slam" }));
  double.deviceCommands.set("kestrane.get_preset_change_snap_adjust", () => ({ preset_change_snap_adjust_enabled: false }));
  double.deviceCommands.set("kestrane.set_preset_change_snap_adjust_settings", () => null);
  double.deviceCommands.set("kestrane.set_active_preset", () => null);
  double.deviceCommands.set("kestrane.get_oversampling", reply);
  double.deviceCommands.set("kestrane.set_oversampling", (command) => {
    Object.assign(state, { mode: command.mode, adaa_enabled: command.adaa_enabled });
    return reply();
  });
}

/** Opens the editor, its clock standing still, against a plug-in that answers the given reads after 6 s. */
async function openSlowEditor(slow, setup = () => undefined) {
  const editor = await openEditor(browser, {
    clock: "paused",
    setup: (d) => {
      projectState(d);
      for (const type of slow) d.slowCalls.set(type, LATE_MS);
      setup(d);
    },
  });
  await editor.page.waitForSelector(".main-view");
  // The view's effects (and with them the opening reads) wait for a frame.
  await editor.page.clock.runFor(50);
  await until(() => ["kestrane.get_active_preset", "kestrane.get_oversampling"].every((t) => deviceCount(editor.double, t) === 1), "the opening reads", 3000);
  return editor;
}

test("opening reads answered after 6 s: the late answers show the project's preset, Auto Snap and oversampling", async () => {
  const { double, page, close } = await openSlowEditor([
    "kestrane.get_active_preset",
    "kestrane.get_preset_change_snap_adjust",
    "kestrane.get_oversampling",
  ]);
  try {
    await page.clock.runFor(LIMIT_MS);
    await page.waitForSelector(".toast-error");
    assert.equal(await presetName(page), "Init");
    // The snap read leaves once the preset read has given up.
    await until(() => deviceCount(double, "kestrane.get_preset_change_snap_adjust") === 1, "the Auto Snap read", 3000);
    await page.clock.runFor(LATE_MS - LIMIT_MS);
    await until(async () => (await presetName(page)).startsWith("Hard Slam"), "the late active preset", 5000);
    assert.equal(await autoSnap(page), "on", "the Auto Snap read is still within its limit");
    await page.clock.runFor(LIMIT_MS);
    await settle(page);
    await page.clock.runFor(LATE_MS - LIMIT_MS);
    await until(async () => (await autoSnap(page)) === "off", "the late Auto Snap setting", 5000);

    // Each time-out said what the user sees, not the call's name.
    assert.deepEqual((await errorToastTexts(page)).sort(), [
      "Active preset not received from the plug-in in time",
      "Auto Snap setting not received from the plug-in in time",
      "Oversampling state not received from the plug-in in time",
    ]);

    await page.getByRole("button", { name: "Settings" }).click();
    await page.waitForSelector(".settings-panel");
    assert.equal(await page.getByRole("combobox", { name: "Oversampling" }).inputValue(), "quality");
    assert.equal(await page.locator(".settings-error").count(), 0);
    assert.equal(deviceCount(double, "kestrane.get_oversampling"), 1, "a known state is not read again");
    await page.getByRole("button", { name: "Close" }).click();

    // ">" goes on from the project's preset, without Auto Snap's Input Gain 0,
    // and sets the next preset's oversampling mode.
    double.calls.length = 0;
    await page.locator(".header").getByRole("button", { name: "Next preset" }).click();
    await until(() => double.paramCalls().length === 5, "the preset's five values", 5000);
    assert.match(await presetName(page), /^Master Safety/);
    assert.deepEqual(double.paramCalls()[0], { param_id: 1, value: 0.25 });
    const set = double.calls.find((c) => c.cmd === "execute_device_command" && c.inner.request.command.type === "kestrane.set_oversampling");
    assert.equal(set?.inner.request.command.mode, "off");
  } finally {
    await close();
  }
});

test("the user's own choice wins over a late answer; the settings panel reads an unknown oversampling state again", async () => {
  let presetAnswered = false;
  let snapAnswered = false;
  const { double, page, close } = await openSlowEditor(["kestrane.get_active_preset", "kestrane.get_preset_change_snap_adjust"], (d) => {
    d.unanswered.add("kestrane.get_oversampling");
    d.deviceCommands.set("kestrane.get_active_preset", () => {
      presetAnswered = true;
      return { preset_id: "hard-slam" };
    });
    d.deviceCommands.set("kestrane.get_preset_change_snap_adjust", () => {
      snapAnswered = true;
      return { preset_change_snap_adjust_enabled: true };
    });
  });
  try {
    await page.clock.runFor(LIMIT_MS);
    await until(() => deviceCount(double, "kestrane.get_preset_change_snap_adjust") === 1, "the Auto Snap read", 3000);
    // Before the late answers: the user loads the next preset and turns Auto Snap off.
    await page.locator(".header").getByRole("button", { name: "Next preset" }).click();
    await settle(page);
    assert.match(await presetName(page), /^Gentle Peak Shave/);
    double.unanswered.delete("kestrane.get_oversampling");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.waitForSelector(".settings-panel");
    await page.getByRole("checkbox", { name: "Auto Snap on Preset Change" }).click();
    assert.equal(await autoSnap(page), "off");

    // Opening the panel asked for the oversampling state again.
    await until(() => deviceCount(double, "kestrane.get_oversampling") === 2, "the second read", 3000);
    const select = page.getByRole("combobox", { name: "Oversampling" });
    await until(async () => (await select.inputValue()) === "quality", "the state", 3000);
    assert.equal(await page.locator(".settings-error").count(), 0);

    await page.clock.runFor(LATE_MS);
    await until(() => presetAnswered && snapAnswered, "the late answers", 5000);
    await settle(page);
    assert.match(await presetName(page), /^Gentle Peak Shave/);
    assert.equal(await autoSnap(page), "off");
    assert.equal(await page.getByRole("checkbox", { name: "Auto Snap on Preset Change" }).isChecked(), false);
  } finally {
    await close();
  }
});

test("a meter reset never answered shows no Host Error: its failure changes nothing the user sees", async () => {
  const { double, page, close } = await openReadyEditor(browser, {
    setup: (d) => d.unanswered.add("kestrane.reset_telemetry_maxima"),
  });
  try {
    await expandControls(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.getByLabel("L clip").click();
    await settle(page);
    assert.equal(deviceCount(double, "kestrane.reset_telemetry_maxima"), 1);
    await page.clock.runFor(LIMIT_MS);
    await settle(page);
    assert.equal(await page.locator(".toast-error").count(), 0);
  } finally {
    await close();
  }
});

test("a support file past its time limit: Generate stays disabled until the plug-in answers", async () => {
  let release;
  const { double, page, close } = await openReadyEditor(browser, {
    setup: (d) => {
      projectState(d);
      d.deviceCommands.set("kestrane.generate_support_file", () => null);
      d.beforeCommand = async (cmd, inner) => {
        if (inner?.request?.command?.type === "kestrane.generate_support_file") await new Promise((r) => (release = r));
      };
    },
  });
  try {
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.getByRole("button", { name: "Settings" }).click();
    const openDialog = async () => {
      await page.locator(".settings-panel .small-button").click();
      await dialog.waitFor();
    };
    const dialog = page.getByRole("dialog", { name: "Generate Support File" });
    await openDialog();
    await dialog.getByRole("button", { name: "Generate" }).click();
    await until(() => release !== undefined, "the request", 3000);

    await page.clock.runFor(60000);
    await page.waitForSelector(".toast-error");
    assert.equal(await page.locator(".toast-error .toast-text").textContent(), "Support file not confirmed by the plug-in");
    const generating = dialog.getByRole("button", { name: "Generating" });
    assert.equal(await generating.isDisabled(), true, "the first build may still run");
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, "toast-support-file-timeout.png") });
    // Cancel leaves the dialog; opened again, it still waits.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await openDialog();
    assert.equal(await generating.isDisabled(), true);
    await generating.evaluate((button) => button.click());
    await settle(page);
    assert.equal(deviceCount(double, "kestrane.generate_support_file"), 1);

    release();
    await until(async () => (await dialog.count()) === 0, "the dialog closed on the late answer", 3000);
    await openDialog();
    assert.equal(await dialog.getByRole("button", { name: "Generate" }).isDisabled(), false);
  } finally {
    await close();
  }
});
