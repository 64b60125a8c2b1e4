// While the chat page is shown, the document itself never scrolls: its height follows the
// visual viewport through "--avno-viewport-height" (an on-screen keyboard shrinks it), and the
// root and body neither scroll nor bounce. The previous values return when the page goes away.
export const viewportHeightVariable = "--avno-viewport-height";

const lockedStyles = { overflow: "hidden", overscrollBehavior: "none", height: "100%" } as const;
type LockedStyle = keyof typeof lockedStyles;

export function viewportHeight(win: Window): number {
  return win.visualViewport?.height ?? win.innerHeight;
}

export function installViewportRules(win: Window = window): () => void {
  const doc = win.document;
  const root = doc.documentElement;
  const elements = [root, doc.body];
  const previous = elements.map((el) => Object.fromEntries(Object.keys(lockedStyles).map((k) => [k, el.style[k as LockedStyle]])));
  const previousVariable = root.style.getPropertyValue(viewportHeightVariable);
  for (const el of elements) Object.assign(el.style, lockedStyles);
  const update = () => root.style.setProperty(viewportHeightVariable, `${viewportHeight(win)}px`);
  update();
  const viewport = win.visualViewport;
  win.addEventListener("resize", update);
  win.addEventListener("orientationchange", update);
  viewport?.addEventListener("resize", update);
  viewport?.addEventListener("scroll", update);
  return () => {
    win.removeEventListener("resize", update);
    win.removeEventListener("orientationchange", update);
    viewport?.removeEventListener("resize", update);
    viewport?.removeEventListener("scroll", update);
    elements.forEach((el, i) => Object.assign(el.style, previous[i]));
    if (previousVariable) root.style.setProperty(viewportHeightVariable, previousVariable);
    else root.style.removeProperty(viewportHeightVariable);
  };
}
