import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { defineConfig, type Plugin } from "vite";

// The help pages load their fonts by fixed names from help/assets/fonts.
const HELP_FONTS = [
  "@fontsource/inter/files/inter-latin-400-normal.woff2",
  "@fontsource/inter/files/inter-latin-600-normal.woff2",
  "@fontsource/inter/files/inter-latin-700-normal.woff2",
  "@fontsource/noto-sans-jp/files/noto-sans-jp-japanese-400-normal.woff2",
  "@fontsource/noto-sans-jp/files/noto-sans-jp-japanese-500-normal.woff2",
  "@fontsource/noto-sans-jp/files/noto-sans-jp-japanese-600-normal.woff2",
  "@fontsource/noto-sans-jp/files/noto-sans-jp-japanese-700-normal.woff2",
];

function helpFonts(): Plugin {
  return {
    name: "kestrane-help-fonts",
    apply: "build",
    writeBundle(options) {
      const target = path.join(options.dir ?? "dist", "help/assets/fonts");
      mkdirSync(target, { recursive: true });
      for (const font of HELP_FONTS) copyFileSync(path.join("node_modules", font), path.join(target, path.basename(font)));
    },
  };
}

// Fonts and images stay separate files (never inlined as data URLs): the
// plug-in serves every asset from its archive by name.
export default defineConfig({
  base: "/",
  plugins: [helpFonts()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2020",
  },
});
