// Window events, native -> page. The binding keeps its own listener map: in the window the shell
// calls window.__avnoEmit(name, id, payload); a page served by the test relay reads the same
// events from its Server-Sent Events stream at /__events.
export type EventHandler = (event: { event: string; id: number; payload: unknown }) => void;

declare global {
  interface Window {
    __avnoEmit?: (event: string, id: number, payload: unknown) => boolean;
  }
}

const listeners = new Map<string, Set<EventHandler>>();
let relayStream: EventSource | undefined;
let relayEventId = 0;
// Settles once the relay's stream is connected (or failed), so that a listener registered
// before a command is sent hears that command's first events.
let relayReady: Promise<void> = Promise.resolve();

// Answers whether the page listens for the event (the window does a reload itself when not).
export function emitToListeners(event: string, id: number, payload: unknown): boolean {
  const handlers = listeners.get(event);
  if (!handlers) return false;
  for (const handler of [...handlers]) {
    try {
      handler({ event, id, payload });
    } catch (e) {
      // One failing handler must not keep the event from the others.
      queueMicrotask(() => {
        throw e;
      });
    }
  }
  return true;
}

function servedByWindow(): boolean {
  return location.protocol === "avno:";
}

function ensureTransport(): void {
  if (typeof window === "undefined") return;
  if (servedByWindow() || relayStream || typeof EventSource === "undefined") return;
  relayStream = new EventSource("/__events");
  const stream = relayStream;
  relayReady = new Promise((resolve) => {
    stream.addEventListener("open", () => resolve(), { once: true });
    stream.addEventListener("error", () => resolve(), { once: true });
  });
  relayStream.onmessage = (message: MessageEvent<string>) => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(message.data);
    } catch {
      return;
    }
    if (typeof parsed !== "object" || parsed === null) return;
    const { event, id, payload } = parsed as { event?: unknown; id?: unknown; payload?: unknown };
    if (typeof event !== "string") return;
    emitToListeners(event, typeof id === "number" ? id : ++relayEventId, payload);
  };
}

// Registers a handler for events of this name sent to any target; resolves to the function
// that unregisters it.
export async function listen(event: string, handler: EventHandler): Promise<() => void> {
  ensureTransport();
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  handlers.add(handler);
  await relayReady;
  return () => {
    const set = listeners.get(event);
    set?.delete(handler);
    if (set && set.size === 0) listeners.delete(event);
  };
}

// The window may emit as soon as the page runs, before anyone listens.
if (typeof window !== "undefined") window.__avnoEmit = emitToListeners;
