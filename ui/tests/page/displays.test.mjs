// The function plot, the waveform view and the meters, driven by telemetry
// from the double and Playwright's clock.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openReadyEditor, settle, until } from "./harness.mjs";
import { expandControls, knobText } from "./editorActions.mjs";
import { levels, telemetryEvent } from "./telemetry.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function editor(options = {}) {
  const opened = await openReadyEditor(browser, {
    ...options,
    setup: (double) => {
      double.deviceCommands.set("kestrane.reset_telemetry_maxima", () => null);
      options.setup?.(double);
    },
  });
  // Page time moves only when a test advances it.
  const now = await opened.page.evaluate(() => Date.now());
  await opened.page.clock.pauseAt(now + 2000);
  await opened.page.clock.runFor(50);
  return opened;
}

/** Lets frames run for `ms` of page time, then lets replies settle. */
async function advance(page, ms) {
  await page.clock.runFor(ms);
  await settle(page, 2);
}

/** The plot area of a canvas in CSS pixels, and dB → position for range index `zoom`. */
async function plotGeometry(page, selector, ranges = [[-24, 12], [-12, 6], [-6, 3], [-3, 1.5]], zoom = 0) {
  const box = await page.locator(selector).boundingBox();
  const [min, max] = ranges[zoom];
  const area = { left: box.x + 40, right: box.x + box.width - 18, top: box.y + 18, bottom: box.y + box.height - 34 };
  const c = (v) => Math.min(1, Math.max(0, (v - min) / (max - min)));
  return { box, x: (v) => area.left + (area.right - area.left) * c(v), y: (v) => area.bottom - (area.bottom - area.top) * c(v) };
}

/** The colour of one canvas pixel at page coordinates (CSS px). */
async function pixel(page, selector, px, py) {
  return page.evaluate(
    ([sel, x, y]) => {
      const canvas = document.querySelector(sel);
      const rect = canvas.getBoundingClientRect();
      const r = canvas.width / rect.width;
      return [...canvas.getContext("2d").getImageData(Math.round((x - rect.left) * r), Math.round((y - rect.top) * r), 1, 1).data];
    },
    [selector, px, py],
  );
}

const isDotColour = ([r, g, b]) => Math.abs(r - 0x2f) < 30 && Math.abs(g - 0xbe) < 30 && Math.abs(b - 0xc4) < 30;

async function dragOnPlot(page, from, to) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await page.mouse.move(to[0], to[1]);
  await page.mouse.up();
  await settle(page);
}

describe("function plot", () => {
  test("handle drags to (+6, +6) and to (-12, -3) set threshold and saturation inside gestures", async () => {
    const { double, page, close } = await editor();
    try {
      await expandControls(page);
      await advance(page, 50); // the canvas takes its new size on the next frame
      const g = await plotGeometry(page, ".function-plot canvas");
      double.calls.length = 0;
      await dragOnPlot(page, [g.x(-3), g.y(-3)], [g.x(6), g.y(6)]);
      await until(async () => (await knobText(page, "Threshold")) === "0.0 dB", "threshold 0 dB");
      assert.equal(await knobText(page, "Saturation"), "0.0 dB");
      const gestures = double.paramCalls().filter((r) => "gesture" in r).map((r) => `${r.param_id} ${r.gesture}`);
      assert.deepEqual(gestures, ["4 begin", "5 begin", "4 end", "5 end"]);

      await dragOnPlot(page, [g.x(0), g.y(0)], [g.x(-12), g.y(-3)]);
      await until(async () => (await knobText(page, "Threshold")) === "-12.0 dB", "threshold -12 dB");
      assert.equal(await knobText(page, "Saturation"), "9.0 dB");
    } finally {
      await close();
    }
  });

  test("zoom limits, the label column, and a handle outside the range is not grabbable", async () => {
    const { double, page, close } = await editor({
      setup: (d) => {
        d.params.find((p) => p.param_id === 5).value = 0.5; // -12 dB
        d.params.find((p) => p.param_id === 4).value = 0.75; // 9 dB
      },
    });
    try {
      await expandControls(page);
      await advance(page, 50);
      const zoomOut = page.getByRole("button", { name: "Zoom out" });
      const zoomIn = page.getByRole("button", { name: "Zoom in" });
      assert.equal(await zoomOut.isDisabled(), true);
      const labels = () => page.locator(".db-label").allTextContents();
      assert.deepEqual(await labels(), ["-24", "-12", "0", "+12"]);
      for (let i = 0; i < 3; i++) await zoomIn.click();
      assert.equal(await zoomIn.isDisabled(), true);
      assert.equal(await zoomOut.isDisabled(), false);
      assert.deepEqual(await labels(), ["-3", "-1.5", "0", "+1.5"]);
      // The label column's max sits at the waveform's top grid line.
      const column = await page.locator(".db-label-column").boundingBox();
      const top = await page.locator(".db-label").nth(3).boundingBox();
      assert.ok(Math.abs(top.y - column.y - 18) < 1.5, `max label top ${top.y - column.y}`);

      const g = await plotGeometry(page, ".function-plot canvas", undefined, 3);
      double.calls.length = 0;
      await dragOnPlot(page, [g.x(-12), g.y(-3)], [g.x(0), g.y(0)]);
      await advance(page, 50);
      assert.deepEqual(double.paramCalls(), []);
      assert.equal(await knobText(page, "Threshold"), "-12.0 dB");
    } finally {
      await close();
    }
  });

  test("the dot rises to the input peak plus Input Gain and falls away a second after events stop", async () => {
    const { double, page, close } = await editor({ setup: (d) => (d.params.find((p) => p.param_id === 1).value = 0.375) }); // +6 dB
    try {
      const g = await plotGeometry(page, ".function-plot canvas");
      const at0 = () => pixel(page, ".function-plot canvas", g.x(0), g.y(0));
      assert.equal(isDotColour(await at0()), false);
      await double.pushCustomEvent(telemetryEvent({ inputPeakDb: -6 }));
      await advance(page, 50);
      assert.ok(isDotColour(await at0()), `dot at 0 dB: ${await at0()}`);
      await advance(page, 900);
      assert.ok(isDotColour(await at0()), "still there before the second has passed");
      // 1 s without events, then 24 dB/s: below -24 dB after another 1.25 s.
      await advance(page, 1500);
      assert.equal(isDotColour(await at0()), false);
      const below = await pixel(page, ".function-plot canvas", g.x(-24), g.y(-24));
      assert.equal(isDotColour(below), false, "the dot is gone below the range");
    } finally {
      await close();
    }
  });
});

const hardEvent = (reductionDb, extra = {}) =>
  telemetryEvent({ count: 4, levelAt: () => reductionDb, curve: { clip_type: 0 }, ...extra });
const peakOf = async (page, letter) => Number(await page.getByLabel(`${letter} reduction`).getAttribute("data-peak"));

describe("meters", () => {
  for (const [max, level, fallPerSecond] of [
    [6, 3, 3],
    [36, 18, 18],
  ]) {
    test(`reduction meter at Max ${max}: a ${level} dB peak fills half the well and falls at ${fallPerSecond} dB/s`, async () => {
      const { double, page, close } = await editor();
      try {
        if (max !== 6) {
          await page.locator(".gr-max input").fill(String(max));
          await page.locator(".gr-max input").press("Enter");
        }
        await double.pushCustomEvent(hardEvent(level));
        await advance(page, 50);
        assert.ok(Math.abs((await peakOf(page, "L")) - level) < 0.01);
        const height = await page.locator(".gr-hard").first().evaluate((el) => parseFloat(el.style.height));
        assert.ok(Math.abs(height - 50) < 0.1, `bar height ${height}%`);
        await advance(page, 1000); // events stopped: the target falls to 0
        const start = await peakOf(page, "L");
        await advance(page, 400);
        const fell = start - (await peakOf(page, "L"));
        assert.ok(Math.abs(fell - 0.4 * fallPerSecond) < 0.1 * fallPerSecond, `fell ${fell} dB in 0.4 s`);
      } finally {
        await close();
      }
    });
  }

  test("the Max field: empty reads as 1, 50 becomes 36", async () => {
    const { page, close } = await editor();
    try {
      const input = page.locator(".gr-max input");
      await input.fill("");
      await input.press("Enter");
      assert.equal(await input.inputValue(), "1");
      assert.equal(await page.locator(".gr-scale span").last().textContent(), "-1");
      await input.fill("50");
      await input.press("Tab");
      assert.equal(await input.inputValue(), "36");
      assert.deepEqual(await page.locator(".gr-scale span").allTextContents(), ["0", "-18", "-36"]);
    } finally {
      await close();
    }
  });

  test("readouts: -72.0 before events, -inf at -120, -118.9", async () => {
    const { double, page, close } = await editor();
    try {
      await expandControls(page);
      const readout = () => page.locator(".om-value").first().textContent();
      assert.equal(await readout(), "-72.0");
      await double.pushCustomEvent(hardEvent(-10, { output: levels(-30, { maxPeakDb: -120 }) }));
      await advance(page, 50);
      assert.equal(await readout(), "-inf");
      await double.pushCustomEvent(hardEvent(-10, { output: levels(-30, { maxPeakDb: -118.9 }) }));
      await advance(page, 50);
      assert.equal(await readout(), "-118.9");
    } finally {
      await close();
    }
  });

  test("latch and reset; events measured before the plug-in's reset do not bring the latch back", async () => {
    let releaseReset;
    const { double, page, close } = await editor({
      setup: (d) => {
        d.beforeCommand = async (cmd, inner) => {
          if (inner?.request?.command?.type === "kestrane.reset_telemetry_maxima") await new Promise((r) => (releaseReset = r));
        };
      },
    });
    try {
      await expandControls(page);
      const output = { ...levels(-1, { maxPeakDb: 0.5 }) };
      output.channels[0].over_dbfs = true;
      await double.pushCustomEvent(hardEvent(-10, { output }));
      await advance(page, 50);
      assert.equal(await page.getByLabel("L clip").getAttribute("class"), "om-led latched");
      assert.match(await page.locator(".om-readout").first().getAttribute("class"), /latched/);

      await page.getByLabel("R clip").click();
      await settle(page);
      assert.equal(double.deviceCalls().filter((t) => t === "kestrane.reset_telemetry_maxima").length, 1);
      assert.equal(await page.locator(".om-led.latched").count(), 0);
      // The plug-in has not reset yet: this event still carries the old maximum.
      await double.pushCustomEvent(hardEvent(-10, { output }));
      await advance(page, 50);
      assert.equal(await page.locator(".om-led.latched").count(), 0);
      assert.equal(await page.locator(".om-value").first().textContent(), "-72.0");

      releaseReset();
      await settle(page);
      await double.pushCustomEvent(hardEvent(-10, { output: levels(-4, { maxPeakDb: -3 }) }));
      await advance(page, 50);
      assert.equal(await page.locator(".om-value").first().textContent(), "-3.0");
      assert.equal(await page.locator(".om-led.latched").count(), 0);
    } finally {
      await close();
    }
  });
});

describe("waveform view", () => {
  /** The rightmost x (canvas px) in a row near the bottom that holds output colour. */
  const rightmostBar = (page) =>
    page.evaluate(() => {
      const canvas = document.querySelector(".waveform-view canvas");
      const y = canvas.height - 34 - 4;
      const row = canvas.getContext("2d").getImageData(0, y, canvas.width, 1).data;
      for (let x = canvas.width - 1; x >= 0; x--) {
        const [r, g, b] = row.slice(4 * x, 4 * x + 3);
        if (r < 80 && g > 150 && b > 150) return x;
      }
      return -1;
    });

  test("scrolls at the bucket rate, stops 8 buckets past the newest data and stays drawn", async () => {
    const { double, page, close } = await editor();
    try {
      assert.equal(await rightmostBar(page), -1);
      await double.pushCustomEvent(telemetryEvent({ first: 0, count: 120, levelAt: () => -6 }));
      await advance(page, 17);
      const first = await rightmostBar(page);
      const width = await page.evaluate(() => document.querySelector(".waveform-view canvas").width);
      const spacing = width / 719;
      assert.ok(first >= width - 1 - 2 * spacing - 1, `newest bar at the right edge: ${first} of ${width}`);
      await advance(page, 1000);
      const stopped = await rightmostBar(page);
      assert.ok(stopped < first, "scrolled");
      assert.ok(Math.abs(width - 1 - stopped - 8 * spacing) <= 1.5, `stopped ${width - 1 - stopped} px from the edge for 8 buckets of ${spacing}`);
      await advance(page, 1000);
      assert.equal(await rightmostBar(page), stopped);
    } finally {
      await close();
    }
  });
});
