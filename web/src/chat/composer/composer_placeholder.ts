// The message field's placeholder from the model gate's state: a model only being loaded says
// so in the gate's own words, since nothing is downloaded then.
import type { ModelGateStatus } from "../model/gate_texts";

export interface PlaceholderGate {
  status: ModelGateStatus;
  downloading: boolean;
  progress?: { status: string } | undefined;
}

export function composerPlaceholder({ status, downloading, progress }: PlaceholderGate): string {
  if (!downloading) return "Ask Avno";
  return status === "preloading" || /^loading/i.test(progress?.status ?? "") ? "Loading model..." : "Downloading model...";
}
