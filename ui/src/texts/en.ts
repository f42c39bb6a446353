export const en = {
  // Time-out messages of the calls the page waits on.
  callTimeouts: {
    parameters: "Parameters not received from the plug-in in time",
    paramChange: "{name} change not confirmed by the plug-in",
    parameterUpdates: "Parameter updates not confirmed by the plug-in",
    meterUpdates: "Meter and waveform updates not confirmed by the plug-in",
    errorReports: "Host error reports not confirmed by the plug-in",
    activePreset: "Active preset not received from the plug-in in time",
    autoSnap: "Auto Snap setting not received from the plug-in in time",
    autoSnapChange: "Auto Snap change not confirmed by the plug-in",
    diagnostics: "Anonymous Diagnostic Data setting not received from the plug-in in time",
    diagnosticsChange: "Anonymous Diagnostic Data change not confirmed by the plug-in",
    oversampling: "Oversampling state not received from the plug-in in time",
    oversamplingChange: "Oversampling change not confirmed by the plug-in",
    supportFile: "Support file not confirmed by the plug-in",
    helpPage: "Help page not confirmed by the plug-in",
    other: "No answer from the plug-in in time",
  },
  consent: {
    title: "Help us improve quality.",
    body: "May we send anonymous diagnostic data and crash / internal error reports to Merrowind?",
    privacy: "We never send audio, music data, or personal information.",
    settings: "You can change this setting later in the settings panel.",
    allow: "Allow",
    deny: "Don't Send",
  },
  settings: {
    dialog: { title: "Settings", close: "Close" },
    preset: { autoSnap: "Auto Snap on Preset Change" },
    oversampling: {
      title: "Oversampling",
      help: [
        "Runs the clipper's internal processing at a higher sample rate to reduce aliasing artifacts caused by clipping.",
        "Higher factors reduce aliasing but increase CPU load.",
        "Combine with ADAA for highly efficient anti-aliasing.",
      ],
    },
    adaa: {
      title: "ADAA",
      help: [
        "ADAA (Anti-Derivative Antialiasing) reduces aliasing artifacts with low processing overhead.",
        "Combining with oversampling increases the effect further.",
        "It is generally recommended to keep this enabled.",
      ],
    },
    supportFile: {
      title: "Support File",
      generate: "Generate",
      confirmTitle: "Generate Support File",
      confirmBody:
        "Kestrane will generate a support zip and open its folder. Please attach it to your support email only if you choose to send it.",
      includedTitle: "Included",
      includedItems: [
        "Recent Kestrane log files",
        "Recent host crash and hang reports for supported DAWs, plug-in hosts, and scanners when present",
      ],
      excludedTitle: "Not included",
      excludedItems: ["Audio, music, or project data", "Automatic upload to Merrowind"],
      cancel: "Cancel",
      confirmGenerate: "Generate",
      generating: "Generating",
      help: "When reporting an issue, please attach the support file (Kestrane Support.zip) to your email.",
      privacy: "The file is not uploaded automatically. You can review it before sending.",
    },
    diagnostics: {
      title: "Anonymous Diagnostic Data",
      help: "Sends anonymous diagnostic data and crash / internal error reports to Merrowind. Audio, music data, and personal information are never sent.",
    },
  },
  autoSnapHelp: [
    "Whether to apply Snap Adjust when switching presets.",
    "Snap Adjust back-calculates from the last 4 seconds of peak history and the target reduction level to set input gain, threshold, and saturation simultaneously.",
  ],
  presets: {
    "initial-state": { description: ["The initial state of Kestrane."] },
    "gentle-peak-shave": {
      description: [
        "A preset for master and mix buses that gently shaves peaks while maintaining transparency.",
        "A wide soft knee suppresses harsh clipping distortion while naturally taming transients.",
        "Use it before a limiter.",
      ],
      targetGainReduction: "Target GR: \u22121 dB to \u22123 dB",
    },
    "drum-punch": {
      description: [
        "A preset to blend in parallel on a drum bus, boosting the punch and attack of the entire kit.",
        "Mix a heavily processed signal via Dry/Wet over the original sound for a natural yet forward-sounding drum.",
      ],
      targetGainReduction: "Target GR: \u22125 dB to \u22127 dB",
    },
    "club-kick-impact": {
      description: [
        "A dedicated preset for pushing EDM, techno, and house kicks to the front.",
        "A tight knee cuts peaks while keeping attack and sub weight, delivering a kick that cuts through the club.",
      ],
      targetGainReduction: "Target GR: \u22123 dB to \u22126 dB",
    },
    "snare-snap": {
      description: [
        "Insert on a solo snare track to accentuate snap and attack sharpness.",
        "A tight knee and dry mix preserve the contour of the attack for a crisp, cutting snare sound.",
      ],
      targetGainReduction: "Target GR: \u22126 dB to \u22128 dB",
    },
    "bass-fattener": {
      description: [
        "Adds musical harmonics to bass and synth bass, giving presence and weight.",
        "A parallel setup with reduced Dry/Wet retains the low end while reinforcing midrange density.",
      ],
      targetGainReduction: "Target GR: \u22124 dB to \u22126 dB",
    },
    "vocal-smoother": {
      description: [
        "A natural, smooth peak control preset dedicated to vocal tracks.",
        "An extremely wide soft knee minimizes added harmonics and gently rounds off peaks before a compressor\u2014even more delicate than Pre-Comp Tamer\u2014taming dynamics without sacrificing vocal sheen.",
      ],
      targetGainReduction: "Target GR: \u22121 dB to \u22123 dB",
    },
    "pre-comp-tamer": {
      description: [
        "A configuration for preprocessing before a compressor.",
        "Rounding sharp transients at the front end enables smoother compression.",
        "The wide soft knee cuts peaks naturally, making it effective for a wide range of material including vocals, guitar, and synths.",
      ],
      targetGainReduction: "Target GR: \u22121 dB to \u22124 dB",
    },
    "hard-slam": {
      description: [
        "A special-effect preset that deliberately drives the signal hard, creating aggressive distortion and pressure.",
        "Perfect for electronic and trap drums or any moment when you want a raw, brutal sound.",
      ],
      targetGainReduction: "Target GR: \u22128 dB to \u221212 dB",
    },
    "master-safety": {
      description: [
        "A safety valve preset to insert at the very end of the master chain.",
        "Hard clips at 0 dBFS and holds output at \u22120.1 dB via Output Gain. Oversampling is off for precise peak management.",
      ],
      targetGainReduction: "Target GR: 0 dB to \u22121 dB",
    },
  } as Record<string, { description: string[]; targetGainReduction?: string }>,
  snapSkipped: "Input was too quiet for Snap Adjust.",
  snapMenuLabel: "Snap Adjust preset",
  controls: { expand: "Expand controls", collapse: "Collapse controls" },
};

export type TextTable = typeof en;
