/// <reference types="vitest" />
import { defineConfig } from "vite";

// Page settings come from the same variables as the native build's CMake
// cache (MURMO_SERVICE_ORIGIN, MURMO_WEB_APP_ORIGIN); see src/settings.ts.
const serviceOrigin = process.env.MURMO_SERVICE_ORIGIN || "https://murmo.example";
const webAppOrigin = process.env.MURMO_WEB_APP_ORIGIN || "https://app.murmo.example";

export default defineConfig({
  base: "/",
  define: {
    __MURMO_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin),
    __MURMO_WEB_APP_ORIGIN__: JSON.stringify(webAppOrigin),
  },
  esbuild: {
    jsx: "automatic",
    jsxImportSource: "preact",
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and images stay separate files: the native side serves them from
    // its own table, and inlined data URLs would only bloat the script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // One script file: every window needs all of it, and one request on the
    // custom scheme starts the page sooner than a cascade of chunks.
    rollupOptions: { output: { inlineDynamicImports: true } },
    target: "es2020",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "test/**/*.test.ts", "test/**/*.test.tsx"],
    setupFiles: ["test/setup.ts"],
    restoreMocks: true,
  },
});
