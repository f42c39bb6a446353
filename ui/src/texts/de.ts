import type { TextTable } from "./en.js";

export const de: TextTable = {
  callTimeouts: {
    parameters: "Parameter nicht rechtzeitig vom Plug-in erhalten",
    paramChange: "Änderung von {name} vom Plug-in nicht bestätigt",
    parameterUpdates: "Parameter-Aktualisierungen vom Plug-in nicht bestätigt",
    meterUpdates: "Pegel- und Wellenform-Aktualisierungen vom Plug-in nicht bestätigt",
    errorReports: "Meldungen von Host-Fehlern vom Plug-in nicht bestätigt",
    activePreset: "Aktives Preset nicht rechtzeitig vom Plug-in erhalten",
    autoSnap: "Einstellung von Auto Snap nicht rechtzeitig vom Plug-in erhalten",
    autoSnapChange: "Änderung von Auto Snap vom Plug-in nicht bestätigt",
    diagnostics: "Einstellung der anonymen Diagnosedaten nicht rechtzeitig vom Plug-in erhalten",
    diagnosticsChange: "Änderung der anonymen Diagnosedaten vom Plug-in nicht bestätigt",
    oversampling: "Oversampling-Zustand nicht rechtzeitig vom Plug-in erhalten",
    oversamplingChange: "Oversampling-Änderung vom Plug-in nicht bestätigt",
    supportFile: "Support-Datei vom Plug-in nicht bestätigt",
    helpPage: "Hilfeseite vom Plug-in nicht bestätigt",
    other: "Keine rechtzeitige Antwort vom Plug-in",
  },
  consent: {
    title: "Helfen Sie uns, die Qualität zu verbessern.",
    body: "Dürfen wir anonyme Diagnosedaten sowie Absturz- und interne Fehlerberichte an Merrowind senden?",
    privacy: "Wir senden niemals Audio, Musikdaten oder persönliche Informationen.",
    settings: "Sie können diese Einstellung später im Einstellungsfenster ändern.",
    allow: "Erlauben",
    deny: "Nicht senden",
  },
  settings: {
    dialog: { title: "Einstellungen", close: "Schließen" },
    preset: { autoSnap: "Auto Snap beim Presetwechsel" },
    oversampling: {
      title: "Oversampling",
      help: [
        "Führt die interne Verarbeitung des Clippers mit einer höheren Abtastrate aus, um durch das Clipping entstehende Aliasing-Artefakte zu verringern.",
        "Höhere Faktoren verringern das Aliasing, erhöhen aber die CPU-Last.",
        "In Kombination mit ADAA erzielen Sie ein besonders effizientes Anti-Aliasing.",
      ],
    },
    adaa: {
      title: "ADAA",
      help: [
        "ADAA (Anti-Derivative Antialiasing) verringert Aliasing-Artefakte bei geringem Rechenaufwand.",
        "Zusammen mit Oversampling wird die Wirkung noch größer.",
        "Wir empfehlen, diese Option grundsätzlich eingeschaltet zu lassen.",
      ],
    },
    supportFile: {
      title: "Support-Datei",
      generate: "Erstellen",
      confirmTitle: "Support-Datei erstellen",
      confirmBody:
        "Kestrane erstellt eine Support-ZIP-Datei und öffnet ihren Ordner. Hängen Sie sie nur dann an Ihre Support-E-Mail an, wenn Sie sie senden möchten.",
      includedTitle: "Enthalten",
      includedItems: [
        "Aktuelle Kestrane-Logdateien",
        "Aktuelle Absturz- und Hänger-Berichte unterstützter DAWs, Plug-in-Hosts und Scanner, sofern vorhanden",
      ],
      excludedTitle: "Nicht enthalten",
      excludedItems: ["Audio-, Musik- oder Projektdaten", "Automatisches Hochladen zu Merrowind"],
      cancel: "Abbrechen",
      confirmGenerate: "Erstellen",
      generating: "Wird erstellt",
      help: "Wenn Sie ein Problem melden, hängen Sie bitte die Support-Datei (Kestrane Support.zip) an Ihre E-Mail an.",
      privacy: "Die Datei wird nicht automatisch hochgeladen. Sie können sie vor dem Senden prüfen.",
    },
    diagnostics: {
      title: "Anonyme Diagnosedaten",
      help: "Sendet anonyme Diagnosedaten sowie Absturz- und interne Fehlerberichte an Merrowind. Audio, Musikdaten und persönliche Informationen werden niemals gesendet.",
    },
  },
  autoSnapHelp: [
    "Legt fest, ob beim Wechsel des Presets Snap Adjust angewendet wird.",
    "Snap Adjust errechnet aus dem Peak-Verlauf der letzten 4 Sekunden und der angestrebten Reduktion rückwärts Input Gain, Threshold und Saturation und stellt sie gleichzeitig ein.",
  ],
  presets: {
    "initial-state": { description: ["Der Ausgangszustand von Kestrane."] },
    "gentle-peak-shave": {
      description: [
        "Ein Preset für Master- und Mixbusse, das Spitzen sanft abträgt und dabei die Transparenz bewahrt.",
        "Ein breites Soft Knee unterdrückt raue Clipping-Verzerrungen und bändigt Transienten auf natürliche Weise.",
        "Setzen Sie es vor einem Limiter ein.",
      ],
      targetGainReduction: "Ziel-GR: \u22121 dB bis \u22123 dB",
    },
    "drum-punch": {
      description: [
        "Ein Preset zum parallelen Beimischen auf dem Drumbus, das Punch und Attack des gesamten Kits verstärkt.",
        "Mischen Sie über Dry/Wet ein stark bearbeitetes Signal zum Originalklang – für natürliche und zugleich präsente Drums.",
      ],
      targetGainReduction: "Ziel-GR: \u22125 dB bis \u22127 dB",
    },
    "club-kick-impact": {
      description: [
        "Ein spezielles Preset, das Kicks in EDM, Techno und House nach vorne bringt.",
        "Ein straffes Knee kappt die Spitzen, erhält aber Attack und Subgewicht – für eine Kick, die sich im Club durchsetzt.",
      ],
      targetGainReduction: "Ziel-GR: \u22123 dB bis \u22126 dB",
    },
    "snare-snap": {
      description: [
        "Als Insert auf einer einzelnen Snare-Spur betont es den Snap und die Schärfe des Attacks.",
        "Ein straffes Knee und ein Anteil trockenen Signals im Mix bewahren die Kontur des Attacks für einen knackigen, durchsetzungsfähigen Snare-Sound.",
      ],
      targetGainReduction: "Ziel-GR: \u22126 dB bis \u22128 dB",
    },
    "bass-fattener": {
      description: [
        "Fügt Bass und Synthbass musikalische Obertöne hinzu und verleiht ihnen Präsenz und Gewicht.",
        "Ein paralleles Setup mit reduziertem Dry/Wet erhält das Bassfundament und verdichtet zugleich die Mitten.",
      ],
      targetGainReduction: "Ziel-GR: \u22124 dB bis \u22126 dB",
    },
    "vocal-smoother": {
      description: [
        "Ein Preset für natürliche, weiche Peak-Kontrolle, speziell für Gesangsspuren.",
        "Ein extrem breites Soft Knee hält zusätzliche Obertöne minimal und rundet Spitzen vor einem Kompressor sanft ab \u2013 noch feiner als Pre-Comp Tamer \u2013 und bändigt die Dynamik, ohne den Glanz der Stimme zu opfern.",
      ],
      targetGainReduction: "Ziel-GR: \u22121 dB bis \u22123 dB",
    },
    "pre-comp-tamer": {
      description: [
        "Eine Einstellung zur Vorbearbeitung vor einem Kompressor.",
        "Werden scharfe Transienten schon am Anfang der Kette abgerundet, arbeitet die Kompression geschmeidiger.",
        "Das breite Soft Knee kappt Spitzen auf natürliche Weise und eignet sich daher für viele Signale, darunter Gesang, Gitarre und Synthesizer.",
      ],
      targetGainReduction: "Ziel-GR: \u22121 dB bis \u22124 dB",
    },
    "hard-slam": {
      description: [
        "Ein Effekt-Preset, das das Signal bewusst hart antreibt und so aggressive Verzerrung und Druck erzeugt.",
        "Ideal für Electronic- und Trap-Drums oder für jeden Moment, in dem Sie einen rohen, brachialen Sound wollen.",
      ],
      targetGainReduction: "Ziel-GR: \u22128 dB bis \u221212 dB",
    },
    "master-safety": {
      description: [
        "Ein Sicherheitsventil-Preset für das Ende der Masterkette.",
        "Clippt hart bei 0 dBFS und hält den Ausgang über Output Gain bei \u22120,1 dB. Für eine präzise Peak-Kontrolle ist Oversampling ausgeschaltet.",
      ],
      targetGainReduction: "Ziel-GR: 0 dB bis \u22121 dB",
    },
  },
  snapSkipped: "Das Eingangssignal war für Snap Adjust zu leise.",
  snapMenuLabel: "Snap-Adjust-Preset",
  controls: { expand: "Regler ausklappen", collapse: "Regler einklappen" },
};
