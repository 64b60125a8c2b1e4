// The model settings' choices when the back end gives no model policy: the device default and
// then every model of the fallback list, against the real back end.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assertNoViolations } from "./axe.mjs";
import { savedLogLines, useBackend, waitFor } from "./fixture.mjs";

describe("the model settings without a policy", () => {
  let fixture;
  let browser;
  useBackend({}, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("offer the default and all five fallback models", async () => {
    fixture.relay.failAnswers("desktop_model_policy", { name: "io", message: "No policy here" });
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.advancedSettingsUnlocked", "1"));
    await page.goto(`${fixture.relay.url}/chat`);
    // The model check has asked for the policy and gone on without it.
    await page.waitForFunction(() => ["missing", "error", "ready"].includes(document.querySelector("main")?.dataset.gate ?? ""));
    await waitFor(async () => (await savedLogLines(page)).some((l) => l.startsWith("[error] Failed to resolve device-specific default model")), "the policy's failure logged");

    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Model settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Model Settings" });
    await dialog.getByRole("combobox", { name: "Model" }).click();
    const options = page.getByRole("listbox").getByRole("option");
    await options.first().waitFor();
    assert.deepEqual(await options.allInnerTexts(), [
      "LFM 2.5 VL 1.6B (Q4_0) (Default)",
      "Qwen 3.5 4B (Q4_K_M)",
      "LFM 2.5 VL 1.6B (Q4_0)",
      "Qwen 3.5 0.8B (Q4_K_M)",
      "Qwen 3.5 2B (Q8_0)",
      "Gemma 4 E2B (Q4_K_M)",
    ]);
    await assertNoViolations(page, "the model choices without a policy");
    await page.close();
  });
});
