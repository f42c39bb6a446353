import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { BridgeChannel } from "../bridge/BridgeChannel.js";
import { invoke, onCallTimeout, post } from "../bridge/webviewBridge.js";
import { CallTimedOut, paramChangeTimeoutText } from "../logic/callTimeLimit.js";
import { couple, type CoupledKey } from "../logic/coupling.js";
import { dismissFirst, enqueueText, rejectionText } from "../logic/MessageQueue.js";
import { bindParams, readParamValues, type ParamBinding } from "../logic/paramBinding.js";
import { ParamChangeQueue, type ParamPayload } from "../logic/ParamChangeQueue.js";
import { ParamKeyGate } from "../logic/ParamKeyGate.js";
import {
  clipTypeIndex,
  DEFAULT_VALUES,
  DISPLAY_NAMES,
  fallbackText,
  MAPPINGS,
  type BoundKey,
  type ParamValues,
} from "../logic/paramModel.js";
import { INITIAL_PRESET_ID, isModified, presetById, steppedPreset, type Preset } from "../logic/presetTable.js";
import { DEFAULT_TARGET_DB, inputLevel, PeakHistory, SnapGlide, snapProposal, SNAP_KEYS } from "../logic/snapAdjust.js";
import { helpDocumentCommand } from "../logic/languageChoice.js";
import { currentLanguage, texts } from "../texts/index.js";
import { parseFirstNumber } from "../logic/typedNumber.js";
import { PresetBar } from "./PresetBar.js";
import { PresetBrowser } from "./PresetBrowser.js";
import { SnapMenu } from "./SnapMenu.js";
import { TelemetryStore, type Telemetry } from "../logic/TelemetryStore.js";
import { applyHostFocusRule } from "../dom.js";
import { trapTabKey } from "../focusTrap.js";
import { MeterAnimator, MeterStore } from "../logic/MeterStore.js";
import { failureText, OversamplingModel } from "../logic/OversamplingModel.js";
import { ControlsPanel } from "./ControlsPanel.js";
import { DbLabelColumn, FunctionPlot } from "./FunctionPlot.js";
import { LiveOutputMeter, LiveReductionMeter } from "./Meters.js";
import { DiagnosticsConsentDialog } from "./DiagnosticsConsentDialog.js";
import { SettingsPanel } from "./SettingsPanel.js";
import { SupportFileDialog, type SupportFileBuild } from "./SupportFileDialog.js";
import { WaveformView } from "./WaveformView.js";
import { Header } from "./Header.js";
import { HostErrorToast } from "./HostErrorToast.js";
import { Knob } from "./Knob.js";
import { NotificationToast } from "./NotificationToast.js";
import { ResizeGrip } from "./ResizeGrip.js";
import { UpperPanel } from "./UpperPanel.js";

export interface InitGuiState {
  plugin_name?: unknown;
  params?: unknown;
}

type Texts = Partial<Record<BoundKey, string>>;
/** The settings the opening reads fetch from the plug-in. */
type OpeningRead = "preset" | "autoSnap" | "consent";

const SATURATION_THRESHOLD: readonly CoupledKey[] = ["saturation", "threshold"];
const other = (key: CoupledKey): CoupledKey => (key === "saturation" ? "threshold" : "saturation");

function isBackendError(message: unknown): message is { message: string } {
  if (typeof message !== "object" || message === null) return false;
  const m = message as { type?: unknown; message?: unknown; code?: unknown };
  return m.type === "kelvra.backend_error.v1" && typeof m.message === "string" && typeof m.code === "string";
}

function isTelemetry(message: unknown): message is Telemetry {
  return typeof message === "object" && message !== null && (message as { type?: unknown }).type === "kestrane.telemetry.v1";
}

export function MainClipperView({ initial }: { initial: InitGuiState }) {
  const [pluginName, setPluginName] = useState("Kestrane");
  // The first paint already shows the plug-in's values and texts; the init
  // sequence binds them again before it sends anything.
  const [shownFirst] = useState(() => bindParams(initial.params));
  const [values, setValues] = useState<ParamValues>(() => ({ ...(shownFirst?.values ?? DEFAULT_VALUES) }));
  const valuesRef = useRef<ParamValues>(values);
  const [receivedTexts, setReceivedTexts] = useState<Texts>(() => ({ ...shownFirst?.texts }));
  const binding = useRef<ParamBinding | null>(null);
  const [activePresetId, setActivePresetId] = useState(INITIAL_PRESET_ID);
  const activePresetRef = useRef(INITIAL_PRESET_ID);
  const [modified, setModified] = useState(false);
  const [autoSnap, setAutoSnap] = useState(true);
  const autoSnapRef = useRef(true);
  const [consentChecked, setConsentChecked] = useState(false);
  const [consentDialogOpen, setConsentDialogOpen] = useState(false);
  const [errors, setErrors] = useState<readonly string[]>([]);
  const [notifications, setNotifications] = useState<readonly string[]>([]);
  const [controlsExpanded, setControlsExpanded] = useState(false);
  const telemetry = useMemo(() => new TelemetryStore(), []);
  const [zoom, setZoom] = useState(0);
  const [reductionMax, setReductionMax] = useState(6);
  const reductionMaxRef = useRef(6);
  reductionMaxRef.current = reductionMax;
  const meterStore = useMemo(() => new MeterStore(), []);
  const animator = useMemo(
    () =>
      new MeterAnimator(meterStore, () => reductionMaxRef.current, {
        now: () => performance.now(),
        requestFrame: (step) => requestAnimationFrame(step),
        cancelFrame: (handle) => cancelAnimationFrame(handle as number),
        setTimer: (step, ms) => setTimeout(step, ms),
        clearTimer: (handle) => clearTimeout(handle as number),
      }),
    [],
  );
  const [, setOversamplingVersion] = useState(0);
  const oversampling = useMemo(
    () =>
      new OversamplingModel(
        (command) => invoke("execute_device_command", { request: { command } }),
        () => setOversamplingVersion((n) => n + 1),
      ),
    [],
  );
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [supportFileOpen, setSupportFileOpen] = useState(false);
  const [supportFileBuild, setSupportFileBuild] = useState<SupportFileBuild>("idle");
  const supportFileBuilding = useRef(false);
  // How often the user has changed each setting the opening reads fetch: a
  // read's reply, however late, is applied only when the count is unchanged.
  const userChanges = useRef<Record<OpeningRead, number>>({ preset: 0, autoSnap: 0, consent: 0 });

  const queueError = (text: string) => setErrors((q) => enqueueText(q, text));

  const deviceCommand = (command: Record<string, unknown>) => invoke("execute_device_command", { request: { command } });

  useEffect(() => {
    // A call the plug-in never answered: say so; the page has moved on.
    const stopTimeoutReports = onCallTimeout((timedOut) => queueError(timedOut.message));
    void oversampling.loadOnce();
    const unsubscribe = telemetry.subscribe(() => animator.onTelemetry(telemetry.getSnapshot()));
    return () => {
      stopTimeoutReports();
      unsubscribe();
      animator.dispose();
    };
  }, []);

  const resetMeters = () => {
    const settled = animator.beginReset();
    void deviceCommand({ type: "kestrane.reset_telemetry_maxima" })
      .catch(() => undefined)
      .finally(settled);
  };

  const showAutoSnap = (reply: unknown) => {
    const enabled = (reply as { result?: { preset_change_snap_adjust_enabled?: unknown } } | undefined)?.result?.preset_change_snap_adjust_enabled;
    autoSnapRef.current = enabled === undefined ? true : Boolean(enabled);
    setAutoSnap(autoSnapRef.current);
  };

  const changeAutoSnap = (on: boolean) => {
    userChanges.current.autoSnap++;
    autoSnapRef.current = on;
    setAutoSnap(on);
    deviceCommand({ type: "kestrane.set_preset_change_snap_adjust_settings", preset_change_snap_adjust_enabled: on }).catch((e) =>
      queueError(failureText(e)),
    );
  };

  const showConsent = (reply: unknown) => {
    const consent = (reply as { result?: { crash_reporting_consent?: unknown } } | null)?.result?.crash_reporting_consent;
    setConsentChecked(consent === true);
    if (consent === null || consent === undefined) setConsentDialogOpen(true);
  };

  const changeConsent = (on: boolean) => {
    userChanges.current.consent++;
    setConsentChecked(on);
    setConsentDialogOpen(false);
    deviceCommand({ type: "kestrane.set_diagnostic_settings", crash_reporting_consent: on }).then(
      (reply) => setConsentChecked((reply as { result?: { crash_reporting_consent?: unknown } } | null)?.result?.crash_reporting_consent === true),
      (e) => queueError(failureText(e)),
    );
  };

  /** Builds the support file; true once the plug-in has. One build at a time, however long the plug-in takes. */
  const generateSupportFile = async (): Promise<boolean> => {
    if (supportFileBuilding.current) return false;
    supportFileBuilding.current = true;
    setSupportFileBuild("running");
    try {
      await deviceCommand({ type: "kestrane.generate_support_file" });
      return true;
    } catch (failure) {
      if (!(failure instanceof CallTimedOut)) {
        queueError(failureText(failure));
        return false;
      }
      // The time-out is shown; the build may still be running, so no second
      // one starts before the plug-in answers.
      setSupportFileBuild("late");
      try {
        await failure.late;
        return true;
      } catch (lateFailure) {
        queueError(failureText(lateFailure));
        return false;
      }
    } finally {
      supportFileBuilding.current = false;
      setSupportFileBuild("idle");
    }
  };

  const openHelp = () => {
    deviceCommand(helpDocumentCommand(currentLanguage())).catch((e) => queueError(failureText(e)));
  };

  const storeValues = (changes: Partial<Record<BoundKey, number>>) => {
    valuesRef.current = { ...valuesRef.current, ...changes };
    setValues(valuesRef.current);
    setReceivedTexts((t) => {
      const next = { ...t };
      for (const key of Object.keys(changes) as BoundKey[]) delete next[key];
      return next;
    });
  };

  const applyPushed = (changes: Partial<Record<BoundKey, number>>) => {
    storeValues(changes);
    setModified(isModified(valuesRef.current, presetById(activePresetRef.current)));
  };

  const gate = useMemo(
    () =>
      new ParamKeyGate((key, value) => {
        // The newest value the plug-in pushed while the key was busy; the
        // page's own last change usually comes back unchanged.
        if (!Object.is(valuesRef.current[key], value)) applyPushed({ [key]: value });
      }),
    [],
  );

  const keyOfId = (id: number) => binding.current?.keyByParamId.get(id);
  const queue = useMemo(
    () =>
      new ParamChangeQueue(
        invoke,
        {
          queued: (id) => {
            const key = keyOfId(id);
            if (key !== undefined) gate.requestQueued(key);
          },
          settled: (id) => {
            const key = keyOfId(id);
            if (key !== undefined) gate.requestSettled(key);
          },
        },
        (id) => {
          const key = keyOfId(id);
          const t = texts().callTimeouts;
          return key === undefined ? t.other : paramChangeTimeoutText(DISPLAY_NAMES[key], t);
        },
      ),
    [],
  );

  const send = (key: BoundKey, payload: ParamPayload) => queue.send(binding.current?.ids[key], payload);

  const sendValue = (key: BoundKey, value: number) => {
    if (binding.current === null) return;
    void send(key, { value }).then((reply) => {
      if (typeof reply?.text === "string" && reply.text !== "") {
        const text = reply.text;
        setReceivedTexts((t) => ({ ...t, [key]: text }));
      }
    });
  };

  const showReplyText = (key: BoundKey, reply: { text?: unknown } | undefined) => {
    if (typeof reply?.text === "string" && reply.text !== "") {
      const text = reply.text;
      setReceivedTexts((t) => ({ ...t, [key]: text }));
    }
  };

  const history = useMemo(() => {
    // The history starts with what the view has at mount (nothing yet counts as -120).
    const started = new PeakHistory();
    started.add(performance.now(), inputLevel(telemetry.getSnapshot()));
    return started;
  }, []);
  const glide = useMemo(
    () =>
      new SnapGlide({
        now: () => performance.now(),
        requestFrame: (step) => requestAnimationFrame(step),
        cancelFrame: (handle) => cancelAnimationFrame(handle),
        values: () => ({ inputGain: valuesRef.current.inputGain, saturation: valuesRef.current.saturation, threshold: valuesRef.current.threshold }),
        store: (v) => {
          valuesRef.current = { ...valuesRef.current, ...v };
          setValues(valuesRef.current);
        },
        sendLive: (key, value) => void send(key, { value }),
        sendFinal: async (key, value) => showReplyText(key, await send(key, { value })),
      }),
    [],
  );

  const cancelGlideFor = (keys: readonly BoundKey[]) => {
    if (keys.some((key) => (SNAP_KEYS as readonly BoundKey[]).includes(key))) glide.cancel();
  };

  /** Starts Snap Adjust; false when the input was too quiet. */
  const startSnap = (targetDb: number = DEFAULT_TARGET_DB): boolean => {
    const proposal = snapProposal(targetDb, history.peak(performance.now()), valuesRef.current);
    if (proposal === undefined) {
      setNotifications((q) => enqueueText(q, texts().snapSkipped));
      return false;
    }
    if (binding.current === null) return true;
    setModified(true);
    glide.cancel();
    setReceivedTexts((t) => {
      const next = { ...t };
      for (const key of SNAP_KEYS) delete next[key];
      return next;
    });
    post("execute_device_command", { request: { command: { type: "kestrane.reset_telemetry_maxima" } } });
    glide.start(proposal).catch((e) => queueError(failureText(e)));
    return true;
  };

  // Each load takes a number; a load whose wait returns after a later one
  // started stops there, so two quick loads never mix.
  const loadCount = useRef(0);
  const loadPreset = async (p: Preset) => {
    if (binding.current === null) return;
    const load = ++loadCount.current;
    const current = () => load === loadCount.current;
    glide.cancel();
    userChanges.current.preset++;
    const auto = autoSnapRef.current;
    activePresetRef.current = p.id;
    setActivePresetId(p.id);
    setModified(false);
    post("execute_device_command", { request: { command: { type: "kestrane.set_active_preset", preset_id: p.id } } });
    const shown = auto ? { ...p.values, inputGain: 0 } : { ...p.values };
    storeValues(shown);
    const replies: [BoundKey, { text?: unknown } | undefined][] = [];
    if (auto) {
      replies.push(["inputGain", await send("inputGain", { value: 0 })]);
      if (!current()) return;
    }
    await oversampling.setOversampling({ mode: p.oversampling.mode, adaa_enabled: p.oversampling.adaa_enabled }).catch(() => undefined);
    if (!current()) return;
    const keys: BoundKey[] = auto ? ["outputGain", "saturation", "threshold", "dryWet"] : ["inputGain", "outputGain", "saturation", "threshold", "dryWet"];
    for (const key of keys) {
      replies.push([key, await send(key, { value: p.values[key] })]);
      if (!current()) return;
    }
    for (const [key, reply] of replies) showReplyText(key, reply);
    if (!auto || startSnap(p.snapAdjustTargetReductionDb)) return;
    storeValues({ inputGain: p.values.inputGain });
    const reply = await send("inputGain", { value: p.values.inputGain });
    if (current()) showReplyText("inputGain", reply);
  };

  const showActivePreset = (reply: unknown) => {
    const active = presetById((reply as { result?: { preset_id?: unknown } } | undefined)?.result?.preset_id);
    activePresetRef.current = active.id;
    setActivePresetId(active.id);
    setModified(isModified(valuesRef.current, active));
  };

  const stepPreset = (d: 1 | -1) => void loadPreset(steppedPreset(activePresetRef.current, d));
  const [browserOpen, setBrowserOpen] = useState(false);

  const localChange = (key: BoundKey, value: number) => {
    cancelGlideFor([key]);
    setModified(true);
    storeValues({ [key]: value });
    sendValue(key, value);
  };

  // Knob gestures that pulled the other coupled parameter along: the pulled
  // one gets its own begin before its first value and its end with the knob's.
  const pulledBy = useRef(new Map<BoundKey, BoundKey>());

  const beginGesture = (key: BoundKey) => {
    gate.beginGesture(key);
    void send(key, { gesture: "begin" });
  };

  const endGesture = (key: BoundKey) => {
    gate.endGesture(key);
    void send(key, { gesture: "end" });
    const pulled = pulledBy.current.get(key);
    if (pulled !== undefined) {
      pulledBy.current.delete(key);
      gate.endGesture(pulled);
      void send(pulled, { gesture: "end" });
    }
  };

  const coupledChange = (saturationDb: number, thresholdDb: number, moved: CoupledKey | null, commit: boolean) => {
    const coupled = couple(clipTypeIndex(valuesRef.current.clipType), saturationDb, thresholdDb, moved);
    const next = {
      saturation: MAPPINGS.saturation.fromPlain(coupled.saturationDb),
      threshold: MAPPINGS.threshold.fromPlain(coupled.thresholdDb),
    };
    const changed = SATURATION_THRESHOLD.filter((key) => Math.abs(next[key] - valuesRef.current[key]) > 1e-7);
    if (commit) {
      cancelGlideFor(SATURATION_THRESHOLD);
      setModified(true);
    }
    storeValues(next);
    if (!commit || binding.current === null) return;
    if (moved !== null && gate.isGestureActive(moved)) {
      const pulled = other(moved);
      if (changed.includes(pulled) && !pulledBy.current.has(moved) && !gate.isGestureActive(pulled)) {
        pulledBy.current.set(moved, pulled);
        gate.beginGesture(pulled);
        void send(pulled, { gesture: "begin" });
      }
    }
    // Both values go into the queue at once so neither can fall behind its
    // gesture's end.
    for (const key of changed) sendValue(key, next[key]);
  };

  const currentDb = (key: BoundKey) => MAPPINGS[key].toPlain(valuesRef.current[key]);

  const textCommit = (key: BoundKey, text: string) => {
    const n = parseFirstNumber(text);
    if (n === undefined) return;
    switch (key) {
      case "saturation":
        coupledChange(n, currentDb("threshold"), "saturation", true);
        break;
      case "threshold":
        coupledChange(currentDb("saturation"), n, "threshold", true);
        break;
      default:
        localChange(key, MAPPINGS[key].fromPlain(n));
    }
  };

  const knobChange = (key: BoundKey, v: number) => {
    if (key === "saturation") coupledChange(MAPPINGS.saturation.toPlain(v), currentDb("threshold"), "saturation", true);
    else if (key === "threshold") coupledChange(currentDb("saturation"), MAPPINGS.threshold.toPlain(v), "threshold", true);
    else localChange(key, v);
  };

  useEffect(() => {
    let cancelled = false;
    const init = async () => {
      const name = initial.plugin_name;
      setPluginName(typeof name === "string" && name !== "" ? name : "Kestrane");

      const bound = bindParams(initial.params);
      if (bound === undefined) {
        queueError("Required Kestrane parameters are unavailable.");
        return;
      }
      binding.current = bound;
      valuesRef.current = { ...bound.values };
      setValues(valuesRef.current);

      // Each read applies its reply unless the user changed that setting
      // meanwhile; a failed read shows the default (`onFailure`) or nothing.
      // A reply after the time limit (a host busy loading a project) is
      // still applied when it comes, under the same rule.
      const openingRead = async (setting: OpeningRead, type: string, show: (reply: unknown) => void, onFailure: boolean) => {
        const changesBefore = userChanges.current[setting];
        const showUnlessChanged = (reply: unknown) => {
          if (!cancelled && userChanges.current[setting] === changesBefore) show(reply);
        };
        try {
          showUnlessChanged(await deviceCommand({ type }));
        } catch (failure) {
          if (failure instanceof CallTimedOut) failure.late.then(showUnlessChanged, () => undefined);
          if (onFailure) showUnlessChanged(undefined);
        }
      };

      await openingRead("preset", "kestrane.get_active_preset", showActivePreset, true);
      if (cancelled) return;
      setReceivedTexts({ ...bound.texts });
      await openingRead("autoSnap", "kestrane.get_preset_change_snap_adjust", showAutoSnap, true);
      if (cancelled) return;
      // Without the settings the dialog stays closed; the checkbox stays off.
      await openingRead("consent", "kestrane.get_diagnostic_settings", showConsent, false);
      if (cancelled) return;

      const subscriptions: [string, (message: unknown) => void][] = [
        [
          "subscribe_param_updates",
          (message) => {
            const current = binding.current;
            if (current === null) return;
            const changes: Partial<Record<BoundKey, number>> = {};
            let any = false;
            for (const { key, value } of readParamValues(message, current.keyByParamId)) {
              if (gate.offer(key, value)) {
                changes[key] = value;
                any = true;
              }
            }
            if (any) applyPushed(changes);
          },
        ],
        [
          "subscribe_custom_events",
          (message) => {
            if (!isTelemetry(message)) return;
            history.add(performance.now(), inputLevel(message));
            telemetry.setTelemetry(message);
          },
        ],
        [
          "subscribe_backend_errors",
          (message) => {
            if (isBackendError(message)) queueError(message.message);
          },
        ],
      ];
      for (const [command, handler] of subscriptions) {
        try {
          await invoke(command, { channel: new BridgeChannel(handler) });
        } catch (error) {
          // A subscription still unanswered may yet stand: the time-out is
          // already shown and the others are still asked for.
          if (!(error instanceof CallTimedOut)) {
            if (!cancelled) queueError(rejectionText(error));
            return;
          }
        }
        if (cancelled) return;
      }
    };
    void init();
    return () => {
      cancelled = true;
    };
  }, []);

  const shownText = (key: BoundKey) => {
    const received = receivedTexts[key];
    return received !== undefined && received !== "" ? received : fallbackText(key, values[key]);
  };

  const knob = (key: BoundKey, size: "large" | "small") => (
    <Knob
      label={DISPLAY_NAMES[key]}
      size={size}
      value={values[key]}
      defaultValue={DEFAULT_VALUES[key]}
      text={shownText(key)}
      onBegin={() => beginGesture(key)}
      onEnd={() => endGesture(key)}
      onChange={(v) => knobChange(key, v)}
      onTextCommit={(text) => textCommit(key, text)}
    />
  );

  const preset = presetById(activePresetId);

  // The layers, lowest first: main view, settings (with its support-file
  // dialog), presets browser, toasts, consent dialog. Whatever a modal layer
  // covers is inert, so neither the pointer nor the keyboard reaches it.
  const consentCovers = consentDialogOpen;
  const overlayCovers = consentCovers || settingsOpen || supportFileOpen || browserOpen;
  useEffect(() => {
    if (!overlayCovers) return;
    // Focus left on something now inert goes nowhere; the next Tab enters the layer.
    if (document.activeElement instanceof HTMLElement && document.activeElement.closest("[inert]") !== null) {
      document.activeElement.blur();
    }
    return trapTabKey();
  }, [overlayCovers, consentCovers, supportFileOpen]);

  return (
    <div
      class="main-view"
      data-auto-snap={autoSnap ? "on" : "off"}
      data-consent={consentChecked ? "on" : "off"}
      data-consent-dialog={consentDialogOpen ? "open" : "closed"}
      onPointerUpCapture={(event) => applyHostFocusRule(event.target)}
    >
      <Header
        inert={overlayCovers}
        pluginName={pluginName}
        onSettings={() => setSettingsOpen(true)}
        onInformation={openHelp}
        centre={<PresetBar name={preset.name} modified={modified} onStep={stepPreset} onName={() => setBrowserOpen(true)} />}
        right={
          <SnapMenu
            onSnap={() => startSnap(preset.snapAdjustTargetReductionDb)}
            onTarget={(targetDb) => {
              startSnap(targetDb);
            }}
          />
        }
      />
      <div class="body" inert={overlayCovers}>
        <section class="panel input-column">{knob("inputGain", "large")}</section>
        <div class="body-right">
          <UpperPanel
            slots={(inner) => ({
              plot: (
                <FunctionPlot
                  values={values}
                  telemetry={telemetry}
                  yLabels={true}
                  zoom={zoom}
                  onZoomChange={setZoom}
                  onBegin={(type) => {
                    beginGesture("saturation");
                    if (type === 1 || type === 3) beginGesture("threshold");
                  }}
                  onChange={(saturationDb, thresholdDb, moved) => coupledChange(saturationDb, thresholdDb, moved, true)}
                  onEnd={(type) => {
                    endGesture("saturation");
                    if (type === 1 || type === 3) endGesture("threshold");
                  }}
                />
              ),
              waveform: <WaveformView telemetry={telemetry} yLabels={false} zoom={zoom} />,
              labels: <DbLabelColumn zoom={zoom} height={inner} />,
              reduction: <LiveReductionMeter store={meterStore} max={reductionMax} onMaxChange={setReductionMax} />,
            })}
          />
          <ControlsPanel
            meter={<LiveOutputMeter store={meterStore} onReset={resetMeters} />}
            expanded={controlsExpanded}
            onExpandedChange={setControlsExpanded}
            knobs={(["threshold", "saturation", "dryWet", "outputGain"] as const).map((key) => (
              <div class="controls-knob-column" key={key}>
                {knob(key, "small")}
              </div>
            ))}
          />
        </div>
      </div>
      <ResizeGrip inert={overlayCovers} />
      {browserOpen ? (
        <PresetBrowser
          inert={consentCovers}
          activeId={activePresetId}
          modified={modified}
          autoSnap={autoSnap}
          onAutoSnapChange={changeAutoSnap}
          onLoad={(p) => void loadPreset(p)}
          onStep={stepPreset}
          onClose={() => setBrowserOpen(false)}
        />
      ) : null}
      {settingsOpen ? (
        <SettingsPanel
          inert={consentCovers || supportFileOpen}
          oversampling={oversampling}
          autoSnap={autoSnap}
          onAutoSnapChange={changeAutoSnap}
          consent={consentChecked}
          onConsentChange={changeConsent}
          onSupportFile={() => setSupportFileOpen(true)}
          onClose={() => setSettingsOpen(false)}
        />
      ) : null}
      {supportFileOpen ? (
        <SupportFileDialog inert={consentCovers} build={supportFileBuild} onGenerate={generateSupportFile} onClose={() => setSupportFileOpen(false)} />
      ) : null}
      <div class="toasts" inert={consentCovers}>
        <NotificationToast notification={notifications[0]} onDismiss={() => setNotifications(dismissFirst)} />
        <HostErrorToast error={errors[0]} onDismiss={() => setErrors(dismissFirst)} />
      </div>
      {consentDialogOpen ? <DiagnosticsConsentDialog onAnswer={changeConsent} /> : null}
    </div>
  );
}
