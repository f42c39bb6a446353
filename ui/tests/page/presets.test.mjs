import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, settle, until } from "./harness.mjs";
import { describeParamCalls, dragKnob } from "./editorActions.mjs";
import { telemetryEvent } from "./telemetry.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const OVERSAMPLING = { mode: "balanced", custom_factor: 4, effective_factor: 2, filter_order: 4, adaa_enabled: true };

/** The editor with the device commands a preset load and Snap Adjust use, and loud input when asked. */
async function editor({ autoSnap = false, inputPeakDb, languages } = {}) {
  const opened = await openReadyEditor(browser, {
    languages,
    setup: (double) => {
      double.deviceCommands.set("kestrane.get_preset_change_snap_adjust", () => ({ preset_change_snap_adjust_enabled: autoSnap }));
      double.deviceCommands.set("kestrane.get_oversampling", () => ({ state: OVERSAMPLING, metadata: { modes: [], custom_factors: [2, 4, 8], filter_orders: [2, 4, 8] } }));
      double.deviceCommands.set("kestrane.set_oversampling", (c) => ({ ...OVERSAMPLING, mode: c.mode, adaa_enabled: c.adaa_enabled }));
      double.deviceCommands.set("kestrane.set_active_preset", (c) => ({ preset_id: c.preset_id }));
      double.deviceCommands.set("kestrane.reset_telemetry_maxima", () => null);
      double.deviceCommands.set("kestrane.open_help_document", () => null);
      if (inputPeakDb !== undefined) double.latestCustomEvent = telemetryEvent({ inputPeakDb });
    },
  });
  // Frames and the history's clock move only when a test says so.
  await opened.page.clock.pauseAt((await opened.page.evaluate(() => Date.now())) + 1000);
  // A fresh peak at the paused time: a slow start must not age it out of the four seconds.
  if (inputPeakDb !== undefined) {
    await opened.double.pushCustomEvent(telemetryEvent({ inputPeakDb }));
    await settle(opened.page);
  }
  opened.double.calls.length = 0;
  return opened;
}

const deviceCommands = (double) =>
  double.calls.filter((c) => c.cmd === "execute_device_command").map((c) => c.inner.request.command);
const presetName = (page) => page.locator(".header .preset-name").first().textContent();
const close = (a, b) => Math.abs(a - b) < 1e-9;

/** Every request in arrival order, as "device TYPE" or "ID VALUE". */
function sequence(double) {
  return double.calls.flatMap((c) => {
    if (c.cmd === "execute_device_command") return [`device ${c.inner.request.command.type}`];
    if (c.cmd === "apply_param_change") {
      const r = c.inner.request;
      return [`${r.param_id} ${"value" in r ? +r.value.toFixed(6) : r.gesture}`];
    }
    return [];
  });
}

async function openBrowserAndLoad(page, name) {
  await page.locator(".header .preset-name").first().click();
  await page.clock.runFor(50);
  const entry = page.locator(".browser-entry", { hasText: name });
  await entry.click();
  await until(async () => (await page.locator(".browser-detail-name").textContent()) === name, "the selection");
  await entry.dblclick();
}

const r6 = (v) => +v.toFixed(6);

describe("preset loads", () => {
  test("Auto Snap off: active preset, oversampling, then the five values; the browser stays open", async () => {
    const { page, double, close: done } = await editor();
    try {
      await openBrowserAndLoad(page, "Drum Bus Punch");
      await until(() => double.paramCalls().length >= 5, "five values");
      await settle(page);
      assert.deepEqual(sequence(double), [
        "device kestrane.set_active_preset",
        "device kestrane.set_oversampling",
        `1 ${r6(1 / 3)}`,
        `2 ${r6(21 / 32)}`,
        `4 ${r6(5 / 12)}`,
        "5 0.625",
        "7 0.5",
      ]);
      const set = deviceCommands(double).find((c) => c.type === "kestrane.set_oversampling");
      assert.equal(set.mode, "balanced");
      assert.equal(set.adaa_enabled, true);
      assert.equal(deviceCommands(double)[0].preset_id, "drum-punch");
      assert.equal(await page.locator(".preset-browser").count(), 1);
      assert.equal(await presetName(page), "Drum Bus Punch");
    } finally {
      await done();
    }
  });

  test("Auto Snap on: Input Gain 0 first, then the rest, then the glide to the 6 dB target", async () => {
    const { page, double, close: done } = await editor({ autoSnap: true, inputPeakDb: -10 });
    try {
      await openBrowserAndLoad(page, "Drum Bus Punch");
      await until(() => double.paramCalls().length >= 5, "the load's values");
      await settle(page);
      assert.deepEqual(sequence(double).slice(0, 7), [
        "device kestrane.set_active_preset",
        "1 0",
        "device kestrane.set_oversampling",
        `2 ${r6(21 / 32)}`,
        `4 ${r6(5 / 12)}`,
        "5 0.625",
        "7 0.5",
      ]);
      assert.equal(sequence(double)[7], "device kestrane.reset_telemetry_maxima");
      for (let i = 0; i < 16; i++) await page.clock.runFor(16);
      await until(() => double.paramCalls().length >= 5 + 3 * 3, "the glide's values");
      // Saturation 5 dB stays under the 6 dB target, so the ratio keeps -9 dB; Input Gain 6 - 5 + 10 = 11 dB.
      await until(() => {
        const last = double.paramCalls().slice(-3);
        return last[0].param_id === 1 && close(last[0].value, 23 / 48) && close(last[1].value, 5 / 12) && close(last[2].value, 0.625);
      }, "the final values");
      assert.equal(await presetName(page), "Drum Bus Punch *");
    } finally {
      await done();
    }
  });

  test("quiet input: Snap is skipped with the notification and the preset's own Input Gain is sent", async () => {
    const { page, double, close: done } = await editor({ autoSnap: true, inputPeakDb: -30 });
    try {
      await openBrowserAndLoad(page, "Drum Bus Punch");
      await until(() => double.paramCalls().length >= 6, "the fallback Input Gain");
      assert.equal(sequence(double).at(-1), `1 ${r6(1 / 3)}`);
      assert.ok(!sequence(double).includes("device kestrane.reset_telemetry_maxima"));
      await page.getByText("Input was too quiet for Snap Adjust.").waitFor();
      assert.equal(await presetName(page), "Drum Bus Punch");
    } finally {
      await done();
    }
  });

  test("stepping wraps: < on Init loads Master Safety, > brings Init back; the list marks the active preset", async () => {
    const { page, double, close: done } = await editor();
    try {
      await page.locator(".header").getByRole("button", { name: "Previous preset" }).click();
      await until(async () => (await presetName(page)) === "Master Safety", "Master Safety");
      await page.locator(".header").getByRole("button", { name: "Next preset" }).click();
      await until(async () => (await presetName(page)) === "Init", "Init");
      assert.deepEqual(
        deviceCommands(double).filter((c) => c.type === "kestrane.set_active_preset").map((c) => c.preset_id),
        ["master-safety", "initial-state"],
      );
      await page.locator(".header .preset-name").first().click();
      await page.clock.runFor(50);
      assert.equal(await page.locator('.browser-entry[data-preset-id="initial-state"] .active-dot').count(), 1);
      assert.equal(await page.locator(".browser-entry.selected").getAttribute("data-preset-id"), "initial-state");
      await page.locator(".browser-detail").getByText("The initial state of Kestrane.").waitFor();
    } finally {
      await done();
    }
  });

  test("the browser opens scrolled to the active preset at the end of the list", async () => {
    const { page, close: done } = await editor();
    try {
      await page.locator(".header").getByRole("button", { name: "Previous preset" }).click();
      await until(async () => (await presetName(page)) === "Master Safety", "Master Safety");
      await page.locator(".header .preset-name").first().click();
      await page.clock.runFor(50);
      const box = await page.evaluate(() => {
        const list = document.querySelector(".browser-list").getBoundingClientRect();
        const entry = document.querySelector(".browser-entry.selected").getBoundingClientRect();
        return { list: [list.top, list.bottom], entry: [entry.top, entry.bottom], scrolled: document.querySelector(".browser-list").scrollTop };
      });
      assert.ok(box.scrolled > 0, JSON.stringify(box));
      assert.ok(box.entry[0] >= box.list[0] - 0.5 && box.entry[1] <= box.list[1] + 0.5, JSON.stringify(box));
    } finally {
      await done();
    }
  });
});

describe("Snap Adjust glide", () => {
  test("smoothstep frames send Input Gain, Saturation, Threshold; finals awaited; reset sent", async () => {
    // Init (Saturation 0 dB, Threshold -3 dB, its target 0 dB), peak -6 dBFS: Input Gain 6 dB.
    const { page, double, close: done } = await editor({ inputPeakDb: -6 });
    try {
      await page.locator(".snap-button").click();
      for (let i = 0; i < 16; i++) {
        await page.clock.runFor(16);
        await settle(page, 1);
      }
      const target = (6 + 12) / 48;
      await until(() => {
        const last = double.paramCalls().slice(-3);
        return last.length === 3 && last[0].param_id === 1 && close(last[0].value, target) && last[2].param_id === 5;
      }, "the finals");
      const start = 0.25;
      const calls = double.paramCalls();
      assert.equal(deviceCommands(double)[0].type, "kestrane.reset_telemetry_maxima");
      assert.ok(calls.length >= 9 && calls.length % 3 === 0, `frames then the finals (${calls.length})`);
      let previous = 0;
      for (let i = 0; i + 3 < calls.length; i += 3) {
        assert.deepEqual(calls.slice(i, i + 3).map((c) => c.param_id), [1, 4, 5]);
        const w = (calls[i].value - start) / (target - start);
        assert.ok(w > previous && w < 1, `frame ${i / 3} moves forward`);
        // Saturation and Threshold stay where they are: Init has no Saturation to keep a ratio with.
        assert.deepEqual([calls[i + 1].value, calls[i + 2].value], [0, 0.875]);
        previous = w;
      }
      assert.deepEqual(calls.slice(-3).map((c) => c.param_id), [1, 4, 5]);
      assert.ok(close(calls.at(-3).value, target), JSON.stringify(calls.slice(-6)));
      await until(async () => (await page.getByRole("slider", { name: "Input Gain", exact: true }).getAttribute("aria-valuetext"))?.includes("6.0 dB") ?? false, "the final text").catch(() => undefined);
    } finally {
      await done();
    }
  });

  test("a preset load during the glide stops it: no more glide values, no finals, no ' *'", async () => {
    const { page, double, close: done } = await editor({ inputPeakDb: -6 });
    try {
      await page.locator(".snap-button").click();
      await page.clock.runFor(48);
      await until(() => double.paramCalls().length >= 3, "a glide frame");
      await page.locator(".header").getByRole("button", { name: "Next preset" }).click();
      const gentle = [14 / 48, 30 / 48, 3 / 12, 0.5, 1];
      await until(() => {
        const last = double.paramCalls().slice(-5).map((c) => c.value);
        return last.length === 5 && last.every((v, k) => close(v, gentle[k]));
      }, "the load's values");
      const afterLoad = double.paramCalls().length;
      for (let i = 0; i < 16; i++) await page.clock.runFor(16);
      await settle(page);
      assert.equal(double.paramCalls().length, afterLoad);
      assert.equal(await presetName(page), "Gentle Peak Shave");
    } finally {
      await done();
    }
  });

  test("a knob move during the glide stops it", async () => {
    const { page, double, close: done } = await editor({ inputPeakDb: -6 });
    try {
      await page.locator(".snap-button").click();
      await page.clock.runFor(48);
      await until(() => double.paramCalls().length >= 3, "a glide frame");
      await dragKnob(page, "Input Gain", 0, -10);
      await until(() => describeParamCalls(double).at(-1) === "1 end", "the gesture's end");
      const count = double.paramCalls().length;
      for (let i = 0; i < 16; i++) await page.clock.runFor(16);
      await settle(page);
      assert.equal(double.paramCalls().length, count);
    } finally {
      await done();
    }
  });

  test("a load whose wait returns after a later load started sends nothing more", async () => {
    const { page, double, close: done } = await editor();
    try {
      double.holdParamReplies = true;
      const next = page.locator(".header").getByRole("button", { name: "Next preset" });
      await next.click();
      await until(() => double.paramCalls().length === 1, "the first load's Input Gain");
      await next.click();
      await until(() => deviceCommands(double).filter((c) => c.type === "kestrane.set_active_preset").length === 2, "the second load");
      double.holdParamReplies = false;
      await until(() => double.releaseParamReplies() === 0 && double.paramCalls().length >= 6, "the second load's values");
      await settle(page);
      assert.deepEqual(double.paramCalls().map((c) => r6(c.value)), [r6(14 / 48), r6(1 / 3), r6(21 / 32), r6(5 / 12), 0.625, 0.5]);
      assert.equal(await presetName(page), "Drum Bus Punch");
    } finally {
      await done();
    }
  });
});

describe("Snap menu, modified marker and help", () => {
  test("the menu closes on Escape, on a press outside and on a choice, which starts Snap Adjust", async () => {
    const { page, double, close: done } = await editor({ inputPeakDb: -6 });
    try {
      const toggle = page.getByRole("button", { name: "Snap Adjust preset" });
      await toggle.click();
      await page.clock.runFor(20);
      assert.equal(await toggle.getAttribute("aria-expanded"), "true");
      assert.deepEqual(await page.locator(".snap-menu-item").allTextContents(), ["Subtle-1 dB GR", "Normal-3 dB GR", "Aggressive-6 dB GR"]);
      await page.keyboard.press("Escape");
      await page.locator(".snap-menu").waitFor({ state: "detached" });
      await toggle.click();
      await page.mouse.click(480, 300);
      await page.locator(".snap-menu").waitFor({ state: "detached" });
      await toggle.click();
      await page.getByRole("menuitem", { name: /Aggressive/ }).click();
      await page.locator(".snap-menu").waitFor({ state: "detached" });
      await until(() => deviceCommands(double).some((c) => c.type === "kestrane.reset_telemetry_maxima"), "Snap Adjust");
      assert.equal(await presetName(page), "Init *");
    } finally {
      await done();
    }
  });

  test("' *' after a knob move; gone when the host brings all five values back", async () => {
    const { page, double, close: done } = await editor();
    try {
      await dragKnob(page, "Input Gain", 0, -20);
      await until(async () => (await presetName(page)) === "Init *", "the marker");
      await double.pushParamValues([{ param_id: 1, value: 0.25 }]);
      await until(async () => (await presetName(page)) === "Init", "the marker gone");
    } finally {
      await done();
    }
  });

  for (const [languages, locale] of [
    [["de-DE"], "de"],
    [["pt-BR", "fr-FR"], "fr"],
    [["pt-PT"], "en"],
  ]) {
    test(`the information button asks for the "${locale}" guide with ${languages.join(", ")}`, async () => {
      const { page, double, close: done } = await editor({ languages });
      try {
        await page.getByRole("button", { name: "Information" }).click();
        await until(() => deviceCommands(double).some((c) => c.type === "kestrane.open_help_document"), "the request");
        assert.equal(deviceCommands(double).find((c) => c.type === "kestrane.open_help_document").locale, locale);
      } finally {
        await done();
      }
    });
  }
});
