// File drag and drop on the web view, with the dropped files' native paths.
import { listen } from "../events";

export interface DragPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: DragPosition }
  | { type: "over"; position: DragPosition }
  | { type: "drop"; paths: string[]; position: DragPosition }
  | { type: "leave" };

export const dragEventNames = {
  enter: "drag-enter",
  over: "drag-over",
  drop: "drag-drop",
  leave: "drag-leave",
} as const;

function readPosition(value: unknown): DragPosition {
  const p = (typeof value === "object" && value !== null ? value : {}) as { x?: unknown; y?: unknown };
  return { x: typeof p.x === "number" ? p.x : 0, y: typeof p.y === "number" ? p.y : 0 };
}

function readPaths(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === "string") : [];
}

export function readDragEvent(type: keyof typeof dragEventNames, payload: unknown): DragDropEvent {
  const p = (typeof payload === "object" && payload !== null ? payload : {}) as { paths?: unknown; position?: unknown };
  switch (type) {
    case "enter":
      return { type, paths: readPaths(p.paths), position: readPosition(p.position) };
    case "over":
      return { type, position: readPosition(p.position) };
    case "drop":
      return { type, paths: readPaths(p.paths), position: readPosition(p.position) };
    case "leave":
      return { type };
  }
}

// Follows all four drag events; resolves to one function that stops all of them.
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<() => void> {
  const types = Object.keys(dragEventNames) as (keyof typeof dragEventNames)[];
  const stops = await Promise.all(
    types.map((type) => listen(dragEventNames[type], ({ payload }) => handler(readDragEvent(type, payload)))),
  );
  return () => stops.forEach((stop) => stop());
}
