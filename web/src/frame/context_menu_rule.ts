// In the window, the context menu appears only on text fields, editable content and selected
// text, as in a native application.

function insideEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('[contenteditable="true"]') !== null;
}

export function allowsContextMenu(target: EventTarget | null, selectionHasText: boolean): boolean {
  return selectionHasText || insideEditable(target);
}

export function installContextMenuRule(doc: Document = document): () => void {
  let selectionHasText = false;
  const updateSelection = () => {
    selectionHasText = (doc.getSelection()?.toString().trim().length ?? 0) > 0;
  };
  const onContextMenu = (event: Event) => {
    if (!allowsContextMenu(event.target, selectionHasText)) event.preventDefault();
  };
  updateSelection();
  doc.addEventListener("selectionchange", updateSelection);
  doc.addEventListener("contextmenu", onContextMenu);
  return () => {
    doc.removeEventListener("selectionchange", updateSelection);
    doc.removeEventListener("contextmenu", onContextMenu);
  };
}
