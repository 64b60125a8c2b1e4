// The model gate's state on the page: checks (scheduled when idle) and the download button.
import { useCallback, useEffect, useRef, useState } from "react";
import { useBaseContext } from "../../frame/base_context";
import { log } from "../../logging/log";
import { hasProjector } from "./catalogue";
import type { ModelGateStatus } from "./gate_texts";
import { describeModelError, isMissingModelError, ModelDownloadError } from "./model_errors";
import type { DownloadProgress, ModelManager, ModelSettings } from "./model_manager";
import { scheduleIdle } from "./idle_schedule";
import { throttleProgress, type ProgressThrottle } from "./progress_throttle";

export interface ModelGate {
  status: ModelGateStatus;
  error: string | undefined;
  // The error was also shown in a message dialog, which announced it.
  errorInDialog: boolean;
  // The error is a download's: the card shows the size still to fetch, not a failed load.
  downloadFailed: boolean;
  estimate: number | undefined;
  progress: DownloadProgress | undefined;
  downloading: boolean;
  loadedModelName: string | undefined;
  imageModelId: string | undefined;
  checkModel(): Promise<void>;
  downloadModel(): Promise<void>;
  // Stops the download: the gate offers Download again, with what is still missing.
  cancelDownload(): void;
  // Model settings saved; `modelChanged`: they choose another model than those in use.
  markChecking(modelChanged: boolean): void;
  markMissing(): void;
}

// `replyRunning`: a reply is being made, stopped or saved. Settings changed meanwhile are checked
// once it has ended: a missing model's card would take the reply and its Stop out of view.
export function useModelGate(manager: ModelManager, settings: ModelSettings, settingsKey: string, enabled: boolean, replyRunning = false): ModelGate {
  const { showMiniDialog } = useBaseContext();
  const [status, setStatus] = useState<ModelGateStatus>("checking");
  const [failure, setFailure] = useState<{ text: string; inDialog: boolean; download: boolean }>();
  const [estimate, setEstimate] = useState<number>();
  const [progress, setProgress] = useState<DownloadProgress>();
  const [downloading, setDownloading] = useState(false);
  const [loadedModelName, setLoadedModelName] = useState<string>();
  const [imageModelId, setImageModelId] = useState<string>();
  const counter = useRef(0);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const settingsKeyRef = useRef(settingsKey);
  settingsKeyRef.current = settingsKey;
  // The settings the last check started for (or a failed download ended under).
  const checkedKey = useRef<string | undefined>(undefined);

  const throttleRef = useRef<ProgressThrottle>(undefined);
  useEffect(() => {
    const throttle = throttleProgress((p) => {
      setProgress(p);
      if (p.percent >= 0 && p.percent < 100 && !/ready/i.test(p.status)) setDownloading(true);
    });
    throttleRef.current = throttle;
    const unsubscribe = manager.onDownloadProgress((p) => throttle.push(p));
    return () => {
      unsubscribe();
      throttle.dispose();
    };
  }, [manager]);

  const noteImageModel = useCallback((model: { mmprojUrl?: string } & Parameters<typeof hasProjector>[0]) => {
    setImageModelId(hasProjector(model) ? (settingsRef.current.modelId ?? "") : undefined);
  }, []);

  // The size still to download, as the back end counts it: what a stopped or broken download
  // kept on disk is not fetched again.
  const noteEstimate = useCallback(async (current: () => boolean) => {
    try {
      const size = await manager.estimateMissingModelDownloadSize(settingsRef.current);
      if (current()) setEstimate(size);
    } catch (e) {
      log.error("Failed to estimate model download size", e);
    }
  }, [manager]);

  // The card offering the download, with the size still missing.
  const showMissing = useCallback(async (current: () => boolean) => {
    setStatus("missing");
    await noteEstimate(current);
  }, [noteEstimate]);

  const checkModel = useCallback(async () => {
    const mine = ++counter.current;
    const current = () => mine === counter.current;
    setFailure(undefined);
    setStatus("checking");
    setEstimate(undefined);
    try {
      const availability = await manager.checkModelAvailability(settingsRef.current);
      if (!current()) return;
      noteImageModel(availability.model);
      if (!availability.modelAvailable || availability.mmprojAvailable === false) {
        await showMissing(current);
        return;
      }
      setStatus("preloading");
      setProgress({ percent: 0, status: "Loading model..." });
      setDownloading(true);
      await manager.ensureModelReady(settingsRef.current);
      if (!current()) return;
      setLoadedModelName(manager.getCurrentModel()?.name);
      setDownloading(false);
      setProgress({ percent: 100, status: "Ready" });
      setStatus("ready");
    } catch (e) {
      if (!current()) return;
      setDownloading(false);
      // Nothing loads any more: no "Loading model..." stays on the card.
      setProgress(undefined);
      if (isMissingModelError(e)) {
        setStatus("missing");
        return;
      }
      log.error("Failed to preload model", e);
      setFailure({ text: describeModelError(e), inDialog: false, download: false });
      setStatus("error");
    }
  }, [manager, noteImageModel, showMissing]);

  // Set when the person stops the running download; a download's end is then no failure.
  const cancelled = useRef(false);
  const cancelDownload = useCallback(() => {
    cancelled.current = true;
    void manager.cancelModelDownload();
  }, [manager]);

  // `seen`: the progress of a download already running, which this one joins.
  const startDownload = useCallback(async (seen?: DownloadProgress) => {
    const mine = ++counter.current;
    const current = () => mine === counter.current;
    cancelled.current = false;
    setFailure(undefined);
    setStatus("downloading");
    setProgress(seen ?? { percent: 0, status: "Preparing download..." });
    setDownloading(true);
    try {
      await manager.ensureModelReady(settingsRef.current, { downloadIfMissing: true });
      if (!current()) return;
      const model = manager.getCurrentModel();
      if (model) noteImageModel(model);
      setLoadedModelName(model?.name);
      setProgress({ percent: 100, status: "Ready" });
      setDownloading(false);
      setStatus("ready");
    } catch (e) {
      if (!current()) return;
      throttleRef.current?.drop();
      setDownloading(false);
      setProgress(undefined);
      // Settings saved during the download (its model kept) change neither its failure nor its stop.
      checkedKey.current = settingsKeyRef.current;
      if (cancelled.current && e instanceof Error && e.name === "cancelled") {
        await showMissing(current);
        return;
      }
      log.error("Failed to prepare model", e);
      const text = describeModelError(e);
      const download = e instanceof ModelDownloadError;
      setFailure({ text, inDialog: true, download });
      setEstimate(undefined);
      setStatus("error");
      showMiniDialog({ title: "Model error", message: text, continue: {}, cancel: false });
      // A download that failed: the card shows what is still to fetch beside what went wrong.
      if (download) await noteEstimate(current);
    }
  }, [manager, noteImageModel, noteEstimate, showMiniDialog, showMissing]);
  const downloadModel = useCallback(() => startDownload(), [startDownload]);

  // A download started before a reload goes on in the back end and reports its progress here:
  // the gate shows it and waits for it instead of offering a download of its own.
  const missing = status === "missing";
  useEffect(() => {
    if (!enabled || !missing) return;
    let joined = false;
    let unsubscribe: (() => void) | undefined;
    let ended = false;
    void manager.onOtherDownload((p) => {
      if (joined || ended) return;
      joined = true;
      void startDownload(p);
    }).then((off) => {
      if (ended) off();
      else unsubscribe = off;
    });
    return () => {
      ended = true;
      unsubscribe?.();
    };
  }, [enabled, missing, manager, startDownload]);

  // Checked after the first paint, whenever the effective settings change and after every save
  // of the model settings, but not before a running reply has ended, nor before a download of
  // the model they keep has ended (then the model loads again with them).
  const [saves, setSaves] = useState(0);
  const fetching = status === "downloading";
  useEffect(() => {
    if (!enabled || checkedKey.current === settingsKey || fetching) return;
    counter.current++;
    setStatus("checking");
    if (replyRunning) return;
    return scheduleIdle(() => {
      checkedKey.current = settingsKey;
      void checkModel();
    });
  }, [enabled, settingsKey, replyRunning, saves, checkModel, fetching]);

  // Settings saved: checked again, also when they did not change (else the gate would stay at
  // "checking", with Send disabled, until the page is loaded again). Saved during a download with
  // its model kept (a context length changed, or nothing), the download goes on. Another model
  // chosen, a running download stops and its progress goes with it: the check then shows the
  // chosen model as the back end has it, and the files fetched so far stay for a later Download.
  const statusRef = useRef(status);
  statusRef.current = status;
  const markChecking = useCallback((modelChanged: boolean) => {
    if (!modelChanged && statusRef.current === "downloading") return;
    void manager.cancelModelDownload();
    throttleRef.current?.drop();
    setProgress(undefined);
    setDownloading(false);
    counter.current++;
    checkedKey.current = undefined;
    setSaves((n) => n + 1);
    setLoadedModelName(undefined);
    setEstimate(undefined);
    setStatus("checking");
  }, [manager]);
  const markMissing = useCallback(() => setStatus("missing"), []);

  return { status, error: failure?.text, errorInDialog: failure?.inDialog === true, downloadFailed: failure?.download === true, estimate, progress, downloading, loadedModelName, imageModelId, checkModel, downloadModel, cancelDownload, markChecking, markMissing };
}
