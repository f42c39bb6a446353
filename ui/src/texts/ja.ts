import type { TextTable } from "./en.js";

export const ja: TextTable = {
  callTimeouts: {
    parameters: "プラグインからパラメーターを時間内に受信できませんでした",
    paramChange: "{name} の変更がプラグインで確認されませんでした",
    parameterUpdates: "パラメーターの更新がプラグインで確認されませんでした",
    meterUpdates: "メーターと波形の更新がプラグインで確認されませんでした",
    errorReports: "ホストエラーの通知がプラグインで確認されませんでした",
    activePreset: "現在のプリセットをプラグインから時間内に受信できませんでした",
    autoSnap: "Auto Snap の設定をプラグインから時間内に受信できませんでした",
    autoSnapChange: "Auto Snap の変更がプラグインで確認されませんでした",
    diagnostics: "匿名の診断データの設定をプラグインから時間内に受信できませんでした",
    diagnosticsChange: "匿名の診断データの設定変更がプラグインで確認されませんでした",
    oversampling: "オーバーサンプリングの状態をプラグインから時間内に受信できませんでした",
    oversamplingChange: "オーバーサンプリングの変更がプラグインで確認されませんでした",
    supportFile: "サポートファイルの作成がプラグインで確認されませんでした",
    helpPage: "ヘルプページの表示がプラグインで確認されませんでした",
    other: "プラグインから時間内に応答がありませんでした",
  },
  consent: {
    title: "品質向上にご協力ください。",
    body: "匿名の診断データと、クラッシュ／内部エラーのレポートを Merrowind に送信してもよろしいですか？",
    privacy: "オーディオ、音楽データ、個人情報が送信されることはありません。",
    settings: "この設定は後から設定パネルで変更できます。",
    allow: "協力する",
    deny: "送信しない",
  },
  settings: {
    dialog: { title: "設定", close: "閉じる" },
    preset: { autoSnap: "プリセット変更時に Auto Snap" },
    oversampling: {
      title: "オーバーサンプリング",
      help: [
        "クリッパー内部の処理を高いサンプルレートで行い、クリッピングによって生じるエイリアシングを低減します。",
        "倍率を上げるほどエイリアシングは減りますが、CPU 負荷が増えます。",
        "ADAA と組み合わせると、非常に効率よくエイリアシングを抑えられます。",
      ],
    },
    adaa: {
      title: "ADAA",
      help: [
        "ADAA（Anti-Derivative Antialiasing）は、少ない処理負荷でエイリアシングを低減します。",
        "オーバーサンプリングと組み合わせると、効果がさらに高まります。",
        "通常は有効のままにしておくことをおすすめします。",
      ],
    },
    supportFile: {
      title: "サポートファイル",
      generate: "作成",
      confirmTitle: "サポートファイルの作成",
      confirmBody:
        "Kestrane がサポート用の zip ファイルを作成し、そのフォルダーを開きます。送信すると決めた場合にのみ、サポート宛てのメールに添付してください。",
      includedTitle: "含まれるもの",
      includedItems: [
        "最近の Kestrane のログファイル",
        "対応する DAW、プラグインホスト、スキャナーの最近のクラッシュ・ハングレポート（存在する場合）",
      ],
      excludedTitle: "含まれないもの",
      excludedItems: ["オーディオ、音楽、プロジェクトのデータ", "Merrowind への自動アップロード"],
      cancel: "キャンセル",
      confirmGenerate: "作成",
      generating: "作成中",
      help: "問題を報告する際は、サポートファイル（Kestrane Support.zip）をメールに添付してください。",
      privacy: "ファイルが自動でアップロードされることはありません。送信前に内容を確認できます。",
    },
    diagnostics: {
      title: "匿名の診断データ",
      help: "匿名の診断データと、クラッシュ／内部エラーのレポートを Merrowind に送信します。オーディオ、音楽データ、個人情報が送信されることはありません。",
    },
  },
  autoSnapHelp: [
    "プリセットを切り替えたときに Snap Adjust を適用するかどうかを設定します。",
    "Snap Adjust は直近 4 秒間のピーク履歴と目標リダクション量から逆算して、Input Gain、Threshold、Saturation を同時に設定します。",
  ],
  presets: {
    "initial-state": { description: ["Kestrane の初期状態です。"] },
    "gentle-peak-shave": {
      description: [
        "透明感を保ったまま、ピークを穏やかに削るマスター／ミックスバス向けのプリセットです。",
        "広いソフトニーが耳障りなクリップ歪みを抑え、トランジェントを自然に整えます。",
        "リミッターの前段で使用してください。",
      ],
      targetGainReduction: "目標 GR：\u22121 dB～\u22123 dB",
    },
    "drum-punch": {
      description: [
        "ドラムバスにパラレルで混ぜ、キット全体のパンチとアタックを強めるプリセットです。",
        "強く処理した信号を Dry/Wet で原音に重ね、自然でありながら前に出るドラムに仕上げます。",
      ],
      targetGainReduction: "目標 GR：\u22125 dB～\u22127 dB",
    },
    "club-kick-impact": {
      description: [
        "EDM、テクノ、ハウスのキックを前に押し出すための専用プリセットです。",
        "タイトなニーがアタックとサブの重さを残したままピークを削り、クラブで抜けるキックを作ります。",
      ],
      targetGainReduction: "目標 GR：\u22123 dB～\u22126 dB",
    },
    "snare-snap": {
      description: [
        "スネア単体のトラックにインサートし、スナップ感とアタックの鋭さを強調します。",
        "タイトなニーとドライのミックスがアタックの輪郭を保ち、歯切れよく抜けるスネアに仕上げます。",
      ],
      targetGainReduction: "目標 GR：\u22126 dB～\u22128 dB",
    },
    "bass-fattener": {
      description: [
        "ベースやシンセベースに音楽的な倍音を加え、存在感と重さを与えます。",
        "Dry/Wet を下げたパラレル構成で低域を保ちつつ、中域の密度を補強します。",
      ],
      targetGainReduction: "目標 GR：\u22124 dB～\u22126 dB",
    },
    "vocal-smoother": {
      description: [
        "ボーカルトラック専用の、自然でなめらかなピークコントロール用プリセットです。",
        "非常に広いソフトニーが付加される倍音を最小限に抑えながらコンプレッサーの前でピークを穏やかに丸め\u2014\u2014Pre-Comp Tamer よりもさらに繊細に\u2014\u2014ボーカルのつやを損なわずにダイナミクスを整えます。",
      ],
      targetGainReduction: "目標 GR：\u22121 dB～\u22123 dB",
    },
    "pre-comp-tamer": {
      description: [
        "コンプレッサーの前処理のための設定です。",
        "前段で鋭いトランジェントを丸めることで、よりスムーズなコンプレッションが可能になります。",
        "広いソフトニーがピークを自然に削るため、ボーカル、ギター、シンセなど幅広い素材に効果的です。",
      ],
      targetGainReduction: "目標 GR：\u22121 dB～\u22124 dB",
    },
    "hard-slam": {
      description: [
        "あえて信号を強くドライブし、攻撃的な歪みと圧力を生み出す特殊効果用プリセットです。",
        "エレクトロやトラップのドラムなど、荒々しく暴力的なサウンドが欲しい場面に最適です。",
      ],
      targetGainReduction: "目標 GR：\u22128 dB～\u221212 dB",
    },
    "master-safety": {
      description: [
        "マスターチェーンの最後尾にインサートする安全弁用プリセットです。",
        "0 dBFS でハードクリップし、Output Gain で出力を \u22120.1 dB に保ちます。正確なピーク管理のため、オーバーサンプリングはオフです。",
      ],
      targetGainReduction: "目標 GR：0 dB～\u22121 dB",
    },
  },
  snapSkipped: "入力レベルが低すぎるため、Snap Adjust を行えませんでした。",
  snapMenuLabel: "Snap Adjust プリセット",
  controls: { expand: "コントロールを展開", collapse: "コントロールを折りたたむ" },
};
