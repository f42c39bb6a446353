// The settings panel, the support-file dialog and the consent dialog against
// the double's device commands.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, settle, until } from "./harness.mjs";
import { OVERSAMPLING_METADATA } from "./pluginDouble.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** A double whose oversampling commands keep a state like the plug-in's. */
function withOversampling(double, state = { mode: "off", custom_factor: 3, effective_factor: 1, filter_order: 8, adaa_enabled: true }) {
  const reply = () => ({ state: { ...state }, metadata: OVERSAMPLING_METADATA });
  double.deviceCommands.set("kestrane.get_oversampling", reply);
  double.deviceCommands.set("kestrane.set_oversampling", (command) => {
    if (command.mode === "quality" && double.refuseQuality) throw "Unknown IIR filter order: 9";
    Object.assign(state, { mode: command.mode, custom_factor: command.custom_factor, filter_order: command.filter_order, adaa_enabled: command.adaa_enabled });
    return reply();
  });
}

const sentCommands = (double, type) => double.calls.filter((c) => c.cmd === "execute_device_command" && c.inner.request.command.type === type).map((c) => c.inner.request.command);

async function openSettings(page) {
  await page.getByRole("button", { name: "Settings" }).click();
  await page.waitForSelector(".settings-panel");
}

test("settings rows: the modes without custom, factor 3 sent as 8, ADAA keeps the chosen mode, a refused change", async () => {
  const { double, page, close } = await openReadyEditor(browser, { setup: (d) => withOversampling(d) });
  try {
    await openSettings(page);
    const select = page.getByRole("combobox", { name: "Oversampling" });
    assert.deepEqual(await select.locator("option").allTextContents(), ["OFF (1x)", "BALANCED (4x)", "QUALITY (16x)"]);
    assert.equal(await select.inputValue(), "off");
    assert.equal(await page.getByRole("checkbox", { name: "ADAA" }).isChecked(), true);

    await select.selectOption("balanced");
    await page.getByRole("checkbox", { name: "ADAA" }).uncheck();
    await until(() => sentCommands(double, "kestrane.set_oversampling").length === 2, "two changes");
    await settle(page);
    assert.deepEqual(sentCommands(double, "kestrane.set_oversampling"), [
      { type: "kestrane.set_oversampling", mode: "balanced", custom_factor: 8, filter_order: 8, adaa_enabled: true },
      { type: "kestrane.set_oversampling", mode: "balanced", custom_factor: 8, filter_order: 8, adaa_enabled: false },
    ]);

    double.refuseQuality = true;
    await select.selectOption("quality");
    await until(async () => (await page.locator(".settings-error").count()) === 1, "the error line");
    assert.equal(await page.locator(".settings-error").textContent(), "Oversampling setting was not applied: Unknown IIR filter order: 9");
    await until(async () => (await select.inputValue()) === "balanced", "the plug-in's actual mode");

    // A press that ends on the panel does not close it; one on the backdrop does.
    await page.mouse.click(20, 400);
    await until(async () => (await page.locator(".settings-panel").count()) === 0, "the panel closed");
  } finally {
    await close();
  }
});

test("two quick clicks on Generate send one support-file request; a failure keeps the dialog open", async () => {
  let release;
  const { double, page, close } = await openReadyEditor(browser, {
    setup: (d) => {
      withOversampling(d);
      d.deviceCommands.set("kestrane.generate_support_file", () => {
        if (d.failSupport) throw "Failed to open Kestrane support file folder";
        return null;
      });
      d.beforeCommand = async (cmd, inner) => {
        if (inner?.request?.command?.type === "kestrane.generate_support_file") await new Promise((r) => (release = r));
      };
    },
  });
  try {
    await openSettings(page);
    await page.locator(".settings-panel .small-button").click();
    const dialog = page.getByRole("dialog", { name: "Generate Support File" });
    await dialog.waitFor();
    const generate = dialog.getByRole("button", { name: "Generate" });
    // Both clicks land before the page re-renders the disabled buttons.
    await generate.evaluate((button) => {
      button.click();
      button.click();
    });
    await settle(page);
    assert.equal(sentCommands(double, "kestrane.generate_support_file").length, 1);
    assert.equal(await dialog.getByRole("button", { name: "Generating" }).isDisabled(), true);
    release();
    await until(async () => (await dialog.count()) === 0, "the dialog closed");

    double.failSupport = true;
    await page.locator(".settings-panel .small-button").click();
    await dialog.getByRole("button", { name: "Generate" }).click();
    await until(() => release !== undefined, "the request");
    release();
    await page.waitForSelector(".toast-error");
    assert.match(await page.locator(".toast-error").textContent(), /Failed to open Kestrane support file folder/);
    assert.equal(await dialog.count(), 1);
  } finally {
    await close();
  }
});

test("the consent dialog opens for an unanswered consent and answers through the command", async () => {
  const { double, page, close } = await openReadyEditor(browser, {
    setup: (d) => {
      withOversampling(d);
      d.deviceCommands.set("kestrane.get_diagnostic_settings", () => ({ crash_reporting_consent: null }));
      d.deviceCommands.set("kestrane.set_diagnostic_settings", (c) => ({ crash_reporting_consent: c.crash_reporting_consent ? true : null }));
    },
  });
  try {
    const dialog = page.getByRole("dialog", { name: "Help us improve quality." });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Allow" }).click();
    await until(async () => (await dialog.count()) === 0, "the dialog closed");
    await until(() => sentCommands(double, "kestrane.set_diagnostic_settings").length === 1, "the answer");
    assert.equal(sentCommands(double, "kestrane.set_diagnostic_settings")[0].crash_reporting_consent, true);
    await openSettings(page);
    const checkbox = page.getByRole("checkbox", { name: "Anonymous Diagnostic Data" });
    assert.equal(await checkbox.isChecked(), true);
    // A reply of null unticks the box and does not reopen the dialog.
    await checkbox.uncheck();
    await until(() => sentCommands(double, "kestrane.set_diagnostic_settings").length === 2, "the change");
    await settle(page);
    assert.equal(await checkbox.isChecked(), false);
    assert.equal(await dialog.count(), 0);
  } finally {
    await close();
  }
});
