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
    // A ceiling for a test that hangs, not a measure: on a loaded machine the first render of a
    // view, with its modules transformed on demand, takes seconds.
    testTimeout: 30_000,
    reporters: ["default"],
  },
});
