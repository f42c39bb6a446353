import type { TextTable } from "./en.js";

export const fr: TextTable = {
  callTimeouts: {
    parameters: "Paramètres non reçus du plug-in à temps",
    paramChange: "Modification de {name} non confirmée par le plug-in",
    parameterUpdates: "Mises à jour des paramètres non confirmées par le plug-in",
    meterUpdates: "Mises à jour des vumètres et de la forme d'onde non confirmées par le plug-in",
    errorReports: "Signalements d'erreurs de l'hôte non confirmés par le plug-in",
    activePreset: "Preset actif non reçu du plug-in à temps",
    autoSnap: "Réglage Auto Snap non reçu du plug-in à temps",
    autoSnapChange: "Modification d'Auto Snap non confirmée par le plug-in",
    diagnostics: "Réglage des données de diagnostic anonymes non reçu du plug-in à temps",
    diagnosticsChange: "Modification des données de diagnostic anonymes non confirmée par le plug-in",
    oversampling: "État du suréchantillonnage non reçu du plug-in à temps",
    oversamplingChange: "Modification du suréchantillonnage non confirmée par le plug-in",
    supportFile: "Fichier d'assistance non confirmé par le plug-in",
    helpPage: "Page d'aide non confirmée par le plug-in",
    other: "Pas de réponse du plug-in à temps",
  },
  consent: {
    title: "Aidez-nous à améliorer la qualité.",
    body: "Pouvons-nous envoyer à Merrowind des données de diagnostic anonymes ainsi que des rapports de plantage et d'erreurs internes\u00a0?",
    privacy: "Nous n'envoyons jamais d'audio, de données musicales ni d'informations personnelles.",
    settings: "Vous pourrez modifier ce réglage plus tard dans le panneau des réglages.",
    allow: "Autoriser",
    deny: "Ne pas envoyer",
  },
  settings: {
    dialog: { title: "Réglages", close: "Fermer" },
    preset: { autoSnap: "Auto Snap au changement de preset" },
    oversampling: {
      title: "Suréchantillonnage",
      help: [
        "Effectue le traitement interne du clipper à une fréquence d'échantillonnage plus élevée afin de réduire les artefacts de repliement (aliasing) causés par l'écrêtage.",
        "Des facteurs plus élevés réduisent le repliement, mais augmentent la charge CPU.",
        "Combinez-le avec l'ADAA pour un anti-repliement très efficace.",
      ],
    },
    adaa: {
      title: "ADAA",
      help: [
        "L'ADAA (Anti-Derivative Antialiasing) réduit les artefacts de repliement pour un faible coût de calcul.",
        "Combiné au suréchantillonnage, son effet est encore plus marqué.",
        "Il est généralement recommandé de le laisser activé.",
      ],
    },
    supportFile: {
      title: "Fichier d'assistance",
      generate: "Générer",
      confirmTitle: "Générer le fichier d'assistance",
      confirmBody:
        "Kestrane va générer un fichier zip d'assistance et ouvrir son dossier. Joignez-le à votre e-mail au support uniquement si vous décidez de l'envoyer.",
      includedTitle: "Inclus",
      includedItems: [
        "Les fichiers journaux récents de Kestrane",
        "Les rapports récents de plantage et de blocage des DAW, hôtes de plug-ins et scanners pris en charge, le cas échéant",
      ],
      excludedTitle: "Non inclus",
      excludedItems: ["Données audio, musicales ou de projet", "Envoi automatique à Merrowind"],
      cancel: "Annuler",
      confirmGenerate: "Générer",
      generating: "Génération en cours",
      help: "Pour signaler un problème, veuillez joindre le fichier d'assistance (Kestrane Support.zip) à votre e-mail.",
      privacy: "Le fichier n'est pas envoyé automatiquement. Vous pouvez le vérifier avant de l'envoyer.",
    },
    diagnostics: {
      title: "Données de diagnostic anonymes",
      help: "Envoie à Merrowind des données de diagnostic anonymes ainsi que des rapports de plantage et d'erreurs internes. L'audio, les données musicales et les informations personnelles ne sont jamais envoyés.",
    },
  },
  autoSnapHelp: [
    "Indique s'il faut appliquer Snap Adjust lors d'un changement de preset.",
    "Snap Adjust calcule à rebours, à partir de l'historique des crêtes des 4\u00a0dernières secondes et de la réduction visée, Input Gain, Threshold et Saturation, et les règle simultanément.",
  ],
  presets: {
    "initial-state": { description: ["L'état initial de Kestrane."] },
    "gentle-peak-shave": {
      description: [
        "Un preset pour le master et les bus de mixage, qui rabote doucement les crêtes tout en préservant la transparence.",
        "Un genou doux et large atténue la distorsion d'écrêtage agressive tout en domptant naturellement les transitoires.",
        "À placer avant un limiteur.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22121\u00a0dB à \u22123\u00a0dB",
    },
    "drum-punch": {
      description: [
        "Un preset à mélanger en parallèle sur un bus de batterie pour renforcer le punch et l'attaque de tout le kit.",
        "Mélangez un signal fortement traité au son d'origine via Dry/Wet pour une batterie naturelle mais bien en avant.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22125\u00a0dB à \u22127\u00a0dB",
    },
    "club-kick-impact": {
      description: [
        "Un preset dédié pour propulser au premier plan les kicks EDM, techno et house.",
        "Un genou serré coupe les crêtes en conservant l'attaque et le poids du sub, pour un kick qui perce en club.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22123\u00a0dB à \u22126\u00a0dB",
    },
    "snare-snap": {
      description: [
        "À insérer sur une piste de caisse claire seule pour accentuer le claquement et le tranchant de l'attaque.",
        "Un genou serré et une part de signal sec dans le mélange préservent le contour de l'attaque pour une caisse claire nette et incisive.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22126\u00a0dB à \u22128\u00a0dB",
    },
    "bass-fattener": {
      description: [
        "Ajoute des harmoniques musicales à la basse et à la basse synthé, pour plus de présence et de poids.",
        "Une configuration parallèle avec un Dry/Wet réduit conserve le bas du spectre tout en densifiant les médiums.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22124\u00a0dB à \u22126\u00a0dB",
    },
    "vocal-smoother": {
      description: [
        "Un preset de contrôle des crêtes naturel et doux, dédié aux pistes vocales.",
        "Un genou doux extrêmement large limite au minimum les harmoniques ajoutées et arrondit délicatement les crêtes avant un compresseur \u2013\u00a0plus délicat encore que Pre-Comp Tamer\u00a0\u2013 pour maîtriser la dynamique sans sacrifier l'éclat de la voix.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22121\u00a0dB à \u22123\u00a0dB",
    },
    "pre-comp-tamer": {
      description: [
        "Une configuration de prétraitement à placer avant un compresseur.",
        "Arrondir les transitoires abrupts en amont permet une compression plus fluide.",
        "Le genou doux et large coupe les crêtes naturellement, ce qui le rend efficace sur de nombreuses sources, dont les voix, les guitares et les synthés.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22121\u00a0dB à \u22124\u00a0dB",
    },
    "hard-slam": {
      description: [
        "Un preset d'effet spécial qui pousse délibérément le signal très fort, pour une distorsion et une pression agressives.",
        "Idéal pour les batteries électro et trap, ou chaque fois que vous voulez un son brut et brutal.",
      ],
      targetGainReduction: "GR visée\u00a0: \u22128\u00a0dB à \u221212\u00a0dB",
    },
    "master-safety": {
      description: [
        "Un preset soupape de sécurité à insérer tout en fin de chaîne master.",
        "Écrête en dur à 0\u00a0dBFS et maintient la sortie à \u22120,1\u00a0dB via Output Gain. Le suréchantillonnage est désactivé pour une gestion précise des crêtes.",
      ],
      targetGainReduction: "GR visée\u00a0: 0\u00a0dB à \u22121\u00a0dB",
    },
  },
  snapSkipped: "Le signal d'entrée était trop faible pour Snap Adjust.",
  snapMenuLabel: "Preset Snap Adjust",
  controls: { expand: "Déplier les commandes", collapse: "Replier les commandes" },
};
