// Screenshots with live telemetry for people to look at: the plot, waveform
// and meters moving, the settings panel and the two dialogs, at ratios 1 and 1.5.
import { after, before, test } from "node:test";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openReadyEditor, settle, SCREENSHOT_DIR } from "./harness.mjs";
import { OVERSAMPLING_METADATA } from "./pluginDouble.mjs";
import { expandControls } from "./editorActions.mjs";
import { levels, musicLevel, telemetryEvent } from "./telemetry.mjs";


let browser;
before(async () => {
  browser = await launchBrowser();
  await mkdir(SCREENSHOT_DIR, { recursive: true });
});
after(async () => {
  await browser?.close();
});

for (const ratio of [1, 1.5]) {
  test(`live displays and settings, ratio ${ratio}`, async () => {
    const { double, page, close } = await openReadyEditor(browser, {
      deviceScaleFactor: ratio,
      setup: (d) => {
        d.deviceCommands.set("kestrane.get_oversampling", () => ({ state: OVERSAMPLING_METADATA.default_state, metadata: OVERSAMPLING_METADATA }));
        d.deviceCommands.set("kestrane.get_diagnostic_settings", () => ({ crash_reporting_consent: null }));
        d.deviceCommands.set("kestrane.set_diagnostic_settings", (c) => ({ crash_reporting_consent: c.crash_reporting_consent }));
        d.params.find((p) => p.param_id === 4).value = 0.25; // Saturation 3 dB
        d.params.find((p) => p.param_id === 5).value = 0.625; // Threshold -9 dB
      },
    });
    try {
      const name = (what) => path.join(SCREENSHOT_DIR, `displays-${ratio}x-${what}.png`);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: name("consent") });
      await page.getByRole("button", { name: "Don't Send" }).click();
      await expandControls(page);
      // Ten seconds of a loud signal, 100 ms per event, the last one loud.
      for (let e = 0; e < 100; e++) {
        const last = e === 99;
        await double.pushCustomEvent(
          telemetryEvent({
            first: e * 12,
            levelAt: last ? () => 1.5 : musicLevel,
            inputPeakDb: last ? 1.5 : -2,
            output: levels(last ? -0.4 : -3, { maxPeakDb: 0.4, over: e === 40 }),
            curve: { saturation_db: 3, threshold_db: -9 },
          }),
        );
        await page.clock.runFor(100);
      }
      await settle(page);
      await page.screenshot({ path: name("live") });
      await page.getByRole("button", { name: "Settings" }).click();
      await page.locator(".help-button").first().click();
      await settle(page);
      await page.screenshot({ path: name("settings") });
      await page.locator(".help-button").first().click();
      await page.locator(".settings-panel .small-button").click();
      await settle(page);
      await page.screenshot({ path: name("support-file") });
    } finally {
      await close();
    }
  });
}
