import type { TextTable } from "./en.js";

export const es: TextTable = {
  callTimeouts: {
    parameters: "Parámetros no recibidos del plug-in a tiempo",
    paramChange: "Cambio de {name} no confirmado por el plug-in",
    parameterUpdates: "Actualizaciones de parámetros no confirmadas por el plug-in",
    meterUpdates: "Actualizaciones de medidores y forma de onda no confirmadas por el plug-in",
    errorReports: "Avisos de errores del host no confirmados por el plug-in",
    activePreset: "Preset activo no recibido del plug-in a tiempo",
    autoSnap: "Ajuste de Auto Snap no recibido del plug-in a tiempo",
    autoSnapChange: "Cambio de Auto Snap no confirmado por el plug-in",
    diagnostics: "Ajuste de datos de diagnóstico anónimos no recibido del plug-in a tiempo",
    diagnosticsChange: "Cambio de datos de diagnóstico anónimos no confirmado por el plug-in",
    oversampling: "Estado del sobremuestreo no recibido del plug-in a tiempo",
    oversamplingChange: "Cambio de sobremuestreo no confirmado por el plug-in",
    supportFile: "Archivo de soporte no confirmado por el plug-in",
    helpPage: "Página de ayuda no confirmada por el plug-in",
    other: "Sin respuesta del plug-in a tiempo",
  },
  consent: {
    title: "Ayúdanos a mejorar la calidad.",
    body: "¿Podemos enviar a Merrowind datos de diagnóstico anónimos e informes de fallos y errores internos?",
    privacy: "Nunca enviamos audio, datos musicales ni información personal.",
    settings: "Puedes cambiar este ajuste más adelante en el panel de ajustes.",
    allow: "Permitir",
    deny: "No enviar",
  },
  settings: {
    dialog: { title: "Ajustes", close: "Cerrar" },
    preset: { autoSnap: "Auto Snap al cambiar de preset" },
    oversampling: {
      title: "Sobremuestreo",
      help: [
        "Ejecuta el procesamiento interno del clipper a una frecuencia de muestreo más alta para reducir los artefactos de aliasing que produce el recorte.",
        "Los factores más altos reducen el aliasing, pero aumentan la carga de CPU.",
        "Combínalo con ADAA para un antialiasing muy eficiente.",
      ],
    },
    adaa: {
      title: "ADAA",
      help: [
        "ADAA (Anti-Derivative Antialiasing) reduce los artefactos de aliasing con un coste de procesamiento bajo.",
        "Si se combina con el sobremuestreo, el efecto es aún mayor.",
        "En general, se recomienda mantenerlo activado.",
      ],
    },
    supportFile: {
      title: "Archivo de soporte",
      generate: "Generar",
      confirmTitle: "Generar archivo de soporte",
      confirmBody:
        "Kestrane generará un archivo zip de soporte y abrirá su carpeta. Adjúntalo a tu correo de soporte solo si decides enviarlo.",
      includedTitle: "Incluido",
      includedItems: [
        "Archivos de registro recientes de Kestrane",
        "Informes recientes de fallos y bloqueos de los DAW, hosts de plug-ins y escáneres compatibles, si existen",
      ],
      excludedTitle: "No incluido",
      excludedItems: ["Datos de audio, música o proyectos", "Envío automático a Merrowind"],
      cancel: "Cancelar",
      confirmGenerate: "Generar",
      generating: "Generando",
      help: "Al informar de un problema, adjunta el archivo de soporte (Kestrane Support.zip) a tu correo.",
      privacy: "El archivo no se sube automáticamente. Puedes revisarlo antes de enviarlo.",
    },
    diagnostics: {
      title: "Datos de diagnóstico anónimos",
      help: "Envía a Merrowind datos de diagnóstico anónimos e informes de fallos y errores internos. Nunca se envían audio, datos musicales ni información personal.",
    },
  },
  autoSnapHelp: [
    "Indica si se aplica Snap Adjust al cambiar de preset.",
    "Snap Adjust calcula, a partir del historial de picos de los últimos 4 segundos y del nivel de reducción objetivo, Input Gain, Threshold y Saturation, y los ajusta a la vez.",
  ],
  presets: {
    "initial-state": { description: ["El estado inicial de Kestrane."] },
    "gentle-peak-shave": {
      description: [
        "Un preset para el máster y los buses de mezcla que recorta suavemente los picos manteniendo la transparencia.",
        "Una rodilla suave y amplia contiene la distorsión áspera del recorte y doma los transitorios de forma natural.",
        "Úsalo antes de un limitador.",
      ],
      targetGainReduction: "GR objetivo: de \u22121 dB a \u22123 dB",
    },
    "drum-punch": {
      description: [
        "Un preset para mezclar en paralelo en un bus de batería que refuerza la pegada y el ataque de todo el kit.",
        "Mezcla una señal muy procesada con el sonido original mediante Dry/Wet para lograr una batería natural pero presente.",
      ],
      targetGainReduction: "GR objetivo: de \u22125 dB a \u22127 dB",
    },
    "club-kick-impact": {
      description: [
        "Un preset específico para llevar al frente los bombos de EDM, techno y house.",
        "Una rodilla estrecha recorta los picos conservando el ataque y el peso de los subgraves, para un bombo que se abre paso en el club.",
      ],
      targetGainReduction: "GR objetivo: de \u22123 dB a \u22126 dB",
    },
    "snare-snap": {
      description: [
        "Insértalo en una pista de caja en solitario para acentuar el chasquido y la nitidez del ataque.",
        "Una rodilla estrecha y una mezcla con parte de señal seca conservan el contorno del ataque para un sonido de caja nítido y cortante.",
      ],
      targetGainReduction: "GR objetivo: de \u22126 dB a \u22128 dB",
    },
    "bass-fattener": {
      description: [
        "Añade armónicos musicales al bajo y al bajo de sintetizador, dándoles presencia y peso.",
        "Una configuración en paralelo con el Dry/Wet reducido conserva los graves y refuerza la densidad de los medios.",
      ],
      targetGainReduction: "GR objetivo: de \u22124 dB a \u22126 dB",
    },
    "vocal-smoother": {
      description: [
        "Un preset de control de picos natural y suave, pensado para pistas vocales.",
        "Una rodilla suave extremadamente amplia reduce al mínimo los armónicos añadidos y redondea con delicadeza los picos antes de un compresor \u2014aún más sutil que Pre-Comp Tamer\u2014, domando la dinámica sin sacrificar el brillo de la voz.",
      ],
      targetGainReduction: "GR objetivo: de \u22121 dB a \u22123 dB",
    },
    "pre-comp-tamer": {
      description: [
        "Una configuración de preprocesado para usar antes de un compresor.",
        "Redondear los transitorios bruscos al principio de la cadena permite una compresión más suave.",
        "La rodilla suave y amplia recorta los picos de forma natural, por lo que resulta eficaz en materiales muy diversos, como voces, guitarras y sintetizadores.",
      ],
      targetGainReduction: "GR objetivo: de \u22121 dB a \u22124 dB",
    },
    "hard-slam": {
      description: [
        "Un preset de efecto especial que satura la señal a propósito con fuerza, creando distorsión y presión agresivas.",
        "Perfecto para baterías electrónicas y de trap, o para cualquier momento en que busques un sonido crudo y brutal.",
      ],
      targetGainReduction: "GR objetivo: de \u22128 dB a \u221212 dB",
    },
    "master-safety": {
      description: [
        "Un preset de válvula de seguridad para insertar al final de la cadena del máster.",
        "Recorta de forma dura a 0 dBFS y mantiene la salida en \u22120,1 dB mediante Output Gain. El sobremuestreo está desactivado para un control preciso de los picos.",
      ],
      targetGainReduction: "GR objetivo: de 0 dB a \u22121 dB",
    },
  },
  snapSkipped: "La señal de entrada era demasiado baja para Snap Adjust.",
  snapMenuLabel: "Preset de Snap Adjust",
  controls: { expand: "Expandir controles", collapse: "Contraer controles" },
};
