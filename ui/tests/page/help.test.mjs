// The user guide: six static pages that need no script and no network, their
// screenshot, and a look at each page and at the preset browser in every
// language (written to the screenshot folder for people to check).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile, stat } from "node:fs/promises";
import path from "node:path";
import { DIST, launchBrowser, openReadyEditor, SCREENSHOT_DIR } from "./harness.mjs";
import { expandControls } from "./editorActions.mjs";

const HELP = path.join(DIST, "help");
const TITLES = {
  en: "Kestrane User Guide",
  ja: "Kestrane 操作ガイド",
  de: "Kestrane Benutzerhandbuch",
  fr: "Guide d'utilisation Kestrane",
  es: "Guía de usuario de Kestrane",
  "zh-Hans": "Kestrane 使用指南",
};
const BROWSER_LANGUAGES = { en: "en-US", ja: "ja-JP", de: "de-DE", fr: "fr-FR", es: "es-ES", "zh-Hans": "zh-CN" };

let browser;
before(async () => {
  browser = await launchBrowser();
  await mkdir(SCREENSHOT_DIR, { recursive: true });
});
after(async () => {
  await browser?.close();
});

describe("help pages", () => {
  test("six pages with their lang and title, no script, only files inside the help folder", async () => {
    for (const [language, title] of Object.entries(TITLES)) {
      const html = await readFile(path.join(HELP, `${language}.html`), "utf8");
      assert.match(html, new RegExp(`<html lang="${language}">`), language);
      assert.ok(html.includes(`<title>${title}</title>`), `${language} title`);
      assert.ok(html.includes(`<h1>${title}</h1>`), `${language} heading`);
      assert.doesNotMatch(html, /<script|https?:|\/\//i, language);
      assert.equal(html.match(/<details>/g)?.length, 6, `${language} FAQ entries`);
      assert.equal((html.match(/<details open/g) ?? []).length, 0, `${language} entries start closed`);
      for (const [, file] of html.matchAll(/(?:src|url)\(?="?([^")]+)"?/g)) await stat(path.join(HELP, file));
      assert.equal(html.includes("noto-sans-jp"), language === "ja", `${language} Japanese font`);
    }
    const png = await readFile(path.join(HELP, "assets/kestrane_controls.png"));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1830, 841]);
  });

  for (const language of Object.keys(TITLES)) {
    test(`${language} page opens offline and renders its fonts`, async () => {
      const context = await browser.newContext({ viewport: { width: 1000, height: 1400 } });
      const failed = [];
      await context.route(/^(?!file:).*/, (route) => {
        failed.push(route.request().url());
        return route.abort();
      });
      try {
        const page = await context.newPage();
        await page.goto(`file://${path.join(HELP, `${language}.html`)}`);
        await page.evaluate(() => document.fonts.ready);
        await page.locator("details").nth(1).locator("summary").click();
        assert.equal(await page.title(), TITLES[language]);
        assert.deepEqual(failed, []);
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `help-${language}.png`), fullPage: true });
      } finally {
        await context.close();
      }
    });
  }
});

for (const [language, tag] of Object.entries(BROWSER_LANGUAGES)) {
  test(`screenshots: main view, preset browser and settings, ${language}`, async () => {
    const { page, close } = await openReadyEditor(browser, {
      languages: [tag],
      deviceScaleFactor: 1.5,
      setup: (double) =>
        double.deviceCommands.set("kestrane.get_oversampling", () => ({
          state: { mode: "balanced", custom_factor: 4, effective_factor: 2, filter_order: 4, adaa_enabled: true },
          metadata: {
            modes: [
              { value: "off", label: "Off" },
              { value: "balanced", label: "Balanced" },
              { value: "quality", label: "Quality" },
            ],
            custom_factors: [2, 4, 8],
            filter_orders: [2, 4, 8],
          },
        })),
    });
    try {
      await expandControls(page);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, `presets-main-${language}.png`) });
      await page.locator(".header .preset-name").first().click();
      await page.clock.runFor(50);
      await page.locator(".browser-entry", { hasText: "Vocal Smoother" }).click();
      await page.locator(".browser-auto-snap .help-button").click();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, `presets-browser-${language}.png`) });
      await page.getByRole("button", { name: "Close", exact: true }).click();
      const gear = page.locator(".gear-button");
      if ((await gear.count()) > 0) {
        await gear.click();
        await page.clock.runFor(50);
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `settings-${language}.png`) });
      }
    } finally {
      await close();
    }
  });
}
