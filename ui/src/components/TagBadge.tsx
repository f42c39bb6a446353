const STYLES: Record<string, [border: string, background: string, text: string]> = {
  Aggressive: ["rgb(248 113 113 / 0.42)", "rgb(127 29 29 / 0.12)", "rgb(244 244 245)"],
  Bass: ["rgb(74 222 128 / 0.4)", "rgb(20 83 45 / 0.12)", "rgb(228 228 231)"],
  Drums: ["rgb(251 146 60 / 0.42)", "rgb(124 45 18 / 0.12)", "rgb(244 244 245)"],
  Guitar: ["rgb(250 204 21 / 0.38)", "rgb(113 63 18 / 0.1)", "rgb(228 228 231)"],
  Master: ["rgb(34 211 238 / 0.42)", "rgb(22 78 99 / 0.12)", "rgb(244 244 245)"],
  "Mix Bus": ["rgb(56 189 248 / 0.38)", "rgb(12 74 110 / 0.11)", "rgb(228 228 231)"],
  Punchy: ["rgb(251 113 133 / 0.38)", "rgb(136 19 55 / 0.1)", "rgb(228 228 231)"],
  Synth: ["rgb(168 85 247 / 0.38)", "rgb(88 28 135 / 0.11)", "rgb(228 228 231)"],
  Transparent: ["rgb(125 211 252 / 0.32)", "rgb(14 116 144 / 0.08)", "rgb(212 212 216)"],
  Vocal: ["rgb(244 114 182 / 0.38)", "rgb(131 24 67 / 0.1)", "rgb(228 228 231)"],
  Warm: ["rgb(252 165 165 / 0.34)", "rgb(127 29 29 / 0.08)", "rgb(212 212 216)"],
};
const NEUTRAL: [string, string, string] = ["rgb(113 113 122 / 0.42)", "rgb(39 39 42 / 0.22)", "rgb(212 212 216)"];

export function TagBadge({ tag, compact }: { tag: string; compact?: boolean }) {
  const [border, background, color] = STYLES[tag] ?? NEUTRAL;
  return (
    <span class={`tag-badge${compact ? " tag-badge-compact" : ""}`} style={{ borderColor: border, background, color }}>
      {tag.toUpperCase()}
    </span>
  );
}
