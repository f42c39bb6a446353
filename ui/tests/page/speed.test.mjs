// What the page costs: the bytes it loads, the time to its first useful
// picture, the script it runs per frame under live telemetry, and the canvas
// work it does when nothing changes. Times are printed for people to compare
// (they depend on the machine); counts and sizes are checked.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { availableParallelism, loadavg } from "node:os";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { DIST, launchBrowser, openEditor, openReadyEditor, settle, until } from "./harness.mjs";
import { expandControls, knobText } from "./editorActions.mjs";
import { musicLevel, telemetryEvent } from "./telemetry.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const print = (line) => console.log(`speed: ${line}`);
/** Times depend on what else the machine runs: printed beside them. */
const load = () => `load average ${loadavg()[0].toFixed(1)} on ${availableParallelism()} cores`;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

/**
 * Counts what changes canvas pixels, per animation frame that did any of it,
 * in all and per canvas (named by its container's class).
 */
const DRAW_COUNTER = `(() => {
  const counter = { ops: 0, frames: 0, drawnThisFrame: false, byCanvas: {}, canvasesThisFrame: new Set() };
  window.__canvasDraws = counter;
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of ["clearRect", "fillRect", "strokeRect", "fill", "stroke", "fillText", "strokeText", "drawImage", "putImageData"]) {
    const original = proto[name];
    proto[name] = function (...args) {
      counter.ops += 1;
      if (!counter.drawnThisFrame) {
        counter.drawnThisFrame = true;
        counter.frames += 1;
        queueMicrotask(() =>
          setTimeout(() => {
            counter.drawnThisFrame = false;
            counter.canvasesThisFrame.clear();
          }, 0),
        );
      }
      const owner = this.canvas.parentElement?.className ?? "";
      if (!counter.canvasesThisFrame.has(owner)) {
        counter.canvasesThisFrame.add(owner);
        counter.byCanvas[owner] = (counter.byCanvas[owner] ?? 0) + 1;
      }
      return original.apply(this, args);
    };
  }
})();`;

const drawCount = (page) =>
  page.evaluate(() => ({ ops: window.__canvasDraws.ops, frames: window.__canvasDraws.frames, byCanvas: { ...window.__canvasDraws.byCanvas } }));
/** Frames drawn per canvas between two counts, canvases that drew nothing left out. */
const drawnSince = (before, now) =>
  Object.fromEntries(Object.entries(now.byCanvas).map(([k, v]) => [k, v - (before.byCanvas[k] ?? 0)]).filter(([, v]) => v > 0));
const canvasPixels = (page) => page.evaluate(() => [...document.querySelectorAll("canvas")].map((c) => c.toDataURL()));

/** 30 events per second of 120 Hz trace buckets, as the plug-in's 33 ms poll sends them. */
function liveEvent(n) {
  return telemetryEvent({ first: n * 4, count: 4, levelAt: musicLevel, inputPeakDb: -2 });
}

describe("size", () => {
  test("the script and style sheet stay under 60 KB gzip together", async () => {
    const html = await readFile(path.join(DIST, "index.html"), "utf8");
    const assets = [...html.matchAll(/(?:src|href)="\/(assets\/index-[\w-]+\.(?:js|css))"/g)].map((m) => m[1]);
    assert.equal(assets.length, 2, "one script and one style sheet");
    let total = 0;
    for (const asset of assets) {
      const bytes = gzipSync(await readFile(path.join(DIST, asset)), { level: 9 }).length;
      print(`${asset}: ${(bytes / 1024).toFixed(1)} KB gzip`);
      total += bytes;
    }
    print(`script + style sheet: ${(total / 1024).toFixed(1)} KB gzip (limit 60 KB)`);
    assert.ok(total < 60 * 1024, `${total} bytes`);
  });
});

describe("fonts", () => {
  const fontFiles = (served) => served.filter((member) => /\.woff2?$/.test(member)).map((member) => path.basename(member));

  /** Opens the editor in a language and shows every part: the Snap menu and its notice, the controls, the browser, settings. */
  async function fetchedFonts(languages) {
    const editor = await openReadyEditor(browser, { languages });
    try {
      const { page } = editor;
      await page.locator(".snap-toggle").click();
      await page.keyboard.press("Escape");
      await page.locator(".snap-button").click();
      await expandControls(page);
      await page.locator(".controls-collapse").click();
      await page.locator(".header .preset-name").first().click();
      await page.clock.runFor(50);
      await page.locator(".browser-auto-snap .help-button").click();
      await page.getByRole("button", { name: "Close", exact: true }).click();
      await page.locator(".gear-button").click();
      for (const help of await page.locator(".settings-panel .help-button").all()) {
        await help.click();
        await settle(page, 1);
        await help.click();
      }
      await settle(page);
      await page.evaluate(() => document.fonts.ready);
      await settle(page);
      return fontFiles(editor.served);
    } finally {
      await editor.close();
    }
  }

  test("only a Japanese opening loads Noto Sans JP", async () => {
    for (const languages of [["en-US"], ["de-DE"], ["fr-FR"], ["es-ES"]]) {
      const fonts = await fetchedFonts(languages);
      print(`fonts fetched, ${languages[0]}: ${fonts.join(", ")}`);
      assert.ok(fonts.some((f) => f.startsWith("inter-latin-")), `${languages[0]}: Inter`);
      assert.deepEqual(
        fonts.filter((f) => f.startsWith("noto-sans-jp")),
        [],
        `${languages[0]} loads no Japanese font`,
      );
    }
    const japanese = await fetchedFonts(["ja-JP"]);
    assert.ok(japanese.some((f) => f.startsWith("noto-sans-jp-japanese-")), "the Japanese page still loads its font");
  });

  test("the marks are drawn, not typed, and still shown", async () => {
    const { page, close } = await openReadyEditor(browser);
    try {
      const shown = async (button) => {
        assert.equal((await page.locator(button).textContent()).replace("Controls", "").trim(), "", `${button} holds no mark text`);
        const box = await page.locator(`${button} .mark`).boundingBox();
        assert.ok(box !== null && box.width > 5 && box.height > 5, `${button} shows its mark`);
      };
      await shown(".snap-toggle");
      await shown(".controls-expand");
      await expandControls(page);
      await shown(".controls-collapse");
      await page.locator(".header .preset-name").first().click();
      await page.clock.runFor(50);
      await shown(".browser-close");
    } finally {
      await close();
    }
  });
});

describe("idle", () => {
  /** The editor with its draws counted, the controls expanded and page time moved only by the test. */
  async function openCountingEditor() {
    const editor = await openReadyEditor(browser, { afterBootstrap: DRAW_COUNTER });
    const now = await editor.page.evaluate(() => Date.now());
    await editor.page.clock.pauseAt(now + 2000);
    await expandControls(editor.page);
    return editor;
  }

  test("no canvas draws once telemetry has stopped and the dot and meters have fallen", async () => {
    const { double, page, close } = await openCountingEditor();
    try {
      await page.clock.runFor(100);
      const idleBefore = await drawCount(page);
      await page.clock.runFor(1000);
      const idleAfter = await drawCount(page);
      assert.equal(idleAfter.frames - idleBefore.frames, 0, "no draws before any telemetry");

      // Two seconds of live telemetry: the canvases follow it.
      const live = await drawCount(page);
      for (let n = 0; n < 60; n++) {
        await double.pushCustomEvent(liveEvent(n));
        await page.clock.runFor(33);
      }
      await settle(page);
      const streamed = await drawCount(page);
      assert.ok(streamed.frames - live.frames >= 50, `frames drawn while telemetry ran: ${streamed.frames - live.frames}`);

      // A second after the last event the dot falls at 24 dB/s: still drawing.
      await page.clock.runFor(1100);
      const falling = await drawCount(page);
      await page.clock.runFor(500);
      assert.ok((await drawCount(page)).frames - falling.frames > 10, "the falling dot is drawn");

      // The dot leaves the range within a second and reaches silence (-120 dB)
      // in under 5 s; the meters settle sooner. Then nothing moves.
      await page.clock.runFor(6000);
      await settle(page);
      const still = await page.evaluate(() => [...document.querySelectorAll("canvas")].map((c) => c.toDataURL()));
      const quiet = await drawCount(page);
      await page.clock.runFor(1000);
      await settle(page);
      const draws = (await drawCount(page)).frames - quiet.frames;
      print(`canvas draws per second after telemetry stopped and the fall ended: ${draws}`);
      assert.equal(draws, 0);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("canvas")].map((c) => c.toDataURL())), still);
    } finally {
      await close();
    }
  });

  test("no canvas draws while the host plays silence once the waveform has scrolled empty; a change draws at once", async () => {
    const { double, page, close } = await openCountingEditor();
    try {
      // The plug-in publishes on every process call, so silence still sends 30 events a second.
      let n = 0;
      const play = async (seconds, event) => {
        for (const end = n + seconds * 30; n < end; n++) {
          await double.pushCustomEvent(event(n));
          await page.clock.runFor(33);
        }
        await settle(page);
      };
      // Silence, or a noise floor far below every range.
      const silence = (k) => telemetryEvent({ first: k * 4, count: 4, levelAt: (i) => (i % 2 ? -120 : -90 - (i % 7)), inputPeakDb: -90 - (k % 5) });

      await play(1, liveEvent);
      // 720 buckets at 120 Hz: the music has scrolled out after 6 s.
      await play(7, silence);
      const quiet = await drawCount(page);
      const still = await canvasPixels(page);
      await play(1, silence);
      const drawn = drawnSince(quiet, await drawCount(page));
      print(`canvas draws per second of silent telemetry after the waveform scrolled empty: ${JSON.stringify(drawn)}`);
      assert.deepEqual(drawn, {}, "neither the plot nor the waveform draws");
      assert.deepEqual(await canvasPixels(page), still);

      // A zoom change redraws both at once, and then they rest again.
      const beforeZoom = await drawCount(page);
      await page.getByRole("button", { name: "Zoom in" }).click();
      await page.clock.runFor(50);
      await settle(page);
      assert.deepEqual(drawnSince(beforeZoom, await drawCount(page)), { "function-plot": 1, "waveform-view": 1 });
      const zoomed = await drawCount(page);
      await play(1, silence);
      assert.deepEqual(drawnSince(zoomed, await drawCount(page)), {}, "rest after the zoom");
      // So does a new window size.
      const beforeResize = await drawCount(page);
      await page.setViewportSize({ width: 1100, height: 500 });
      await until(async () => {
        await page.clock.runFor(17);
        return Object.keys(drawnSince(beforeResize, await drawCount(page))).length === 2;
      }, "both canvases drawn at the new size");
      await page.clock.runFor(100);
      await settle(page);
      const resized = await drawCount(page);
      await play(1, silence);
      assert.deepEqual(drawnSince(resized, await drawCount(page)), {}, "rest after the resize");

      // The first loud event after the silence is drawn on the next frame, and music draws every frame.
      const beforeMusic = await drawCount(page);
      await double.pushCustomEvent(telemetryEvent({ first: n++ * 4, count: 4, levelAt: () => -3, inputPeakDb: -3 }));
      await page.clock.runFor(17);
      await settle(page);
      const first = drawnSince(beforeMusic, await drawCount(page));
      assert.ok(first["waveform-view"] >= 1 && first["function-plot"] >= 1, `drawn at once: ${JSON.stringify(first)}`);
      const music = await drawCount(page);
      await play(1, liveEvent);
      assert.ok(drawnSince(music, await drawCount(page))["waveform-view"] >= 50, "music draws every frame");
    } finally {
      await close();
    }
  });
});

describe("benchmark", () => {
  test("opening: the main view painted with the plug-in's values", async () => {
    // Marks the first frame that shows Input Gain's value from the plug-in (not the default).
    const probe = `(() => {
      const observer = new MutationObserver(() => {
        const dial = document.querySelector('.main-view [role="slider"][aria-label="Input Gain"]');
        const text = dial?.closest(".knob")?.querySelector(".value-text")?.textContent;
        if (text !== "12.0 dB") return;
        observer.disconnect();
        requestAnimationFrame((t) => (window.__paintedWithValues = t));
      });
      observer.observe(document, { subtree: true, childList: true, characterData: true });
    })();`;
    const times = [];
    for (let run = 0; run < 7; run++) {
      const editor = await openEditor(browser, {
        clock: false,
        afterBootstrap: probe,
        setup: (double) => Object.assign(double.params.find((p) => p.param_id === 1), { value: 0.5, text: "12.0 dB" }),
      });
      try {
        times.push(await until(() => editor.page.evaluate(() => window.__paintedWithValues), "the painted main view"));
        assert.equal(await knobText(editor.page, "Input Gain"), "12.0 dB");
      } finally {
        await editor.close();
      }
    }
    print(`opening to the main view painted with values: median ${median(times).toFixed(0)} ms, ` +
      `range ${Math.min(...times).toFixed(0)}-${Math.max(...times).toFixed(0)} ms (target 250 ms; ${load()})`);
  });

  for (const viewport of [
    { width: 960, height: 440 },
    { width: 1830, height: 841 },
  ]) {
    test(`page script per animation frame under 30 Hz telemetry at ${viewport.width} x ${viewport.height}`, async () => {
      const { context, double, page, close } = await openReadyEditor(browser, { clock: false, viewport });
      try {
        await expandControls(page);
        const cdp = await context.newCDPSession(page);
        await cdp.send("Performance.enable", { timeDomain: "timeTicks" });
        const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
        await page.evaluate(() => {
          window.__frames = 0;
          const count = () => {
            window.__frames += 1;
            requestAnimationFrame(count);
          };
          requestAnimationFrame(count);
        });
        const stream = async (seconds, from) => {
          const start = Date.now();
          for (let n = 0; n < seconds * 30; n++) {
            await double.pushCustomEvent(liveEvent(from + n));
            const wait = start + ((n + 1) * 1000) / 30 - Date.now();
            if (wait > 0) await new Promise((r) => setTimeout(r, wait));
          }
        };
        await stream(1, 0); // warm-up
        const before = await metrics();
        const framesBefore = await page.evaluate(() => window.__frames);
        await stream(4, 30);
        const afterMetrics = await metrics();
        const frames = (await page.evaluate(() => window.__frames)) - framesBefore;
        const per = (name) => ((afterMetrics[name] - before[name]) * 1000) / frames;
        print(
          `${viewport.width} x ${viewport.height}, ${frames} frames in ${(afterMetrics.Timestamp - before.Timestamp).toFixed(1)} s: ` +
            `script ${per("ScriptDuration").toFixed(2)} ms per frame (target 1 ms), ` +
            `all main-thread tasks ${per("TaskDuration").toFixed(2)} ms, layout ${per("LayoutDuration").toFixed(2)} ms, ` +
            `style ${per("RecalcStyleDuration").toFixed(2)} ms (${load()})`,
        );
        assert.ok(frames > 0);
      } finally {
        await close();
      }
    });
  }
});
