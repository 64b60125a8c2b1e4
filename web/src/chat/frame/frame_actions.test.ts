// Opening the maker's pages: through the shell's opener, and when no program opens web
// addresses, the address is given to the person (in the window) or a new window is tried (in a
// browser).
import { afterEach, describe, expect, test, vi } from "vitest";

const opener = vi.hoisted(() => ({ fails: false, opened: [] as string[] }));
vi.mock("../../shell/plugins/opener", () => ({
  openUrl: async (url: string) => {
    if (opener.fails) throw new Error("failed to open: Operation not supported");
    opener.opened.push(url);
  },
}));

const { openExternalUrl } = await import("./frame_actions");

afterEach(() => {
  opener.fails = false;
  opener.opened.length = 0;
  vi.unstubAllGlobals();
});

describe("an external address", () => {
  const url = "https://orvi.io/avno/privacy";

  test("goes to the shell's opener and nothing is said", async () => {
    const told: string[] = [];
    await openExternalUrl(url, (title, text) => told.push(`${title}: ${text}`), true);
    expect(opener.opened).toEqual([url]);
    expect(told).toEqual([]);
  });

  test("that no program opens is shown to the person in the window, not opened again the same way", async () => {
    opener.fails = true;
    const open = vi.fn(() => null);
    vi.stubGlobal("window", { open });
    const told: string[] = [];
    await openExternalUrl(url, (title, text) => told.push(`${title}: ${text}`), true);
    expect(told).toEqual([`Couldn't open the page: No program on this computer opens web addresses. Open this address in a web browser: ${url}`]);
    expect(open).not.toHaveBeenCalled();
  });

  test("in a browser tries a new window", async () => {
    opener.fails = true;
    const open = vi.fn(() => ({}));
    vi.stubGlobal("window", { open });
    const told: string[] = [];
    await openExternalUrl(url, (title, text) => told.push(`${title}: ${text}`), false);
    expect(open).toHaveBeenCalledWith(url, "_blank", "noopener,noreferrer");
    expect(told).toEqual([]);
  });
});
