import { defineConfig } from "vite";

// Fonts and images stay separate files (never inlined as data URLs): the
// plug-in serves every asset from its archive by name.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2020",
  },
});
