// Ends the running turn of a page in shell mode, for tests that go on after a reply.
import assert from "node:assert/strict";

// Waits for the running turn to end: stopped when it still runs, or a model error closed (the
// fixture's projector is a stand-in, so a reply to an image may fail).
export async function endTurn(page) {
  // Stop as it is now, in one step inside the page: the same button turns into a disabled
  // "Send message" when the turn ends, and a click waiting for it to be enabled would wait for
  // the whole bound.
  await page.evaluate(() => document.querySelector("button[aria-label=Stop]")?.click());
  const dialog = page.getByRole("dialog");
  await page.getByRole("button", { name: "Send message" }).or(dialog).first().waitFor();
  if (await dialog.isVisible()) {
    const shown = await dialog.innerText();
    assert.match(shown, /Model error|Generation failed/, shown);
    await dialog.getByRole("button").last().click();
    await page.getByRole("button", { name: "Send message" }).waitFor();
  }
}
