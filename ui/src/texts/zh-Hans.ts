import type { TextTable } from "./en.js";

export const zhHans: TextTable = {
  callTimeouts: {
    parameters: "未能及时从插件收到参数",
    paramChange: "插件未确认 {name} 的更改",
    parameterUpdates: "插件未确认参数更新",
    meterUpdates: "插件未确认电平表和波形更新",
    errorReports: "插件未确认主机错误通知",
    activePreset: "未能及时从插件收到当前预设",
    autoSnap: "未能及时从插件收到 Auto Snap 设置",
    autoSnapChange: "插件未确认 Auto Snap 的更改",
    diagnostics: "未能及时从插件收到匿名诊断数据设置",
    diagnosticsChange: "插件未确认匿名诊断数据设置的更改",
    oversampling: "未能及时从插件收到过采样状态",
    oversamplingChange: "插件未确认过采样的更改",
    supportFile: "插件未确认支持文件",
    helpPage: "插件未确认帮助页面",
    other: "插件未及时响应",
  },
  consent: {
    title: "帮助我们提升品质。",
    body: "我们能否向 Merrowind 发送匿名诊断数据以及崩溃／内部错误报告？",
    privacy: "我们绝不会发送音频、音乐数据或个人信息。",
    settings: "之后可以在设置面板中更改此项设置。",
    allow: "允许",
    deny: "不发送",
  },
  settings: {
    dialog: { title: "设置", close: "关闭" },
    preset: { autoSnap: "切换预设时 Auto Snap" },
    oversampling: {
      title: "过采样",
      help: [
        "以更高的采样率运行削波器的内部处理，以减少削波产生的混叠失真。",
        "倍率越高，混叠越少，但 CPU 负载也越高。",
        "与 ADAA 结合使用，可实现非常高效的抗混叠。",
      ],
    },
    adaa: {
      title: "ADAA",
      help: [
        "ADAA（Anti-Derivative Antialiasing，反导数抗混叠）能以很低的处理开销减少混叠失真。",
        "与过采样结合使用，效果更佳。",
        "通常建议保持开启。",
      ],
    },
    supportFile: {
      title: "支持文件",
      generate: "生成",
      confirmTitle: "生成支持文件",
      confirmBody: "Kestrane 将生成一个支持用的 zip 文件并打开其所在文件夹。只有在您决定发送时，才需将其附加到发给技术支持的邮件中。",
      includedTitle: "包含内容",
      includedItems: ["最近的 Kestrane 日志文件", "受支持的 DAW、插件宿主和扫描程序最近的崩溃与无响应报告（如有）"],
      excludedTitle: "不包含内容",
      excludedItems: ["音频、音乐或工程数据", "自动上传至 Merrowind"],
      cancel: "取消",
      confirmGenerate: "生成",
      generating: "正在生成",
      help: "报告问题时，请将支持文件（Kestrane Support.zip）附加到邮件中。",
      privacy: "该文件不会自动上传。您可以在发送前检查其内容。",
    },
    diagnostics: {
      title: "匿名诊断数据",
      help: "向 Merrowind 发送匿名诊断数据以及崩溃／内部错误报告。绝不会发送音频、音乐数据或个人信息。",
    },
  },
  autoSnapHelp: [
    "设置切换预设时是否应用 Snap Adjust。",
    "Snap Adjust 根据最近 4 秒的峰值历史和目标削减量进行反推，同时设置 Input Gain、Threshold 和 Saturation。",
  ],
  presets: {
    "initial-state": { description: ["Kestrane 的初始状态。"] },
    "gentle-peak-shave": {
      description: [
        "适用于主总线和混音总线的预设，在保持通透感的同时柔和地削去峰值。",
        "宽广的软拐点可抑制刺耳的削波失真，同时自然地驯服瞬态。",
        "请在限制器之前使用。",
      ],
      targetGainReduction: "目标 GR：\u22121 dB 至 \u22123 dB",
    },
    "drum-punch": {
      description: [
        "用于在鼓总线上并行混合的预设，可增强整套鼓的冲击力和起音。",
        "通过 Dry/Wet 将经过重度处理的信号叠加到原声上，得到自然而又突出的鼓声。",
      ],
      targetGainReduction: "目标 GR：\u22125 dB 至 \u22127 dB",
    },
    "club-kick-impact": {
      description: [
        "专为将 EDM、Techno 和 House 的底鼓推到前面而设计的预设。",
        "紧凑的拐点在削去峰值的同时保留起音和超低频的分量，打造能在俱乐部中穿透而出的底鼓。",
      ],
      targetGainReduction: "目标 GR：\u22123 dB 至 \u22126 dB",
    },
    "snare-snap": {
      description: [
        "插入在单独的军鼓轨道上，突出军鼓的清脆感和起音的锐利度。",
        "紧凑的拐点和干声混合保留了起音的轮廓，带来干脆利落、穿透力强的军鼓声。",
      ],
      targetGainReduction: "目标 GR：\u22126 dB 至 \u22128 dB",
    },
    "bass-fattener": {
      description: ["为贝斯和合成器贝斯添加悦耳的谐波，赋予其存在感和厚重感。", "降低 Dry/Wet 的并行设置在保留低频的同时增强中频密度。"],
      targetGainReduction: "目标 GR：\u22124 dB 至 \u22126 dB",
    },
    "vocal-smoother": {
      description: [
        "专用于人声轨道的自然、平滑的峰值控制预设。",
        "极宽的软拐点将附加谐波降至最低，并在压缩器之前柔和地圆滑峰值\u2014\u2014比 Pre-Comp Tamer 更加细腻\u2014\u2014在不牺牲人声光泽的前提下驯服动态。",
      ],
      targetGainReduction: "目标 GR：\u22121 dB 至 \u22123 dB",
    },
    "pre-comp-tamer": {
      description: [
        "用于压缩器之前预处理的配置。",
        "在前端圆滑尖锐的瞬态，可以让压缩更加平顺。",
        "宽广的软拐点能自然地削去峰值，因此对人声、吉他、合成器等多种素材都很有效。",
      ],
      targetGainReduction: "目标 GR：\u22121 dB 至 \u22124 dB",
    },
    "hard-slam": {
      description: [
        "一款特殊效果预设，刻意以强力驱动信号，制造激进的失真和压迫感。",
        "非常适合电子和 Trap 鼓，或任何需要粗犷、猛烈声音的时刻。",
      ],
      targetGainReduction: "目标 GR：\u22128 dB 至 \u221212 dB",
    },
    "master-safety": {
      description: [
        "插入在主总线处理链最末端的安全阀预设。",
        "在 0 dBFS 处硬削波，并通过 Output Gain 将输出保持在 \u22120.1 dB。为实现精确的峰值管理，过采样已关闭。",
      ],
      targetGainReduction: "目标 GR：0 dB 至 \u22121 dB",
    },
  },
  snapSkipped: "输入信号过低，无法执行 Snap Adjust。",
  snapMenuLabel: "Snap Adjust 预设",
  controls: { expand: "展开控件", collapse: "收起控件" },
};
