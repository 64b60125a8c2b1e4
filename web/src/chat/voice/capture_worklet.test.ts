// The audio worklet of public/, run in a small stand-in of the worklet scope.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { runInNewContext } from "node:vm";
import { describe, expect, test } from "vitest";

interface Posted {
  message: unknown;
  transfer?: unknown[];
}

interface Processor {
  port: { onmessage: (event: { data: unknown }) => void };
  process(inputs: Float32Array[][]): boolean;
}

const source = readFileSync(resolve(import.meta.dirname, "../../../public/voice-capture-worklet.js"), "utf8");

function loadProcessor(sampleRate = 48000): { processor: Processor; posted: Posted[]; name: string } {
  const posted: Posted[] = [];
  let registered: { name: string; ctor: new () => Processor } | undefined;
  class AudioWorkletProcessor {
    port = {
      onmessage: (_: { data: unknown }) => {},
      postMessage: (message: unknown, transfer?: unknown[]) => posted.push({ message, transfer }),
    };
  }
  runInNewContext(source, {
    AudioWorkletProcessor,
    sampleRate,
    registerProcessor: (name: string, ctor: new () => Processor) => (registered = { name, ctor }),
    Math,
    Number,
    ArrayBuffer,
    DataView,
  });
  if (!registered) throw new Error("no processor registered");
  return { processor: new registered.ctor(), posted, name: registered.name };
}

const send = (p: Processor, data: unknown) => p.port.onmessage({ data });
const block = (values: number[] | number, length = 128) =>
  [[Float32Array.from(typeof values === "number" ? Array(length).fill(values) : values)]];
const chunks = (posted: Posted[]) =>
  posted.flatMap((p) => {
    const m = p.message as { pcm?: ArrayBuffer };
    return m.pcm ? [m.pcm] : [];
  });

describe("voice capture worklet", () => {
  test("registers under its name and stays silent until started", () => {
    const { processor, posted, name } = loadProcessor();
    expect(name).toBe("avno-voice-capture");
    expect(processor.process(block(0.5))).toBe(true);
    expect(processor.process([])).toBe(true);
    expect(posted).toEqual([]);
  });

  test("a 48 kHz context gives chunks of 4800 samples, transferred; the last one after finish is shorter", () => {
    const { processor, posted } = loadProcessor(48000);
    send(processor, "start");
    for (let i = 0; i < 40; i += 1) processor.process(block(0.25)); // 5120 samples
    expect(chunks(posted).map((c) => c.byteLength)).toEqual([9600]);
    expect(posted[0]!.transfer).toEqual([chunks(posted)[0]]);
    send(processor, "finish");
    expect(chunks(posted).map((c) => c.byteLength)).toEqual([9600, 640]);
    expect(posted.at(-1)!.message).toEqual({ flushed: true });
    // Inactive again: nothing more is taken.
    processor.process(block(0.25));
    expect(chunks(posted)).toHaveLength(2);
  });

  test("a 44.1 kHz context gives a tenth of a second too", () => {
    const { processor, posted } = loadProcessor(44100);
    send(processor, "start");
    for (let i = 0; i < 35; i += 1) processor.process(block(0));
    expect(chunks(posted).map((c) => c.byteLength)).toEqual([8820]);
  });

  test.each([
    [-1, -32768],
    [1, 32767],
    [NaN, 0],
    [Infinity, 0],
    [-3, -32768],
    [2, 32767],
    [0.5, 16384],
    [-0.5, -16384],
    [0, 0],
  ])("the sample %d becomes %d", (value, expected) => {
    const { processor, posted } = loadProcessor();
    send(processor, "start");
    processor.process(block([value]));
    send(processor, "finish");
    const [pcm] = chunks(posted);
    expect(new DataView(pcm!).getInt16(0, true)).toBe(expected);
  });

  test("finish with nothing buffered posts only the flushed mark", () => {
    const { processor, posted } = loadProcessor();
    send(processor, "start");
    send(processor, "finish");
    expect(posted.map((p) => p.message)).toEqual([{ flushed: true }]);
  });

  test("20 unacknowledged chunks stop the capture with its error and drop the rest of the block", () => {
    const { processor, posted } = loadProcessor(1280); // 128 samples a chunk: one chunk a block
    send(processor, "start");
    for (let i = 0; i < 20; i += 1) processor.process(block(0.1));
    expect(chunks(posted)).toHaveLength(20);
    processor.process(block(0.1, 256));
    expect(chunks(posted)).toHaveLength(20);
    expect(posted.at(-1)!.message).toEqual({ error: "Microphone audio delivery could not keep up." });
    processor.process(block(0.1));
    expect(posted).toHaveLength(21);
  });

  test("acknowledgements make room again and never count below zero", () => {
    const { processor, posted } = loadProcessor(1280);
    send(processor, "ack");
    send(processor, "ack");
    send(processor, "start");
    for (let i = 0; i < 19; i += 1) processor.process(block(0.1));
    send(processor, "ack");
    for (let i = 0; i < 2; i += 1) processor.process(block(0.1));
    expect(chunks(posted)).toHaveLength(21);
    expect(posted.some((p) => (p.message as { error?: string }).error)).toBe(false);
  });
});
