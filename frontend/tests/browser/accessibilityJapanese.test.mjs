// The editor checked by axe-core against the WCAG 2.1 A and AA rules in every state a user meets,
// in Japanese (accessibility.test.mjs: the same in English, and what screen readers are told).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { auditEveryState } from "./accessibilityAudit.mjs";
import { launch } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe("accessibility (axe-core, WCAG 2.1 A and AA)", () => {
  it("has no violations in any state (ja)", async () => {
    assert.deepEqual(await auditEveryState(browser, "ja", "ja-JP"), []);
  });
});
