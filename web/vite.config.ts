import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { prerenderedBody } from "./src/look/prerender.ts";

// Every page carries the same pre-rendered spinner and theme variables (see src/look/prerender.ts).
function prerender(): Plugin {
  return {
    name: "avno-prerender",
    transformIndexHtml(html) {
      return html.replace("<!--avno-prerender-->", prerenderedBody("avno"));
    },
  };
}

// The global style sheet is preloaded, then linked.
function preloadStyleSheets(): Plugin {
  return {
    name: "avno-preload-styles",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        return html.replace(/<link rel="stylesheet" crossorigin href="([^"]+)">/g, (link, href: string) =>
          `<link rel="preload" as="style" crossorigin href="${href}">${link}`,
        );
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), prerender(), preloadStyleSheets()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The window's content-security policy allows no inline script, so nothing is inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The in-page crypto chunk carries libsodium's WebAssembly (about 530 kB); it is fetched only
    // by pages outside the window.
    chunkSizeWarningLimit: 600,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        chat: resolve(import.meta.dirname, "chat.html"),
        "404": resolve(import.meta.dirname, "404.html"),
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // A first dynamic import of a page transforms its whole module tree, slow on a busy machine.
    testTimeout: 60000,
  },
});
