// A React root in an element of its own for the tests of one file: made before each test and
// unmounted after it.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

export interface TestRoot {
  // The element the current test's tree is rendered into.
  readonly container: HTMLElement;
  render(node: ReactNode): Promise<void>;
}

export function useTestRoot(): TestRoot {
  let root: Root | undefined;
  let container: HTMLElement | undefined;
  beforeEach(() => {
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(async () => {
    await act(async () => root?.unmount());
    container?.remove();
    root = container = undefined;
  });
  return {
    get container() {
      if (!container) throw new Error("the test root is used outside a test");
      return container;
    },
    async render(node) {
      if (!root) throw new Error("the test root is used outside a test");
      const current = root;
      await act(async () => current.render(node));
    },
  };
}
