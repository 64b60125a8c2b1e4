// Image attachments in shell mode against the real back end: a picked PNG becomes a small JPEG
// tile, is stored encrypted with the message, and the message and its tile survive a reload.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { promisify } from "node:util";
import { useChatBackend } from "./fixture.mjs";

describe("image attachments", () => {
  let fixture;
  let browser;
  useChatBackend({ shellMode: true }, (f, b) => {
    fixture = f;
    browser = b;
  });

  test("a picked PNG shows its tile, is stored with the message and survives a reload", async () => {
    const png = join(fixture.home, "Red Square.PNG");
    await promisify(execFile)("convert", ["-size", "64x48", "xc:#c03020", `png:${png}`]);
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("avno.modelSettings", JSON.stringify({ modelId: "", contextLength: "1200" })));
    await page.goto(`${fixture.relay.url}/chat`);
    await page.locator("main[data-gate=ready]").waitFor({ timeout: 30000 });

    fixture.relay.queueDialogAnswer([png]);
    await page.getByRole("button", { name: "Add photos" }).click();
    await page.getByTestId("pending-image").waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId("pending-image").locator("img").getAttribute("alt"), "Red Square.jpg");
    // Removing and attaching again works the same way.
    await page.getByRole("button", { name: "Remove image" }).click();
    assert.equal(await page.getByTestId("pending-image").count(), 0);
    fixture.relay.queueDialogAnswer([png]);
    await page.getByRole("button", { name: "Add photos" }).click();
    await page.getByTestId("pending-image").waitFor({ timeout: 15000 });

    // An image alone may be sent: the stored message keeps the empty text.
    await page.getByRole("button", { name: "Send message" }).click();
    const sent = page.locator("article[data-sender=self]");
    await sent.getByTestId("image-tile").waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId("pending-image").count(), 0);
    const sessionUuid = new URL(page.url()).searchParams.get("session");
    assert.ok(sessionUuid);
    const messages = (await fixture.relay.backend.call("chat_db_get_messages", { args: { sessionUuid } })).ok;
    const mine = messages.find((m) => m.sender === "self");
    assert.equal(mine.text, "");
    assert.equal(mine.attachments.length, 1);
    const [attachment] = mine.attachments;
    assert.equal(attachment.kind, "image");
    assert.equal(attachment.name, "Red Square.jpg");
    // The stored file is the sealed JPEG: not the JPEG's own bytes.
    const folder = join(fixture.home, "data", "io.orvi.avno", "avno_llmchat_attachments_v2");
    assert.ok((await readdir(folder)).includes(attachment.id));
    const sealed = await readFile(join(folder, attachment.id));
    assert.ok(sealed.length > attachment.size - 1);
    assert.notEqual(sealed.subarray(0, 3).toString("hex"), "ffd8ff");
    // The page's copy for the model is gone once the turn ended (stopped here, if still running).
    // The fixture's projector is a stand-in, so the reply may fail with a model error instead.
    const stop = page.getByRole("button", { name: "Stop" });
    if (await stop.isVisible()) await stop.click().catch(() => undefined);
    const dialog = page.getByRole("dialog");
    await page.getByRole("button", { name: "Send message" }).or(dialog).first().waitFor({ timeout: 60000 });
    if (await dialog.isVisible()) {
      const shown = await dialog.innerText();
      assert.match(shown, /Model error|Generation failed/, shown);
      await dialog.getByRole("button").last().click();
      await page.getByRole("button", { name: "Send message" }).waitFor({ timeout: 10000 });
    }
    const copies = join(fixture.home, "data", "io.orvi.avno", "avno_llmchat_inference_images");
    const waitEmpty = Date.now() + 20000;
    while ((await readdir(copies).catch(() => [])).length > 0 && Date.now() < waitEmpty) await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(await readdir(copies).catch(() => []), []);

    await page.reload();
    await page.locator("main[data-messages=loaded]").waitFor({ timeout: 20000 });
    await page.locator("article[data-sender=self]").getByTestId("image-tile").waitFor({ timeout: 15000 });
    assert.equal(await page.locator("article[data-sender=self]").getByTestId("image-tile").getAttribute("aria-label"), "Red Square.jpg");
    await page.close();
  });
});
