// @vitest-environment happy-dom
import { act, StrictMode } from "react";
import { expect, test, vi } from "vitest";
import { useTestRoot } from "../../testing/react_root";
import { useAttachmentPreviews, type SentImage } from "./use_attachment_previews";

const view = useTestRoot();

// The page runs under React's strict mode, which may run a state update twice: the view holds
// exactly the addresses it shows, none made and lost on the way.
test("the pictures just sent each get one address, which the view holds", async () => {
  const live = new Set<string>();
  let made = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    const url = `blob:preview-${++made}`;
    live.add(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void live.delete(url));
  const latest: { adopt?: (sent: SentImage[]) => void; previews?: Record<string, string> } = {};
  function Probe() {
    const { adopt, previews } = useAttachmentPreviews([], undefined, true);
    latest.adopt = adopt;
    latest.previews = previews;
    return null;
  }
  await view.render(
    <StrictMode>
      <Probe />
    </StrictMode>,
  );
  const image = (id: string): SentImage => ({ id, bytes: new Uint8Array([id.charCodeAt(0)]), type: "image/jpeg" });
  await act(async () => latest.adopt!([image("a"), image("b")]));
  expect(Object.keys(latest.previews!).sort()).toEqual(["a", "b"]);
  expect([...live].sort()).toEqual(Object.values(latest.previews!).sort());
  // Sent again (an edit keeps its pictures' ids): the new addresses replace the old ones.
  await act(async () => latest.adopt!([image("a")]));
  expect([...live].sort()).toEqual(Object.values(latest.previews!).sort());
  vi.restoreAllMocks();
});
