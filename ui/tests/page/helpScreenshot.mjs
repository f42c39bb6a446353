// Makes the user guide's annotated screenshot from the built editor: the
// Controls panel expanded, music-like telemetry, and cyan circled numbers
// on the six areas the guide lists. Run: node tests/page/helpScreenshot.mjs [out.png]
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openReadyEditor, settle } from "./harness.mjs";
import { expandControls } from "./editorActions.mjs";
import { musicLevel, telemetryEvent } from "./telemetry.mjs";

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const HELP_SCREENSHOT = path.join(uiRoot, "public/help/assets/kestrane_controls.png");

const AREAS = [".input-column .knob", ".function-plot-slot", ".waveform-slot", ".reduction-meter-slot", ".controls-knob-column", ".controls-meter"];

export async function makeHelpScreenshot(browser, file = HELP_SCREENSHOT) {
  const editor = await openReadyEditor(browser, {
    viewport: { width: 960, height: 441 },
    deviceScaleFactor: 1.90625,
    setup: (double) => {
      // Club Kick Impact, unmodified.
      const values = { "Input Gain": 0.5, "Output Gain": 32 / 48, Saturation: 2 / 12, Threshold: 20 / 24, "Dry/Wet": 1 };
      for (const p of double.params) if (p.display_name in values) p.value = values[p.display_name];
      double.deviceCommands.set("kestrane.get_active_preset", () => ({ preset_id: "club-kick-impact" }));
    },
  });
  try {
    const { page, double } = editor;
    await expandControls(page);
    for (let first = 0; first < 480; first += 48) {
      await double.pushCustomEvent(telemetryEvent({ first, count: 48, levelAt: musicLevel, inputPeakDb: -2 }));
      await page.clock.runFor(100);
    }
    await settle(page);
    await page.evaluate((selectors) => {
      selectors.forEach((selector, k) => {
        const box = document.querySelector(selector)?.getBoundingClientRect();
        if (!box) throw new Error(`no element for ${selector}`);
        const mark = document.createElement("div");
        mark.textContent = "①②③④⑤⑥"[k];
        mark.style.cssText =
          "position:fixed;z-index:99;width:26px;height:26px;border-radius:50%;display:flex;align-items:center;justify-content:center;" +
          "background:rgb(21 21 24 / 0.85);border:2px solid #22d3ee;color:#22d3ee;font:700 15px Inter,sans-serif;box-shadow:0 0 8px rgb(34 211 238 / 0.6);" +
          (k === 4
            ? `left:${Math.round(box.left - 30)}px;top:${Math.round(box.top + box.height / 2 - 13)}px`
            : k === 5
              ? `left:${Math.round(box.left + box.width / 2 - 13)}px;top:${Math.round(box.top + 2)}px`
              : `left:${Math.round(box.left + 6)}px;top:${Math.round(box.top + 6)}px`);
        mark.textContent = String(k + 1);
        document.body.append(mark);
      });
    }, AREAS);
    await page.screenshot({ path: file });
  } finally {
    await editor.close();
  }
  return file;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const browser = await launchBrowser();
  try {
    console.log(await makeHelpScreenshot(browser, process.argv[2]));
  } finally {
    await browser.close();
  }
}
