// The preset browser's texts as a reader of each language sees them.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, until } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Opens the browser and gives the description shown for each preset name, and the Auto Snap help. */
async function browserTexts(languages, names) {
  const { page, close } = await openReadyEditor(browser, { languages });
  try {
    await page.locator(".header .preset-name").first().click();
    await page.clock.runFor(50);
    const descriptions = {};
    for (const name of names) {
      await page.locator(".browser-entry", { hasText: name }).click();
      await until(async () => (await page.locator(".browser-detail-name").textContent()) === name, name);
      descriptions[name] = await page.locator(".browser-description").innerText();
    }
    await page.locator(".browser-auto-snap .help-button").click();
    return { descriptions, autoSnapHelp: await page.locator(".browser-auto-snap .help-panel").innerText() };
  } finally {
    await close();
  }
}

const NBSP = "\u00a0";

test("Snare Snap's dry blend, Vocal Smoother's dashes and the Auto Snap help read as their languages write them", async () => {
  const cases = [
    {
      languages: ["de-DE"],
      shown: {
        "Snare Snap": ["ein Anteil trockenen Signals im Mix bewahren"],
        "Vocal Smoother": ["sanft ab – noch feiner als Pre-Comp Tamer – und bändigt"],
      },
      absent: ["trockener Mix", "—"],
    },
    {
      languages: ["fr-FR"],
      shown: { "Vocal Smoother": [`compresseur –${NBSP}plus délicat encore que Pre-Comp Tamer${NBSP}– pour`] },
      absent: ["—"],
    },
    {
      languages: ["es-ES"],
      shown: { "Vocal Smoother": ["compresor —aún más sutil que Pre-Comp Tamer—, domando"] },
      help: "y del nivel de reducción objetivo, Input Gain, Threshold y Saturation, y los ajusta",
      absent: ["objetivo Input Gain", "compresor—"],
    },
  ];
  for (const { languages, shown, help, absent } of cases) {
    const { descriptions, autoSnapHelp } = await browserTexts(languages, Object.keys(shown));
    for (const [name, parts] of Object.entries(shown)) {
      for (const part of parts) assert.ok(descriptions[name].includes(part), `${languages[0]} ${name}: ${descriptions[name]}`);
    }
    if (help !== undefined) assert.ok(autoSnapHelp.includes(help), `${languages[0]}: ${autoSnapHelp}`);
    const all = [...Object.values(descriptions), autoSnapHelp].join("\n");
    for (const wrong of absent) assert.ok(!all.includes(wrong), `${languages[0]} shows "${wrong}"`);
  }
});
