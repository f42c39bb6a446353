// The overlays' layers, the toasts' place among them, and what the keyboard
// can reach while a modal layer is open.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openReadyEditor, settle, SCREENSHOT_DIR, until } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
  await mkdir(SCREENSHOT_DIR, { recursive: true });
});
after(async () => {
  await browser?.close();
});

const QUIET = "Input was too quiet for Snap Adjust.";
const backendError = (double, message) => double.pushBackendError({ type: "kelvra.backend_error.v1", message, code: "INTERNAL" });
const screenshot = (page, name) => page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`) });

/** True when a pointer at the element's centre lands on it (nothing covers it). */
const onTop = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
  });

async function pauseClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

/** Clicks where the user would: at the element's centre, whatever lies on top. */
async function clickAtCentre(page, locator) {
  const box = await locator.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await settle(page);
}

describe("toasts among the overlays", () => {
  test("above the presets browser, the settings panel and the support-file dialog", async () => {
    const { double, page, close } = await openReadyEditor(browser, {
      setup: (d) =>
        d.deviceCommands.set("kestrane.generate_support_file", () => {
          throw "Code: INTERNAL\nMessage: Failed to open Kestrane support file folder\nBacktrace:\n";
        }),
    });
    try {
      await pauseClock(page);
      const errorToast = page.locator(".toast-error");
      const dismissError = page.getByRole("button", { name: "Dismiss error" });

      // Browser: a load with Auto Snap and no input brings the notification.
      await page.locator(".header .preset-name").click();
      await page.waitForSelector(".preset-browser");
      await page.locator(".browser-load").click();
      await until(async () => (await page.locator(".toast-notification .toast-text").count()) === 1, "the notification");
      await backendError(double, "Device is busy: the editor's command is still running");
      await errorToast.waitFor();
      await settle(page);
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, "toasts-over-browser");
      assert.ok(await onTop(page.getByRole("button", { name: "Dismiss notification" })), "the notification is above the browser");
      assert.ok(await onTop(dismissError), "the error is above the browser");
      await clickAtCentre(page, dismissError);
      assert.equal(await errorToast.count(), 0, "the error's close button takes the click");
      await page.getByRole("button", { name: "Close", exact: true }).click();

      // Settings: the toast is not under the dim backdrop.
      await page.getByRole("button", { name: "Settings" }).click();
      await page.waitForSelector(".settings-panel");
      await backendError(double, "Host is misbehaving: CLAP main-thread API 'gui.set_parent' was called from a non-main thread");
      await errorToast.waitFor();
      await settle(page);
      await screenshot(page, "toasts-over-settings");
      assert.ok(await onTop(dismissError), "the error is above the settings panel");
      await clickAtCentre(page, dismissError);
      assert.equal(await errorToast.count(), 0);
      assert.equal(await page.locator(".settings-panel").count(), 1, "the click did not reach the backdrop");

      // Support-file dialog: a failed Generate is seen and can be dismissed.
      await page.locator(".settings-panel .small-button").click();
      await page.locator(".support-dialog .primary").click();
      await errorToast.waitFor();
      await settle(page);
      await screenshot(page, "toasts-over-support-dialog");
      assert.match(await errorToast.textContent(), /Failed to open Kestrane support file folder/);
      assert.ok(await onTop(dismissError), "the error is above the support-file dialog");
      await clickAtCentre(page, dismissError);
      assert.equal(await errorToast.count(), 0);
      assert.equal(await page.locator(".support-dialog").count(), 1);
    } finally {
      await close();
    }
  });

  test("below the consent dialog, and out of the keyboard's reach", async () => {
    const { double, page, close } = await openReadyEditor(browser, {
      setup: (d) => d.deviceCommands.set("kestrane.get_diagnostic_settings", () => ({ crash_reporting_consent: null })),
    });
    try {
      await page.waitForSelector(".consent-dialog");
      await backendError(double, "Device is busy");
      await page.locator(".toast-error").waitFor();
      assert.equal(await onTop(page.locator(".toast-error")), false);
      assert.equal(await page.locator(".toasts").evaluate((el) => el.inert), true);
    } finally {
      await close();
    }
  });

  test("the error toast: 640 px at most, a long error scrolls in a bounded height, the notification stays clear above", async () => {
    const { double, page, close } = await openReadyEditor(browser);
    try {
      await pauseClock(page);
      const errorToast = page.locator(".toast-error");
      const dismissError = page.getByRole("button", { name: "Dismiss error" });
      await backendError(double, "word ".repeat(200).trim());
      await errorToast.waitFor();
      const wide = await errorToast.boundingBox();
      assert.ok(Math.abs(wide.width - 640) <= 1, `width ${wide.width}`);
      assert.ok(Math.abs(wide.x + wide.width / 2 - 480) <= 1, "centred");
      await dismissError.click();

      const backtrace = ["Code: INTERNAL", "Message: Device is busy", "Backtrace:", ...Array.from({ length: 40 }, (_, k) => `  ${k}: kestrane::frame_${k}`)];
      await backendError(double, backtrace.join("\n"));
      await errorToast.waitFor();
      await page.locator(".snap-button").click();
      await until(async () => (await page.locator(".toast-notification").count()) === 1, "the notification");
      const tall = await errorToast.boundingBox();
      assert.equal(Math.round(tall.y + tall.height), 440 - 16, "16 px from the bottom");
      assert.ok(tall.height <= 160, `height ${tall.height}`);
      const text = page.locator(".toast-error .toast-text");
      assert.ok(await text.evaluate((el) => el.scrollHeight > el.clientHeight + 100), "the text scrolls");
      await text.evaluate((el) => (el.scrollTop = el.scrollHeight));
      assert.ok(await text.evaluate((el) => el.scrollTop > 0));
      const note = await page.locator(".toast-notification").boundingBox();
      assert.ok(note.y + note.height <= tall.y - 8, "the notification sits above the error");
      await screenshot(page, "toasts-long-error");

      await dismissError.click();
      await backendError(double, "Device is busy");
      await errorToast.waitFor();
      await settle(page);
      const shortNote = await page.locator(".toast-notification").boundingBox();
      assert.equal(Math.round(440 - (shortNote.y + shortNote.height)), 80, "80 px from the bottom over a one-line error");
      await dismissError.click();
      await settle(page);
      const alone = await page.locator(".toast-notification").boundingBox();
      assert.equal(Math.round(440 - (alone.y + alone.height)), 16);
    } finally {
      await close();
    }
  });
});

describe("the keyboard and modal layers", () => {
  /** Presses Tab (or Shift+Tab) n times and gives where the focus was after each. */
  async function tabStops(page, n, key = "Tab") {
    const stops = [];
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      stops.push(
        await page.evaluate(() => {
          const el = document.activeElement;
          const layer = el?.closest(".consent-dialog, .preset-browser, .settings-panel, .support-dialog, .toasts");
          return `${layer ? layer.classList[0] : "outside"}: ${el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? el?.tagName}`;
        }),
      );
    }
    return stops;
  }
  const outside = (stops) => stops.filter((s) => s.startsWith("outside"));

  test("the consent dialog keeps the focus; nothing behind it is reached", async () => {
    const { double, page, close } = await openReadyEditor(browser, {
      setup: (d) => d.deviceCommands.set("kestrane.get_diagnostic_settings", () => ({ crash_reporting_consent: null })),
    });
    try {
      await page.waitForSelector(".consent-dialog");
      const stops = await tabStops(page, 5);
      assert.deepEqual(outside(stops), [], stops.join(", "));
      assert.deepEqual(stops.slice(0, 3), ["consent-dialog: Don't Send", "consent-dialog: Allow", "consent-dialog: Don't Send"]);
      assert.deepEqual(await tabStops(page, 2, "Shift+Tab"), ["consent-dialog: Allow", "consent-dialog: Don't Send"]);
      assert.deepEqual(
        await page.evaluate(() => [".header", ".body", ".resize-grip"].map((s) => document.querySelector(s).inert)),
        [true, true, true],
      );
      assert.equal(double.paramCalls().length, 0);
      assert.ok(!double.deviceCalls().includes("kestrane.set_active_preset"));
    } finally {
      await close();
    }
  });

  test("the presets browser, the settings panel and the support-file dialog keep the focus", async () => {
    const { double, page, close } = await openReadyEditor(browser, {
      setup: (d) => d.deviceCommands.set("kestrane.set_preset_change_snap_adjust_settings", () => null),
    });
    try {
      await page.locator(".header .preset-name").click();
      await page.waitForSelector(".preset-browser");
      const inBrowser = await tabStops(page, 12);
      assert.deepEqual(outside(inBrowser), [], inBrowser.join(", "));
      assert.ok(inBrowser[0].startsWith("preset-browser"), "the first Tab enters the browser");
      // The rule that hands the keyboard back to the host still holds.
      double.calls.length = 0;
      await page.getByRole("button", { name: "Toggle Auto Snap" }).click();
      await page.clock.runFor(10);
      await until(() => double.calls.some((c) => c.cmd === "focus_host_window"), "focus_host_window");
      await page.getByRole("button", { name: "Close", exact: true }).click();

      await page.getByRole("button", { name: "Settings" }).click();
      await page.waitForSelector(".settings-panel");
      const inSettings = await tabStops(page, 10);
      assert.deepEqual(outside(inSettings), [], inSettings.join(", "));

      await page.locator(".settings-panel .small-button").click();
      await page.waitForSelector(".support-dialog");
      const inSupport = await tabStops(page, 4);
      assert.deepEqual(inSupport, ["support-dialog: Cancel", "support-dialog: Generate", "support-dialog: Cancel", "support-dialog: Generate"]);
    } finally {
      await close();
    }
  });

  test("buttons and value texts show a focus ring that can be seen", async () => {
    const { page, close } = await openReadyEditor(browser);
    try {
      const ring = () =>
        page.evaluate(() => {
          const s = getComputedStyle(document.activeElement);
          return { element: document.activeElement.className, style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor };
        });
      const seen = [];
      for (let i = 0; i < 20 && !seen.some((r) => r.element.includes("value-text")); i++) {
        await page.keyboard.press("Tab");
        seen.push(await ring());
      }
      assert.ok(seen.some((r) => r.element.includes("value-text")), "Tab reaches a value text");
      for (const r of seen) {
        assert.equal(r.style, "solid", JSON.stringify(r));
        assert.ok(r.width >= 2, JSON.stringify(r));
        assert.equal(r.color, "rgb(112, 255, 221)", JSON.stringify(r));
      }
    } finally {
      await close();
    }
  });
});
