// Screenshots of the main view for people to look at: English and Japanese at
// device pixel ratios 1 and 1.5, with the controls collapsed,
// expanded, and with an error toast.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openReadyEditor, settle, SCREENSHOT_DIR } from "./harness.mjs";
import { expandControls } from "./editorActions.mjs";


let browser;
before(async () => {
  browser = await launchBrowser();
  await mkdir(SCREENSHOT_DIR, { recursive: true });
});
after(async () => {
  await browser?.close();
});

for (const [language, languages] of [
  ["en", ["en-US"]],
  ["ja", ["ja-JP"]],
]) {
  for (const ratio of [1, 1.5]) {
    test(`main view, ${language}, ratio ${ratio}`, async () => {
      const { double, page, close } = await openReadyEditor(browser, { languages, deviceScaleFactor: ratio });
      try {
        await page.evaluate(() => document.fonts.ready);
        const name = `main-${language}-${ratio}x`;
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-collapsed.png`) });
        await expandControls(page);
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-expanded.png`) });
        await double.pushBackendError({
          type: "kelvra.backend_error.v1",
          message: "Host is misbehaving: CLAP main-thread API 'gui.set_parent' was called from a non-main thread",
          code: "clap.main_thread_violation",
        });
        await page.waitForSelector(".toast-error");
        await settle(page);
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-error.png`) });
        const size = await page.evaluate(() => [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]);
        assert.deepEqual(size, [960 * ratio, 440 * ratio]);
      } finally {
        await close();
      }
    });
  }
}
