// The editor checked by axe-core against the WCAG 2.1 A and AA rules in every state a user meets,
// in Japanese (accessibility.test.mjs: the same in English, and what screen readers are told).
import { auditEveryStateTest } from "./accessibilityAudit.mjs";

auditEveryStateTest("ja", "ja-JP");
