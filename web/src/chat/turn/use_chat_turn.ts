// One chat turn at a time: store the user's message, stream the reply into the view, pause
// briefly after the last token, then save it. Stop keeps what was shown; abandoning keeps
// nothing. The page prepares the conversation itself (the history fitted to the budget).
import { useCallback, useRef, useState } from "react";
import { useBaseContext } from "../../frame/base_context";
import { log } from "../../logging/log";
import { isNamedError } from "../../logging/named_error";
import { describeModelError } from "../model/model_errors";
import type { ModelManager, ModelSettings } from "../model/model_manager";
import { resolveSystemPrompt } from "../model/model_settings";
import { streamingMessageId, type ShownMessage } from "../messages/message_tree";
import { chatStore, type MessageView } from "../store";
import { fitHistory } from "./history_fit";
import { StreamBuffer } from "./stream_buffer";

export const outroMs = 520;

export interface TurnContext {
  manager: ModelManager;
  settings: ModelSettings;
  systemPrompt: string;
  selections: Record<string, string>;
  selectBranch(key: string, id: string, save?: boolean): void;
  onSaved(message: MessageView): void;
  onModelMissing(): void;
}

export interface StreamingState {
  parentMessageUuid: string;
  sessionUuid: string;
  text: string;
  startedAt: number;
}

interface RunArgs {
  promptText: string;
  parent: MessageView;
  history: ShownMessage[];
  sessionUuid: string;
  stopAtMessageUuid?: string;
  resetContext?: boolean;
}

const missingNames = ["model_missing", "not_found", "embedding_missing"];

export function useChatTurn(context: TurnContext) {
  const { showMiniDialog } = useBaseContext();
  const [streaming, setStreaming] = useState<StreamingState>();
  const [isGenerating, setGenerating] = useState(false);
  const [isStreamingOutro, setOutro] = useState(false);
  const [announcement, setAnnouncement] = useState("");
  const counter = useRef(0);
  const stops = useRef(0);
  const jobId = useRef<number | undefined>(undefined);
  const restore = useRef<{ key: string; previous: string | undefined } | undefined>(undefined);
  const buffer = useRef<StreamBuffer | undefined>(undefined);
  const ctx = useRef(context);
  ctx.current = context;

  const restoreSelection = () => {
    const r = restore.current;
    if (r) ctx.current.selectBranch(r.key, r.previous ?? "", r.previous !== undefined);
  };

  const save = async (sessionUuid: string, parent: string, text: string) => {
    const message = await chatStore.insertMessage(sessionUuid, "assistant", text, parent);
    ctx.current.selectBranch(parent, message.messageUuid);
    ctx.current.onSaved(message);
    return message;
  };

  const clear = () => {
    buffer.current?.reset();
    setStreaming(undefined);
    setGenerating(false);
    setOutro(false);
    jobId.current = undefined;
    restore.current = undefined;
  };

  const runTurn = useCallback(async ({ promptText, parent, history, sessionUuid, stopAtMessageUuid, resetContext }: RunArgs) => {
    if (stops.current > 0) return;
    const mine = ++counter.current;
    const current = () => mine === counter.current;
    const { manager, settings, systemPrompt, selections } = ctx.current;
    setGenerating(true);
    setAnnouncement("");
    restore.current = { key: parent.messageUuid, previous: selections[parent.messageUuid] };
    ctx.current.selectBranch(parent.messageUuid, streamingMessageId, false);
    const startedAt = Date.now() * 1000;
    const shownBuffer = new StreamBuffer((text) => current() && setStreaming({ parentMessageUuid: parent.messageUuid, sessionUuid, text, startedAt }));
    buffer.current = shownBuffer;
    setStreaming({ parentMessageUuid: parent.messageUuid, sessionUuid, text: "", startedAt });
    let errorText: string | undefined;
    try {
      await manager.cancelGeneration(-1);
      await manager.ensureModelReady(settings, { emitProgress: false });
      if (!current()) return;
      if (resetContext) await manager.resetContext(manager.resolveRuntimeSettings(settings).contextSize);
      // A stop while the model was being made ready ends the turn before anything is generated.
      if (!current()) return;
      const system = resolveSystemPrompt(systemPrompt);
      const budget = manager.resolveRuntimeSettings(settings);
      const messages = [{ role: "system", content: system }, ...fitHistory(history, system, promptText, budget.inputBudget, stopAtMessageUuid), { role: "user", content: promptText }];
      try {
        await manager.generateChatStream({ messages, maxTokens: budget.maxTokens, temperature: 0.7, topP: 0.9, repeatPenalty: 1.18 }, (event) => {
          if (!current()) {
            const id = event.type === "text" ? event.job_id : event.summary?.job_id;
            if (typeof id === "number") void manager.cancelGeneration(id).catch(() => undefined);
            return;
          }
          if (event.type === "text") {
            jobId.current ??= event.job_id;
            shownBuffer.push(event.text);
          } else if (typeof event.summary?.job_id === "number") jobId.current = event.summary.job_id;
        });
      } catch (e) {
        if (!current()) return;
        if (isNamedError(e, "cancelled")) return;
        throw e;
      }
      if (!current()) return;
      const reply = shownBuffer.flush().replace(/\u0000/g, "");
      setOutro(true);
      await new Promise((r) => setTimeout(r, outroMs));
      if (!current()) return;
      if (reply.trim()) {
        await save(sessionUuid, parent.messageUuid, reply);
        setAnnouncement(reply);
      } else restoreSelection();
    } catch (e) {
      if (!current()) return;
      restoreSelection();
      const name = e instanceof Error ? e.name : "";
      if (missingNames.includes(name)) ctx.current.onModelMissing();
      else if (name !== "cancelled" && name !== "stale") {
        errorText = describeModelError(e);
        log.error("Chat turn failed", e);
        showMiniDialog({ title: name.startsWith("refused.") ? "Couldn't update To Dos" : "Model error", message: errorText, continue: {}, cancel: false });
      }
    } finally {
      if (current()) clear();
    }
  }, [showMiniDialog]);

  const handleStopGeneration = useCallback(async () => {
    const job = jobId.current;
    counter.current++;
    stops.current++;
    const text = (buffer.current?.flush() ?? "").replace(/\u0000/g, "");
    const turn = streaming;
    const kept = restore.current;
    setGenerating(false);
    setOutro(false);
    jobId.current = undefined;
    const manager = ctx.current.manager;
    const cancel = manager.cancelGeneration(job ?? -1).catch((e: unknown) => log.error("Failed to cancel generation", e));
    const keep = (async () => {
      if (!turn) return;
      if (!text.trim()) {
        restoreSelection();
        return;
      }
      try {
        await save(turn.sessionUuid, turn.parentMessageUuid, text);
        setAnnouncement(text);
      } catch (e) {
        log.error("Failed to finalize stopped generation", e);
        if (kept) ctx.current.selectBranch(kept.key, kept.previous ?? "", kept.previous !== undefined);
      }
    })();
    await Promise.allSettled([cancel, keep]);
    buffer.current?.reset();
    setStreaming(undefined);
    restore.current = undefined;
    stops.current--;
  }, [streaming]);

  // Leaving the turn (another chat, a new chat, a branch switch): nothing is saved.
  const abandonTurn = useCallback(() => {
    if (!isGenerating) return;
    counter.current++;
    stops.current++;
    const job = jobId.current;
    clear();
    ctx.current.manager.cancelGeneration(job ?? -1).catch((e: unknown) => log.error("Failed to cancel generation during navigation", e)).finally(() => stops.current--);
  }, [isGenerating]);

  return { streaming, isGenerating, isStreamingOutro, announcement, runTurn, handleStopGeneration, abandonTurn };
}
