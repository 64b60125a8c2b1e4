// One chat turn at a time: stream the reply to a stored user message into the view, pause
// briefly after the last token, then save it. Without images the back end prepares the
// conversation and saves the reply under the preparation's token; with images the page fits
// the history itself. Stop keeps what was shown; abandoning keeps nothing.
import { useCallback, useRef, useState } from "react";
import { useBaseContext } from "../../frame/base_context";
import { log } from "../../logging/log";
import { isNamedError } from "../../logging/named_error";
import { programModelHost, type ChatMessage, type GenerationEvent, type GenerationSummary } from "../model/engine";
import { describeModelError } from "../model/model_errors";
import type { ModelManager, ModelSettings } from "../model/model_manager";
import { resolveSystemPrompt } from "../model/model_settings";
import { streamingMessageId, type ShownMessage } from "../messages/message_tree";
import { chatStore, type MessageView } from "../store";
import { estimateTokens, fitHistory, mediaMarker } from "./history_fit";
import { pathTo, retrievalQuestion } from "./turn_inputs";
import { prepareConversation, type PreparedConversation } from "./prepared_conversation";
import { finalTitle, planSessionTitle } from "./session_title";
import { StreamBuffer } from "./stream_buffer";
import { contextByteAllowance, estimateMessages, quitTurn, resolveFollowup, retrieveGrounding, withPassages, type RetrievalAnswer, type TurnSourceIds } from "./grounding";
import { sourcesController } from "../sources/sources_controller";

export const outroMs = 520;
export const rememberingStatus = "Remembering earlier messages";

export interface TurnContext {
  manager: ModelManager;
  settings: ModelSettings;
  systemPrompt: string;
  selections: Record<string, string>;
  // The loaded messages of the shown session.
  messages: MessageView[];
  selectBranch(key: string, id: string, save?: boolean): void;
  onSaved(message: MessageView): void;
  onTitled(sessionUuid: string, title: string): void;
  onModelMissing(): void;
  // The chosen sources: whether they are known yet, and which a turn searches.
  sources?: TurnSources;
}

export interface TurnSources {
  isReady(): boolean;
  turnSources(): TurnSourceIds;
}

export interface StreamingState {
  parentMessageUuid: string;
  sessionUuid: string;
  text: string;
  startedAt: number;
}

export interface RunArgs {
  promptText: string;
  parent: MessageView;
  history: ShownMessage[];
  sessionUuid: string;
  stopAtMessageUuid?: string;
  resetContext?: boolean;
  imagePaths?: string[];
  mediaMarker?: string;
  // The sources to search; the current choice when not given.
  sources?: TurnSourceIds;
}

interface RunningTurn {
  sessionUuid: string;
  parentMessageUuid: string;
  prepared?: PreparedConversation;
  // The sources saved with a reply the page stores itself.
  sources: unknown[];
  restore: { key: string; previous: string | undefined };
}

const missingNames = ["model_missing", "not_found", "embedding_missing"];
const quietNames = ["cancelled", "stale"];
const errorName = (e: unknown) => (e instanceof Error ? e.name : "");
const sampling = { temperature: 0.7, topP: 0.9, repeatPenalty: 1.18 };

function toolCallsOf(summary: GenerationSummary | undefined): boolean {
  const calls = (summary?.tools as { calls?: unknown } | null | undefined)?.calls;
  return Array.isArray(calls) && calls.length > 0;
}

export function useChatTurn(context: TurnContext) {
  const { showMiniDialog } = useBaseContext();
  const [streaming, setStreaming] = useState<StreamingState>();
  const [isGenerating, setGenerating] = useState(false);
  const [isStreamingOutro, setOutro] = useState(false);
  const [preparationStatus, setPreparationStatus] = useState<string>();
  const [announcement, setAnnouncement] = useState("");
  const counter = useRef(0);
  const stops = useRef(0);
  const starting = useRef(false);
  const generating = useRef(false);
  const jobId = useRef<number | undefined>(undefined);
  const running = useRef<RunningTurn | undefined>(undefined);
  const buffer = useRef<StreamBuffer | undefined>(undefined);
  const titleJob = useRef<Promise<void> | undefined>(undefined);
  const titleCounter = useRef(0);
  const userTitled = useRef(new Set<string>());
  const renames = useRef(new Map<string, Promise<void>>());
  const ctx = useRef(context);
  ctx.current = context;

  const dialog = (title: string, message: string) => showMiniDialog({ title, message, continue: {}, cancel: false });

  const restoreSelection = (turn: RunningTurn | undefined) => {
    const r = turn?.restore;
    if (r) ctx.current.selectBranch(r.key, r.previous ?? "", r.previous !== undefined);
  };

  // Renames of one session run one after another.
  const renameInOrder = useCallback((sessionUuid: string, title: string): Promise<void> => {
    const previous = renames.current.get(sessionUuid) ?? Promise.resolve();
    const next = previous.catch(() => undefined).then(() => chatStore.renameSession(sessionUuid, title));
    renames.current.set(sessionUuid, next);
    void next.finally(() => {
      if (renames.current.get(sessionUuid) === next) renames.current.delete(sessionUuid);
    }).catch(() => undefined);
    return next;
  }, []);

  const generateSessionTitle = useCallback(
    ({ sessionUuid, assistantMessageUuid, wasInterrupted }: { sessionUuid: string; assistantMessageUuid: string; wasInterrupted: boolean }) => {
      if (wasInterrupted || titleJob.current) return;
      const mine = titleCounter.current;
      const job = (async () => {
        const messages = await chatStore.listMessages(sessionUuid);
        if (mine !== titleCounter.current) return;
        const session = (await chatStore.listSessions()).find((s) => s.sessionUuid === sessionUuid);
        const plan = planSessionTitle(session?.title, messages, assistantMessageUuid);
        if (!plan) return;
        const { manager, settings } = ctx.current;
        let generated = "";
        const availability = await manager.checkModelAvailability(settings);
        if (availability.modelAvailable && availability.mmprojAvailable !== false) {
          await manager.ensureModelReady(settings, { emitProgress: false });
          await manager.generateChatStream({ messages: plan.messages, maxTokens: 64, temperature: 0.2, topP: 0.9, repeatPenalty: 1.18 }, (event) => {
            if (event.type === "text") generated += event.text;
          });
        }
        if (mine !== titleCounter.current) return;
        const title = generated.trim() ? finalTitle(generated, plan.fallback) : plan.fallback;
        if (userTitled.current.has(sessionUuid)) return;
        await renameInOrder(sessionUuid, title);
        ctx.current.onTitled(sessionUuid, title);
      })();
      titleJob.current = job
        .catch((e: unknown) => {
          if (mine === titleCounter.current) log.error("Failed to generate session title", e);
        })
        .finally(() => {
          titleJob.current = undefined;
        });
    },
    [renameInOrder],
  );

  const showSaved = (turn: RunningTurn, message: MessageView, text: string) => {
    ctx.current.selectBranch(turn.parentMessageUuid, message.messageUuid);
    ctx.current.onSaved(message);
    setAnnouncement(text);
  };

  const save = async (turn: RunningTurn, text: string, sources: unknown[]): Promise<MessageView> => {
    const message = turn.prepared
      ? (await turn.prepared.finish(text)).message
      : await chatStore.insertMessage(turn.sessionUuid, "assistant", text, turn.parentMessageUuid, [], sources);
    showSaved(turn, message, text);
    return message;
  };

  const clear = () => {
    buffer.current?.reset();
    setStreaming(undefined);
    setGenerating(false);
    generating.current = false;
    setOutro(false);
    setPreparationStatus(undefined);
    jobId.current = undefined;
    running.current = undefined;
  };

  const runTurn = useCallback(
    async (args: RunArgs) => {
      const { promptText, parent, history, sessionUuid, stopAtMessageUuid, resetContext = false, imagePaths = [] } = args;
      const sources = ctx.current.sources ?? sourcesController;
      if (!chatStore.currentChatKey() || starting.current || stops.current > 0 || !sources.isReady()) return;
      const chosen = args.sources ?? sources.turnSources();
      starting.current = true;
      generating.current = true;
      setGenerating(true);
      setAnnouncement("");
      const mine = ++counter.current;
      const current = () => mine === counter.current;
      const { manager, settings, systemPrompt, selections } = ctx.current;
      const turn: RunningTurn = { sessionUuid, parentMessageUuid: parent.messageUuid, sources: [], restore: { key: parent.messageUuid, previous: selections[parent.messageUuid] } };
      let firstBudget: { inputBudget: number };
      try {
        await manager.cancelGeneration(-1);
        if (titleJob.current) {
          titleCounter.current++;
          await manager.cancelGeneration(-1);
          await titleJob.current;
        }
        firstBudget = manager.resolveRuntimeSettings(settings);
        if (!current()) return;
        running.current = turn;
        ctx.current.selectBranch(parent.messageUuid, streamingMessageId, false);
        const startedAt = Date.now() * 1000;
        buffer.current = new StreamBuffer((text) => current() && setStreaming({ parentMessageUuid: parent.messageUuid, sessionUuid, text, startedAt }));
        setStreaming({ parentMessageUuid: parent.messageUuid, sessionUuid, text: "", startedAt });
        setOutro(false);
      } catch (e) {
        if (current()) {
          dialog("Model error", describeModelError(e));
          restoreSelection(turn);
          clear();
        }
        return;
      } finally {
        starting.current = false;
      }
      const shownBuffer = buffer.current;
      const prepared = imagePaths.length === 0;
      const system = resolveSystemPrompt(systemPrompt);
      let errorText: string | undefined;
      try {
        // The question, the path it answers and the passages found for it.
        const question = retrievalQuestion(parent.text);
        const path = pathTo(parent, ctx.current.messages);
        const listFor = (inputBudget: number): ChatMessage[] =>
          prepared
            ? []
            : [{ role: "system", content: system }, ...fitHistory(history, system, promptText, inputBudget, stopAtMessageUuid), { role: "user", content: promptText }];
        const allowance = contextByteAllowance(prepared, firstBudget.inputBudget, listFor(firstBudget.inputBudget));
        const grounding = { host: programModelHost, manager, isCurrent: current, setStatus: (s: string | undefined) => current() && setPreparationStatus(s) };
        const quit = () => {
          if (current()) restoreSelection(turn);
        };
        let retrieval: RetrievalAnswer | undefined;
        if (question && allowance > 0 && chosen.packIds.length + chosen.noteCollectionIds.length > 0) {
          const found = await retrieveGrounding(grounding, { query: question, sources: chosen, maxContextUtf8Bytes: allowance });
          if (found === quitTurn) return quit();
          retrieval = found;
        }
        let resolutionToken: string | undefined;
        if (prepared && history.some((m) => m.sources.length > 0)) {
          const token = await resolveFollowup(grounding, { sessionUuid, path, question, sources: chosen, candidates: retrieval?.candidates });
          if (token === quitTurn) return quit();
          resolutionToken = token;
        }
        await manager.ensureModelReady(settings, { emitProgress: false });
        if (!current()) return;
        if (resetContext) await manager.resetContext(manager.resolveRuntimeSettings(settings, false).contextSize);
        if (!current()) return;
        const budget = manager.resolveRuntimeSettings(settings);
        // Passages in the prompt of a turn the page fits itself; dropped again when the model
        // finds the prompt too long.
        let passagesInPrompt = false;
        let generate: (onEvent: (event: GenerationEvent) => void, withoutPassages?: boolean) => Promise<GenerationSummary>;
        if (prepared) {
          const conversation = await prepareConversation(
            programModelHost,
            manager,
            {
              sessionUuid,
              path,
              system,
              current: promptText,
              historyQuery: question,
              maxTokens: budget.maxTokens,
              groundingCandidates: retrieval?.candidates as unknown[] | undefined,
              resolutionToken,
            },
            current,
            (active) => setPreparationStatus(active ? rememberingStatus : undefined),
          );
          if (!current()) return;
          if (!conversation) {
            restoreSelection(turn);
            return;
          }
          turn.prepared = conversation;
          generate = (onEvent) => conversation.generateChatStream({ maxTokens: budget.maxTokens, ...sampling }, onEvent);
        } else {
          const messages = listFor(budget.inputBudget);
          if (estimateMessages(messages) > budget.inputBudget) {
            throw new Error("Prompt exceeds the loaded model context window. Reduce history or increase context length.");
          }
          const grounded = retrieval ? withPassages(messages, retrieval.text, budget.inputBudget) : undefined;
          if (grounded && retrieval) {
            passagesInPrompt = true;
            turn.sources = retrieval.sources;
          }
          const mmprojPath = manager.getCurrentMmprojPath();
          if (!mmprojPath) throw new Error("MMProj model not available");
          generate = (onEvent, withoutPassages = false) =>
            manager.generateChatStream(
              { messages: (!withoutPassages && grounded) || messages, imagePaths, mmprojPath, mediaMarker: args.mediaMarker ?? mediaMarker, maxTokens: budget.maxTokens, ...sampling },
              onEvent,
            );
        }
        let summary: GenerationSummary | undefined;
        let textArrived = false;
        const onEvent = (event: GenerationEvent) => {
          if (!current()) {
            const id = event.type === "text" ? event.job_id : event.summary?.job_id;
            if (typeof id === "number") void manager.cancelGeneration(id).catch(() => undefined);
            return;
          }
          if (event.type === "text") {
            jobId.current ??= event.job_id;
            textArrived = true;
            shownBuffer.push(event.text);
          } else if (typeof event.summary?.job_id === "number") jobId.current = event.summary.job_id;
        };
        try {
          try {
            summary = await generate(onEvent);
          } catch (e) {
            if (!passagesInPrompt || textArrived || !current() || errorName(e) !== "prompt_too_long") throw e;
            // Once more without the passages, and with no sources to save.
            turn.sources = [];
            summary = await generate(onEvent, true);
          }
        } catch (e) {
          if (!current()) return;
          const name = errorName(e);
          if (quietNames.includes(name)) return;
          if (missingNames.includes(name)) throw e;
          log.error("Generation failed", e);
          errorText = describeModelError(e);
        }
        if (!current()) return;
        const reply = shownBuffer.flush().replace(/\u0000/g, "");
        const toolCalls = prepared && errorText === undefined && toolCallsOf(summary);
        if (!reply.trim() && !toolCalls) {
          if (errorText !== undefined) dialog("Generation failed", errorText);
          restoreSelection(turn);
          return;
        }
        if (!toolCalls) {
          setOutro(true);
          await new Promise((r) => setTimeout(r, outroMs));
          if (!current()) return;
        }
        const message = await save(turn, reply, turn.sources);
        generateSessionTitle({ sessionUuid, assistantMessageUuid: message.messageUuid, wasInterrupted: errorText !== undefined });
      } catch (e) {
        if (!current()) return;
        restoreSelection(turn);
        const name = e instanceof Error ? e.name : "";
        if (missingNames.includes(name)) ctx.current.onModelMissing();
        else if (!quietNames.includes(name)) {
          log.error("Chat turn failed", e);
          dialog(name.startsWith("refused.") ? "Couldn't update To Dos" : "Model error", describeModelError(e));
        }
      } finally {
        if (current()) clear();
      }
    },
    [showMiniDialog, generateSessionTitle],
  );

  const handleStopGeneration = useCallback(async () => {
    const job = jobId.current;
    counter.current++;
    setPreparationStatus(undefined);
    stops.current++;
    const text = (buffer.current?.flush() ?? "").replace(/\u0000/g, "");
    const turn = running.current;
    setGenerating(false);
    generating.current = false;
    setOutro(false);
    jobId.current = undefined;
    const cancel = ctx.current.manager.cancelGeneration(job ?? -1).catch((e: unknown) => log.error("Failed to cancel generation", e));
    const keep = (async () => {
      if (!turn) return;
      if (!text.trim()) {
        restoreSelection(turn);
        return;
      }
      try {
        const message = await save(turn, text, turn.sources);
        generateSessionTitle({ sessionUuid: turn.sessionUuid, assistantMessageUuid: message.messageUuid, wasInterrupted: false });
      } catch (e) {
        log.error("Failed to finalize stopped generation", e);
        restoreSelection(turn);
      }
    })();
    const results = await Promise.allSettled([cancel, keep]);
    for (const r of results) if (r.status === "rejected") log.error("Stopped generation cleanup failed", r.reason);
    buffer.current?.reset();
    setStreaming(undefined);
    running.current = undefined;
    stops.current--;
  }, [generateSessionTitle]);

  // Leaving the turn (another chat, a new chat, a branch switch, a deletion): nothing is saved.
  const abandonTurn = useCallback(() => {
    if (!generating.current && !starting.current) return;
    counter.current++;
    stops.current++;
    const job = jobId.current;
    clear();
    ctx.current.manager
      .cancelGeneration(job ?? -1)
      .catch((e: unknown) => log.error("Failed to cancel generation during navigation", e))
      .finally(() => stops.current--);
  }, []);

  return {
    streaming,
    isGenerating,
    isStreamingOutro,
    preparationStatus,
    announcement,
    runTurn,
    handleStopGeneration,
    abandonTurn,
    renameInOrder,
    userTitled: userTitled.current,
    isBusy: () => starting.current || generating.current || stops.current > 0,
    isStarting: () => starting.current,
    isStopping: () => stops.current > 0,
    isGeneratingNow: () => generating.current,
  };
}
