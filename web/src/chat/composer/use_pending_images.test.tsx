// @vitest-environment happy-dom
import { act, StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { newNamedError } from "../../logging/named_error";
import { useTestRoot } from "../../testing/react_root";
import { usePendingImages } from "./use_pending_images";

// The back end's answers by path: the JPEG's bytes, or the error it reports for that file.
const answers = new Map<string, Uint8Array | Error>();
// Paths whose answer waits until their promise settles.
const held = new Map<string, Promise<void>>();
vi.mock("../../shell/commands", () => ({
  invoke: async (command: string, args: { path: string }) => {
    if (command !== "chat_db_compress_attachment_image_file") throw new Error(`unexpected call ${command}`);
    await held.get(args.path);
    const answer = answers.get(args.path);
    if (answer === undefined) throw newNamedError("io", `failed to read image file '${args.path}': No such file or directory`);
    if (answer instanceof Error) throw answer;
    return Array.from(answer);
  },
}));
vi.mock("../../logging/log", () => ({ log: { error: vi.fn(), warn: vi.fn(), info: vi.fn(), debug: vi.fn() } }));

const view = useTestRoot();
type Hook = ReturnType<typeof usePendingImages>;
const latest: { hook?: Hook } = {};
let dialogs: [string, string][] = [];
let attached = 0;

function Probe() {
  latest.hook = usePendingImages((title, message) => dialogs.push([title, message]), () => attached++);
  return null;
}

// Every preview address made and not yet released.
const live = new Set<string>();
let made = 0;
beforeEach(() => {
  answers.clear();
  held.clear();
  dialogs = [];
  attached = 0;
  live.clear();
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    const url = `blob:composer-${++made}`;
    live.add(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void live.delete(url));
});
afterEach(() => vi.restoreAllMocks());

const good = (path: string) => answers.set(path, new Uint8Array([0xff, 0xd8, 0xff, path.length]));
// What the back end answers for a file it cannot decode (an empty file, a JPEG cut short).
const undecodable = (path: string, detail: string) => answers.set(path, newNamedError("image", detail));

async function mount() {
  // The page runs under strict mode, which may run a state update twice.
  await view.render(
    <StrictMode>
      <Probe />
    </StrictMode>,
  );
  return () => latest.hook!;
}

const names = (hook: Hook) => hook.images.map((i) => i.name);

describe("a pick or drop of pictures", () => {
  test.each([
    {
      what: "five good pictures at once: the first two are taken and the person is told which were left out",
      waiting: [],
      pick: ["/p/holiday-1.jpg", "/p/holiday-2.jpg", "/p/holiday-3.jpg", "/p/holiday-4.jpg", "/p/holiday-5.jpg"],
      pending: ["holiday-1.jpg", "holiday-2.jpg"],
      told: [["Image limit reached", "You can attach up to 2 images per message. \u201choliday-3.jpg\u201d, \u201choliday-4.jpg\u201d and \u201choliday-5.jpg\u201d were not added."]],
    },
    {
      what: "one more with two already waiting: it is not added, and the limit says so",
      waiting: ["/p/a.png", "/p/b.png"],
      pick: ["/p/c.webp"],
      pending: ["a.jpg", "b.jpg"],
      told: [["Image limit reached", "You can attach up to 2 images per message. \u201cc.webp\u201d was not added."]],
    },
    {
      what: "two with one waiting: the first goes in, the second is named as left out",
      waiting: ["/p/a.png"],
      pick: ["/p/b.png", "/p/c.png"],
      pending: ["a.jpg", "b.jpg"],
      told: [["Image limit reached", "You can attach up to 2 images per message. \u201cc.png\u201d was not added."]],
    },
    {
      what: "a good picture and an empty file: the good one is attached, the empty one named",
      waiting: [],
      pick: ["/p/holiday-2.jpg", "/p/empty.png"],
      broken: { "/p/empty.png": "image: the file is empty" },
      pending: ["holiday-2.jpg"],
      told: [["Image could not be attached", "One of the selected images, \u201cempty.png\u201d, could not be decoded. Try converting it to a different image format, then attach it again."]],
    },
    {
      what: "a good picture and a JPEG cut short: the good one is attached, the cut one named",
      waiting: [],
      pick: ["/p/cut.jpg", "/p/holiday-2.jpg"],
      broken: { "/p/cut.jpg": "jpeg: Premature end of JPEG file" },
      pending: ["holiday-2.jpg"],
      told: [["Image could not be attached", "One of the selected images, \u201ccut.jpg\u201d, could not be decoded. Try converting it to a different image format, then attach it again."]],
    },
    {
      what: "a broken picture first among three: it leaves its place to the third",
      waiting: [],
      pick: ["/p/cut.jpg", "/p/one.png", "/p/two.png"],
      broken: { "/p/cut.jpg": "jpeg: Premature end of JPEG file" },
      pending: ["one.jpg", "two.jpg"],
      told: [["Image could not be attached", "One of the selected images, \u201ccut.jpg\u201d, could not be decoded. Try converting it to a different image format, then attach it again."]],
    },
    {
      what: "two broken and four good: the first two good ones go in, the failed and the left out are both named",
      waiting: [],
      pick: ["/p/x.png", "/p/y.heic", "/p/one.png", "/p/two.png", "/p/three.png", "/p/four.png"],
      broken: { "/p/x.png": "png: not a PNG file", "/p/y.heic": "heif: no image item" },
      pending: ["one.jpg", "two.jpg"],
      told: [
        [
          "Image could not be attached",
          "Some of the selected images, \u201cx.png\u201d and \u201cy.heic\u201d, could not be decoded. Try converting them to a different image format, then attach them again. You can attach up to 2 images per message. \u201cthree.png\u201d and \u201cfour.png\u201d were not added.",
        ],
      ],
    },
    {
      what: "one picture that is gone: it is named, with the unreadable file's text",
      waiting: [],
      pick: ["/p/gone.png"],
      gone: ["/p/gone.png"],
      pending: [],
      told: [["Image file could not be read", "The selected image, \u201cgone.png\u201d, could not be read. Check that the file still exists and try again."]],
    },
    { what: "two good pictures: both go in without a word", waiting: [], pick: ["/p/a.png", "/p/b.gif"], pending: ["a.jpg", "b.jpg"], told: [] },
  ])("$what", async ({ waiting, pick, broken = {}, gone = [], pending, told }) => {
    for (const path of [...waiting, ...pick]) if (!gone.includes(path)) good(path);
    for (const [path, detail] of Object.entries(broken)) undecodable(path, detail);
    const hook = await mount();
    if (waiting.length > 0) await act(async () => hook().attachImagePaths(waiting, "picker"));
    expect(dialogs).toEqual([]);
    await act(async () => hook().attachImagePaths(pick, "picker"));
    expect(names(hook())).toEqual(pending);
    expect(dialogs).toEqual(told);
    expect(hook().attaching).toBe(false);
    // Each picture shown has its one address, and no other address is held.
    expect([...live].sort()).toEqual(Object.values(hook().previews).sort());
    expect(Object.keys(hook().previews).sort()).toEqual(hook().images.map((i) => i.id).sort());
  });

  test("a drop is told the same way as a pick", async () => {
    for (const path of ["/d/1.png", "/d/2.png", "/d/3.png"]) good(path);
    const hook = await mount();
    await act(async () => hook().attachImagePaths(["/d/1.png", "/d/2.png", "/d/3.png"], "drop"));
    expect(names(hook())).toEqual(["1.jpg", "2.jpg"]);
    expect(dialogs).toEqual([["Image limit reached", "You can attach up to 2 images per message. \u201c3.png\u201d was not added."]]);
  });
});

describe("the composer's preview addresses", () => {
  // The message view shows sent pictures from their bytes: the composer's own addresses of them
  // are released at once, and so are those of pictures removed, cleared or left behind.
  test("every address made is released once its picture leaves the composer", async () => {
    for (const path of ["/p/a.png", "/p/b.png", "/p/c.png", "/p/d.png", "/p/e.png"]) good(path);
    const hook = await mount();
    await act(async () => hook().attachImagePaths(["/p/a.png", "/p/b.png"], "picker"));
    expect(live.size).toBe(2);
    await act(async () => hook().removeSent(hook().images.map((i) => i.id)));
    expect(hook().images).toEqual([]);
    expect([...live]).toEqual([]);

    await act(async () => hook().attachImagePaths(["/p/c.png", "/p/d.png"], "picker"));
    await act(async () => hook().remove(hook().images[0]!.id));
    expect([...live]).toEqual(Object.values(hook().previews));
    expect(live.size).toBe(1);
    await act(async () => hook().clear());
    expect([...live]).toEqual([]);

    await act(async () => hook().attachImagePaths(["/p/e.png"], "picker"));
    expect(live.size).toBe(1);
    await view.render(null);
    expect([...live]).toEqual([]);
  });

  test("a picture whose attach ends after the composer has gone gets no address", async () => {
    good("/p/late.png");
    let answer = () => {};
    held.set("/p/late.png", new Promise<void>((resolve) => (answer = resolve)));
    const hook = await mount();
    let attach: Promise<void> | undefined;
    await act(async () => {
      attach = hook().attachImagePaths(["/p/late.png"], "picker");
    });
    await view.render(null);
    answer();
    await act(async () => attach);
    expect([...live]).toEqual([]);
  });

  test("a send that stored one of two pictures releases only that one's address", async () => {
    for (const path of ["/p/a.png", "/p/b.png"]) good(path);
    const hook = await mount();
    await act(async () => hook().attachImagePaths(["/p/a.png", "/p/b.png"], "picker"));
    const [sent, kept] = hook().images;
    await act(async () => hook().removeSent([sent!.id]));
    expect(names(hook())).toEqual(["b.jpg"]);
    expect([...live]).toEqual([hook().previews[kept!.id]]);
  });
});
