// The relay, as the window does, hands a dictation's audio chunks to the real back end in their
// order even when their calls arrive the other way round on two connections; a chunk whose
// predecessor never comes still goes on, late.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { useBackend, waitFor } from "./fixture.mjs";

describe("the relay's order of audio chunks", () => {
  let fixture;
  useBackend({ shellMode: true }, (f) => {
    fixture = f;
  });

  const feed = (session, sequence) =>
    fetch(`${fixture.relay.url}/__ipc/voice_feed`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream", "x-voice-session": session, "x-voice-sequence": String(sequence) },
      body: new Uint8Array(9600),
    }).then((response) => response.json());
  const forwarded = (session) =>
    fixture.relay.calls.filter((c) => c.cmd === "voice_feed" && c.headers["x-voice-session"] === session).map((c) => Number(c.headers["x-voice-sequence"]));

  test("a chunk that arrives before the one ahead of it waits for it, and goes on as soon as that one has", async () => {
    // A wait far longer than the test: the second chunk must go on because the first did, not
    // because its wait ran out.
    const holdMs = 20000;
    fixture.relay.setChunkWait(holdMs);
    try {
      const arrived = fixture.relay.arrivedCalls();
      const second = feed("ordered", 1);
      await waitFor(() => fixture.relay.arrivedCalls() > arrived, "the second chunk at the relay");
      const sent = Date.now();
      const first = feed("ordered", 0);
      // No session of that id runs: the back end answers false to both, in the order it got them.
      assert.deepEqual(await Promise.all([first, second]), [false, false]);
      assert.ok(Date.now() - sent < holdMs / 2, `both answers came ${Date.now() - sent} ms after the first chunk was sent`);
      assert.deepEqual(forwarded("ordered"), [0, 1]);
    } finally {
      fixture.relay.setChunkWait(2000);
    }
  });

  test("a chunk whose predecessor never comes goes on by itself", async () => {
    assert.equal(await feed("gap", 3), false);
    assert.deepEqual(forwarded("gap"), [3]);
  });
});
