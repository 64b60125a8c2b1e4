// Ends the running turn of a page in shell mode, for tests that go on after a reply.
import assert from "node:assert/strict";

// Waits for the running turn to end: stopped when it still runs, or a model error closed (the
// fixture's projector is a stand-in, so a reply to an image may fail).
export async function endTurn(page) {
  const stop = page.getByRole("button", { name: "Stop" });
  // Stop as it is now: one that went away meanwhile (the turn ended) is not waited for.
  for (const shown of await stop.elementHandles()) await shown.click().catch(() => undefined);
  const dialog = page.getByRole("dialog");
  await page.getByRole("button", { name: "Send message" }).or(dialog).first().waitFor();
  if (await dialog.isVisible()) {
    const shown = await dialog.innerText();
    assert.match(shown, /Model error|Generation failed/, shown);
    await dialog.getByRole("button").last().click();
    await page.getByRole("button", { name: "Send message" }).waitFor();
  }
}
