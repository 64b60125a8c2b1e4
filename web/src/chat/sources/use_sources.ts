// React's view of the page's sources.
import { useSyncExternalStore } from "react";
import { sourcesController, type SourcesSnapshot } from "./sources_controller";

export function useSources(): SourcesSnapshot {
  return useSyncExternalStore(sourcesController.subscribe, sourcesController.getSnapshot);
}
