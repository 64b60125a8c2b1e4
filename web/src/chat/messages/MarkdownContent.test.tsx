// @vitest-environment happy-dom
// A reply's inline images: small ones and our own addresses render as images; a data: image
// above the limit never reaches the image decoders and shows as its text. A streamed reply is
// drawn in blocks until it is finished.
import { expect, test } from "vitest";
import { BaseContext } from "../../frame/base_context";
import { useTestRoot } from "../../testing/react_root";
import { MarkdownContent, maxInlineImageAddressLength } from "./MarkdownContent";

const view = useTestRoot();

async function show(text: string) {
  await view.render(<MarkdownContent text={text} />);
}

const dataImage = (length: number) => {
  const prefix = "data:image/png;base64,";
  return prefix + "A".repeat(length - prefix.length);
};

test.each([
  ["a small data: image", `![dot](${dataImage(200)})`, "img", "dot"],
  ["a data: image at the limit", `![edge](${dataImage(maxInlineImageAddressLength)})`, "img", "edge"],
  ["a data: image above the limit", `![crafted](${dataImage(maxInlineImageAddressLength + 1)})`, "text", "crafted"],
  ["an upper-case DATA: image above the limit", `![loud](${dataImage(maxInlineImageAddressLength + 1).replace("data:", "DATA:")})`, "text", "loud"],
  ["an oversized one without alternative text", `![](${dataImage(maxInlineImageAddressLength + 10)})`, "text", "Image"],
  ["an image of our own origin", "![logo](/static/logo.png)", "img", "logo"],
])("%s", async (_name, markdown, shown, label) => {
  await show(`Here:\n\n${markdown}`);
  const img = view.container.querySelector("img");
  if (shown === "img") {
    expect(img?.getAttribute("alt")).toBe(label);
    expect(view.container.querySelector(".markdown-image-text")).toBeNull();
  } else {
    expect(img).toBeNull();
    expect(view.container.querySelector(".markdown-image-text")?.textContent).toBe(label);
    expect(view.container.innerHTML).not.toContain("base64");
  }
});

test("a streamed reply is parsed in blocks, and whole once it is finished", async () => {
  const frame = { showMiniDialog: () => undefined, onGenericError: () => undefined };
  const text = "See [the guide][g].\n\n[g]: https://example.org/guide";
  const reply = (cursor: boolean) => (
    <BaseContext.Provider value={frame}>
      <MarkdownContent text={text} cursor={cursor} />
    </BaseContext.Provider>
  );
  await view.render(reply(true));
  expect(view.container.querySelector("a")).toBeNull();
  await view.render(reply(false));
  expect(view.container.querySelector("a")?.textContent).toBe("the guide");
  expect(view.container.querySelector(".markdown-streaming")).toBeNull();
});
