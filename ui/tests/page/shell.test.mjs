import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openEditor, openReadyEditor, settle, until } from "./harness.mjs";
import { STANDARD_PARAMS } from "./pluginDouble.mjs";
import { expandControls, knob, knobText, knobValue } from "./editorActions.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const errorToastText = (page) => page.locator(".toast-error .toast-text").textContent();

describe("languages", () => {
  const cases = [
    { languages: ["pt-BR", "ja-JP"], language: "ja", expand: "コントロールを展開" },
    { languages: ["zh-TW", "en-GB"], language: "en", expand: "Expand controls" },
    { languages: ["zh-CN"], language: "zh-Hans", expand: "展开控件" },
    { languages: ["de-DE", "en"], language: "de", expand: "Regler ausklappen" },
  ];
  for (const c of cases) {
    test(`${c.languages.join(",")} gives ${c.language}`, async () => {
      const { page, close } = await openReadyEditor(browser, { languages: c.languages });
      try {
        assert.equal(await page.evaluate(() => document.documentElement.lang), c.language);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.locale), c.language);
        assert.equal(await page.locator(".controls-expand").getAttribute("aria-label"), c.expand);
        assert.equal(await page.locator(".controls-title").textContent(), "Controls");
      } finally {
        await close();
      }
    });
  }
});

describe("boot and init", () => {
  test("the document is the built one: title, lang, one script and one style sheet", async () => {
    const { page, close } = await openReadyEditor(browser);
    try {
      const doc = await page.evaluate(() => ({
        title: document.title,
        scripts: [...document.scripts].map((s) => [s.getAttribute("src"), s.type, s.hasAttribute("crossorigin")]),
        sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")),
      }));
      assert.equal(doc.title, "Kestrane");
      assert.equal(doc.scripts.length, 1);
      assert.match(doc.scripts[0][0], /^\/assets\/index-[\w-]+\.js$/);
      assert.deepEqual(doc.scripts[0].slice(1), ["module", true]);
      assert.equal(doc.sheets.length, 1);
      assert.match(doc.sheets[0], /^\/assets\/index-[\w-]+\.css$/);
      await page.evaluate(() => document.fonts.ready);
      const inter = await page.evaluate(() => document.fonts.check('600 16px "Inter"'));
      assert.ok(inter, "Inter is loaded from the archive");
    } finally {
      await close();
    }
  });

  test("init sends its requests in order and subscribes all three channels", async () => {
    const { double, page, close } = await openEditor(browser);
    try {
      await until(() => double.channels.has("errors"), "subscriptions");
      assert.deepEqual(
        // The oversampling read runs beside the init sequence, in any order.
        double.calls
          .map((c) => (c.cmd === "execute_device_command" ? c.inner.request.command.type : c.cmd))
          .filter((name) => name !== "kestrane.get_oversampling"),
        [
          "init_gui_state",
          "kestrane.get_active_preset",
          "kestrane.get_preset_change_snap_adjust",
          "kestrane.get_diagnostic_settings",
          "subscribe_param_updates",
          "subscribe_custom_events",
          "subscribe_backend_errors",
        ],
      );
      for (const c of double.calls.filter((c) => c.cmd.startsWith("subscribe_"))) {
        assert.match(c.inner.channel, /^__CHANNEL__:\d+$/);
      }
      assert.equal(await page.locator(".plugin-name").textContent(), "Kestrane");
      assert.equal(await page.locator(".preset-name").textContent(), "Init");
    } finally {
      await close();
    }
  });

  test("an empty plug-in name shows Kestrane; values come from the reply", async () => {
    const { page, close } = await openReadyEditor(browser, {
      setup: (double) => {
        double.pluginName = "";
        double.params[0] = { ...double.params[0], value: 0.5, text: "12.0 dB (plug-in)" };
      },
    });
    try {
      assert.equal(await page.locator(".plugin-name").textContent(), "Kestrane");
      assert.equal(await knobValue(page, "Input Gain"), 0.5);
      // The initial pushed values replace the reply's texts with the page's own.
      assert.equal(await knobText(page, "Input Gain"), "12.0 dB");
      assert.equal(await page.locator(".preset-name").textContent(), "Init *");
    } finally {
      await close();
    }
  });

  test("without Dry/Wet: defaults, one Host Error and no subscriptions", async () => {
    const { double, page, close } = await openEditor(browser, {
      setup: (double) => {
        double.params = STANDARD_PARAMS.filter((p) => p.display_name !== "Dry/Wet").map((p) => ({ ...p, value: 0.1 }));
      },
    });
    try {
      await page.waitForSelector(".toast-error");
      await settle(page);
      assert.equal(await errorToastText(page), "Required Kestrane parameters are unavailable.");
      assert.deepEqual(
        double.calls.map((c) => (c.cmd === "execute_device_command" ? c.inner.request.command.type : c.cmd)),
        ["init_gui_state", "kestrane.get_oversampling"],
      );
      assert.equal(await knobValue(page, "Input Gain"), 0.25);
      assert.equal(await knobText(page, "Input Gain"), "0.0 dB");
    } finally {
      await close();
    }
  });

  test("a failed init_gui_state shows its message in red and nothing else", async () => {
    const { page, close } = await openEditor(browser, {
      setup: (double) => double.handlers.set("init_gui_state", () => {
        throw "device is already in use";
      }),
    });
    try {
      await page.waitForSelector(".shell-error");
      assert.equal(await page.locator(".shell-error").textContent(), "device is already in use");
      assert.equal(await page.locator(".main-view").count(), 0);
    } finally {
      await close();
    }
  });

  test("a failed subscription queues its error and ends the init sequence", async () => {
    const { double, page, close } = await openEditor(browser, {
      setup: (double) => double.handlers.set("subscribe_custom_events", () => {
        throw "failed to lock custom event GUI state";
      }),
    });
    try {
      await page.waitForSelector(".toast-error");
      await settle(page);
      assert.equal(await errorToastText(page), "Error: failed to lock custom event GUI state");
      assert.ok(!double.calls.some((c) => c.cmd === "subscribe_backend_errors"));
    } finally {
      await close();
    }
  });

  test("a channel made before the Channel class exists is sent as pending, refused, and made on retry", async () => {
    const { double, page, consoleLines, close } = await openEditor(browser, {
      afterBootstrap: `(() => { window.__channelClass = window.Channel; delete window.Channel; })();`,
      setup: (double) => {
        // Time stands still from the last read before the subscriptions, so
        // the channel's 100 ms retry runs only when the test lets it (and
        // the read's own time limit does not pass).
        double.beforeCommand = async (cmd, inner) => {
          if (inner?.request?.command?.type === "kestrane.get_diagnostic_settings") {
            await double.page.clock.pauseAt((await double.page.evaluate(() => Date.now())) + 10);
          }
        };
        double.handlers.set("subscribe_param_updates", async (inner) => {
          await double.page.evaluate("window.Channel = window.__channelClass");
          return double.openChannel("params", inner);
        });
      },
    });
    try {
      await until(() => double.calls.some((c) => c.cmd === "subscribe_param_updates"), "the first subscription");
      await page.waitForSelector(".toast-error");
      const text = await page.locator(".toast-error .toast-text").textContent();
      assert.match(text, /^Error: Failed to parse channel ID: Invalid channel ID format: __CHANNEL__:pending_[0-9a-z]{1,9}$/);
      assert.ok(consoleLines.includes("warning: [webview-bridge] toJSON called before channel initialization"));
      await page.clock.runFor(150);
      await until(() => consoleLines.includes("log: [webview-bridge] ondel channel created after retry"), "the retry");
      await settle(page);
      assert.equal(double.calls.filter((c) => c.cmd.startsWith("subscribe_")).length, 1, "the init sequence ended");
    } finally {
      await close();
    }
  });

  test("consent unanswered opens the consent state; failed device reads are absorbed", async () => {
    const { page, close } = await openReadyEditor(browser, {
      setup: (double) => {
        double.deviceCommands.set("kestrane.get_diagnostic_settings", () => ({ crash_reporting_consent: null }));
        double.deviceCommands.set("kestrane.get_preset_change_snap_adjust", () => ({}));
        double.deviceCommands.delete("kestrane.get_active_preset");
      },
    });
    try {
      const view = page.locator(".main-view");
      assert.equal(await view.getAttribute("data-consent-dialog"), "open");
      assert.equal(await view.getAttribute("data-consent"), "off");
      assert.equal(await view.getAttribute("data-auto-snap"), "on");
      assert.equal(await page.locator(".toast-error").count(), 0);
    } finally {
      await close();
    }
  });
});

describe("channels", () => {
  test("backend errors: both strings queue the message, a missing code is ignored", async () => {
    const { double, page, close } = await openReadyEditor(browser);
    try {
      await double.pushBackendError({ type: "kelvra.backend_error.v1", message: "without code" });
      await double.pushBackendError({ type: "kelvra.backend_error.v1", message: "<b>host</b> refused", code: "clap.main_thread_violation" });
      await page.waitForSelector(".toast-error");
      // Shown as text, never as markup.
      assert.equal(await errorToastText(page), "<b>host</b> refused");
      assert.equal(await page.locator(".toast-error b").count(), 0);
      await page.getByRole("button", { name: "Dismiss error" }).click();
      await settle(page);
      assert.equal(await page.locator(".toast-error").count(), 0);
    } finally {
      await close();
    }
  });

  test("messages are applied in index order; a parked message comes through the fetch endpoint", async () => {
    const { double, page, fetches, close } = await openReadyEditor(browser);
    try {
      await expandControls(page);
      const channel = double.channels.get("params");
      const first = channel.counter;
      channel.counter += 2;
      await double.sendAt(channel, { type: "param-values", values: [{ param_id: 2, value: 0.5 }] }, first + 1);
      await settle(page);
      assert.equal(await knobValue(page, "Output Gain"), 0.75, "index n+1 waits for index n");
      await double.sendAt(channel, { type: "param-values", values: [{ param_id: 2, value: 0.25 }] }, first);
      await until(async () => (await knobValue(page, "Output Gain")) === 0.5, "both messages in order");

      const padding = Array.from({ length: 400 }, (_, i) => ({ param_id: 1000 + i, value: 0 }));
      await double.send(channel, { type: "param-values", values: [...padding, { param_id: 7, value: 0.25 }] });
      await until(async () => (await knobValue(page, "Dry/Wet")) === 0.25, "the parked message");
      assert.deepEqual(fetches, ["1"]);
      assert.equal(await knobText(page, "Dry/Wet"), "25 %");
    } finally {
      await close();
    }
  });

  test("a pushed value drops the received text and recomputes the modified mark", async () => {
    const { double, page, close } = await openReadyEditor(browser);
    try {
      await double.pushParamValues([{ param_id: 1, value: 0.5 }]);
      await settle(page);
      assert.equal(await knobText(page, "Input Gain"), "12.0 dB");
      assert.equal(await page.locator(".preset-name").textContent(), "Init *");
      await double.pushParamValues([{ param_id: 1, value: 0.25 }]);
      await settle(page);
      assert.equal(await page.locator(".preset-name").textContent(), "Init");
    } finally {
      await close();
    }
  });
});

describe("page rules", () => {
  test("the context menu is suppressed except in text fields", async () => {
    const { page, close } = await openReadyEditor(browser);
    try {
      const prevented = (selector) =>
        page.evaluate((s) => {
          const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
          document.querySelector(s).dispatchEvent(event);
          return event.defaultPrevented;
        }, selector);
      assert.equal(await prevented(".knob-dial"), true);
      assert.equal(await prevented(".waveform-slot"), true);
      await page.locator(".knob-large .value-text").click();
      assert.equal(await prevented(".value-editor"), false);
    } finally {
      await close();
    }
  });

  test("Enter in a text field is swallowed on keydown, keypress and keyup; elsewhere it passes", async () => {
    const { page, close } = await openReadyEditor(browser);
    try {
      await page.evaluate(() => {
        window.__seen = [];
        for (const type of ["keydown", "keypress", "keyup"]) {
          window.addEventListener(type, (e) => window.__seen.push(`${type}:${e.key}`));
        }
      });
      await page.locator(".knob-large .value-text").click();
      await page.locator(".value-editor").press("Enter");
      await settle(page);
      assert.deepEqual(await page.evaluate(() => window.__seen), []);
      await page.locator(".knob-dial").first().focus();
      await page.keyboard.press("Enter");
      assert.deepEqual(await page.evaluate(() => window.__seen), ["keydown:Enter", "keypress:Enter", "keyup:Enter"]);
    } finally {
      await close();
    }
  });

  test("a pointer release outside text fields hands the focus to the host", async () => {
    const { double, page, close } = await openReadyEditor(browser);
    try {
      await page.locator(".upper-panel").click();
      await page.clock.runFor(10);
      await until(() => double.calls.some((c) => c.cmd === "focus_host_window"), "focus_host_window");
      double.calls.length = 0;
      await page.locator(".knob-large .value-text").click();
      await page.clock.runFor(10);
      await settle(page);
      assert.ok(!double.calls.some((c) => c.cmd === "focus_host_window"), "not while editing a value");
      assert.ok(await knob(page, "Input Gain").isVisible());
    } finally {
      await close();
    }
  });
});
