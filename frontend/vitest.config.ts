import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// Unit tests of the page's modules. Browser tests (tests/browser) run the built page in
// chromium and are started by CTest, not by Vitest.
export default defineConfig({
  plugins: [preact()],
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "jsdom",
    setupFiles: ["tests/unit/setup.ts"],
    reporters: ["default"],
  },
});
