import { defineConfig } from "vite";
import preact from "@preact/preset-vite";
import { helpPages, pageDiagnosticsInline, licenseNotices } from "./build/plugins";

// The editor page. `vite build` writes the files of the archive into the output folder
// (KESTRANE_WEB_UI_OUT, default dist/), the user guide's pages among them; scripts/pack-archive.mjs
// adds the guide's assets and packs the archive. Asset names carry a content hash; the entry is
// assets/index-<hash>.js and its stylesheet assets/index-<hash>.css.
const outDir = process.env.KESTRANE_WEB_UI_OUT ?? "dist";

export default defineConfig({
  base: "/",
  plugins: [preact(), pageDiagnosticsInline(), ...licenseNotices(), helpPages()],
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2020",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // The one stylesheet is named after the entry, like the script.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
});
