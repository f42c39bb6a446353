// What a keyboard and a screen reader meet: where the focus goes when a
// modal layer opens and closes, and the names Chromium's accessibility tree
// gives the controls and displays.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, settle } from "./harness.mjs";
import { expandControls } from "./editorActions.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** The focused element: its layer (or "page") and its class or name. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (el === null || el === document.body) return "body";
    const layer = el.closest(".consent-dialog, .preset-browser, .settings-panel, .support-dialog");
    const what = el.getAttribute("aria-label") ?? el.textContent.trim();
    return `${layer ? layer.classList[0] : "page"}: ${el === layer ? "the layer" : what}`;
  });

/** Focuses an element without a pointer and presses Enter on it, as a keyboard user does. */
async function pressEnterOn(locator) {
  await locator.focus();
  await locator.page().keyboard.press("Enter");
  await settle(locator.page());
}

/** The nodes of Chromium's accessibility tree that reach a screen reader, as 'role "name"'. */
async function accessibleNodes(context, page) {
  const cdp = await context.newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return nodes.filter((n) => !n.ignored).map((n) => `${n.role?.value} "${n.name?.value ?? ""}"`);
  } finally {
    await cdp.detach();
  }
}

describe("focus and modal layers", () => {
  test("the presets browser and the settings take the keyboard when opened and give it back when closed", async () => {
    const { page, close } = await openReadyEditor(browser, {
      setup: (d) => d.deviceCommands.set("kestrane.generate_support_file", () => null),
    });
    try {
      const header = page.locator(".header").first();
      await pressEnterOn(header.locator(".preset-name"));
      await page.waitForSelector(".preset-browser");
      assert.equal(await focused(page), "preset-browser: the layer");
      await page.keyboard.press("Tab");
      assert.match(await focused(page), /^preset-browser: /, "Tab goes on inside the browser");
      await pressEnterOn(page.locator(".browser-close"));
      assert.equal(await page.locator(".preset-browser").count(), 0);
      assert.equal(await focused(page), `page: ${await header.locator(".preset-name").textContent()}`, "back on the preset name");

      await pressEnterOn(page.getByRole("button", { name: "Settings" }));
      assert.equal(await focused(page), "settings-panel: the layer");
      // The support-file dialog above it does the same, back to Generate.
      await pressEnterOn(page.locator(".settings-panel .small-button"));
      assert.equal(await focused(page), "support-dialog: the layer");
      await pressEnterOn(page.getByRole("button", { name: "Cancel" }));
      assert.equal(await focused(page), "settings-panel: Generate");
      await pressEnterOn(page.locator(".settings-close"));
      assert.equal(await page.locator(".settings-panel").count(), 0);
      assert.equal(await focused(page), "page: Settings", "back on the gear button");

      // Opened and closed with the pointer the same holds.
      await page.getByRole("button", { name: "Settings" }).click();
      await settle(page);
      assert.equal(await focused(page), "settings-panel: the layer");
      await page.locator(".settings-close").click();
      await settle(page);
      assert.equal(await focused(page), "page: Settings");
    } finally {
      await close();
    }
  });

  test("the consent dialog takes the keyboard when it opens", async () => {
    const { page, close } = await openReadyEditor(browser, {
      setup: (d) => d.deviceCommands.set("kestrane.get_diagnostic_settings", () => ({ crash_reporting_consent: null })),
    });
    try {
      await page.waitForSelector(".consent-dialog");
      assert.equal(await focused(page), "consent-dialog: the layer");
    } finally {
      await close();
    }
  });
});

describe("accessible names", () => {
  test("value texts carry their parameter's name, the editor its knob's; canvases and GR wells are named images", async () => {
    const { context, page, close } = await openReadyEditor(browser);
    try {
      await expandControls(page);
      const nodes = await accessibleNodes(context, page);
      for (const node of [
        'button "Input Gain, 0.0 dB"',
        'button "Threshold, -3.0 dB"',
        'button "Saturation, 0.0 dB"',
        'button "Dry/Wet, 100 %"',
        'button "Output Gain, 0.0 dB"',
        'image "Function plot"',
        'image "Waveform"',
        'image "L reduction"',
        'image "R reduction"',
        'group "Reduction Meter"',
      ]) {
        assert.ok(nodes.includes(node), `${node} in ${nodes.join(", ")}`);
      }
      assert.deepEqual(
        nodes.filter((n) => /^button "[-\d.]+ (dB|%)"$/.test(n)),
        [],
        "no value text is announced by its value alone",
      );

      await page.locator(".knob-large .value-text").click();
      assert.ok((await accessibleNodes(context, page)).includes('textbox "Input Gain"'), "the editor is named after its knob");
    } finally {
      await close();
    }
  });
});
