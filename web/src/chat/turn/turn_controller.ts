// One chat turn at a time: stream the reply to a stored user message into the view, pause
// briefly after the last token, then save it. Without images the back end prepares the
// conversation and saves the reply under the preparation's token; with images the page fits
// the history itself. Stop keeps what was shown; abandoning keeps nothing.
import { log } from "../../logging/log";
import { programModelHost, type ChatMessage, type GenerationEvent, type GenerationSummary, type ModelHost } from "../model/engine";
import { describeModelError } from "../model/model_errors";
import type { ModelManager, ModelSettings } from "../model/model_manager";
import { resolveSystemPrompt } from "../model/model_settings";
import { streamingMessageId, type ShownMessage } from "../messages/message_tree";
import { chatStore, type MessageView } from "../store";
import { createStore } from "../frame/store";
import type { FinishedReply, TurnGrounding, TurnStart } from "../frame/feature_registry";
import { estimateTokens, fitHistory, mediaMarker } from "./history_fit";
import { pathTo, retrievalQuestion } from "./turn_inputs";
import { prepareConversation, type PreparedConversation } from "./prepared_conversation";
import { SessionTitles } from "./session_titles";
import { StreamBuffer } from "./stream_buffer";

export const outroMs = 520;
export const rememberingStatus = "Remembering earlier messages";

// What the page hands the turn at every render.
export interface TurnContext {
  settings: ModelSettings;
  systemPrompt: string;
  selections: Record<string, string>;
  // The loaded messages of the shown session.
  messages: MessageView[];
  selectBranch(key: string, id: string, save?: boolean): void;
  onSaved(message: MessageView): void;
  onTitled(sessionUuid: string, title: string): void;
  onModelMissing(): void;
}

// What the turn needs for its whole life.
export interface TurnDeps {
  manager: ModelManager;
  host?: ModelHost;
  dialog(title: string, message: string): void;
  beforeTurn?(turn: TurnStart): Promise<void>;
  groundTurn?(turn: TurnStart): Promise<TurnGrounding | undefined>;
  afterReply?(reply: FinishedReply): void;
  // Every change of the sending, generating or title state.
  onActivity?(): void;
}

export interface StreamingState {
  parentMessageUuid: string;
  sessionUuid: string;
  text: string;
  startedAt: number;
}

export interface TurnState {
  streaming: StreamingState | undefined;
  isGenerating: boolean;
  isStreamingOutro: boolean;
  // A chat title is being generated.
  isTitling: boolean;
  preparationStatus: string | undefined;
  announcement: string;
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
}

interface RunningTurn {
  sessionUuid: string;
  parentMessageUuid: string;
  prepared?: PreparedConversation;
  sources: unknown[];
  restore: { key: string; previous: string | undefined };
}

const missingNames = ["model_missing", "not_found", "embedding_missing"];
const quietNames = ["cancelled", "stale"];
const sampling = { temperature: 0.7, topP: 0.9, repeatPenalty: 1.18 };
const idle: TurnState = { streaming: undefined, isGenerating: false, isStreamingOutro: false, isTitling: false, preparationStatus: undefined, announcement: "" };

function toolCallsOf(summary: GenerationSummary | undefined): boolean {
  const calls = (summary?.tools as { calls?: unknown } | null | undefined)?.calls;
  return Array.isArray(calls) && calls.length > 0;
}

const errorName = (e: unknown) => (e instanceof Error ? e.name : "");

export class TurnController {
  readonly state = createStore<TurnState>(idle);
  context: TurnContext | undefined;
  readonly titles: SessionTitles;
  private counter = 0;
  private stops = 0;
  private starting = false;
  private generating = false;
  private jobId: number | undefined;
  private running: RunningTurn | undefined;
  private buffer: StreamBuffer | undefined;

  constructor(private readonly deps: TurnDeps) {
    this.titles = new SessionTitles(deps.manager, () => this.ctx.settings, (titling) => this.patch({ isTitling: titling }));
  }

  get userTitled(): Set<string> {
    return this.titles.userTitled;
  }

  isBusy(): boolean {
    return this.starting || this.generating || this.stops > 0;
  }

  renameInOrder(sessionUuid: string, title: string): Promise<void> {
    return this.titles.renameInOrder(sessionUuid, title);
  }

  private get ctx(): TurnContext {
    if (!this.context) throw new Error("The chat turn has no page context yet");
    return this.context;
  }

  private patch(members: Partial<TurnState>) {
    const before = this.state.get();
    this.state.patch(members);
    const after = this.state.get();
    if (before.isGenerating !== after.isGenerating || before.isTitling !== after.isTitling || before.isStreamingOutro !== after.isStreamingOutro) this.deps.onActivity?.();
  }

  private restoreSelection(turn: RunningTurn | undefined) {
    const r = turn?.restore;
    if (r) this.ctx.selectBranch(r.key, r.previous ?? "", r.previous !== undefined);
  }

  private async save(turn: RunningTurn, text: string): Promise<MessageView> {
    let message: MessageView;
    let toolTurn: unknown;
    if (turn.prepared) ({ message, toolTurn } = await turn.prepared.finish(text));
    else message = await chatStore.insertMessage(turn.sessionUuid, "assistant", text, turn.parentMessageUuid, [], turn.sources);
    this.ctx.selectBranch(turn.parentMessageUuid, message.messageUuid);
    this.ctx.onSaved(message);
    this.patch({ announcement: text });
    this.deps.afterReply?.({ sessionUuid: turn.sessionUuid, message, toolTurn });
    return message;
  }

  private clear() {
    this.buffer?.reset();
    this.generating = false;
    this.patch({ streaming: undefined, isGenerating: false, isStreamingOutro: false, preparationStatus: undefined });
    this.jobId = undefined;
    this.running = undefined;
  }

  async runTurn(args: RunArgs): Promise<void> {
    const { promptText, parent, history, sessionUuid, stopAtMessageUuid, resetContext = false, imagePaths = [] } = args;
    if (!chatStore.currentChatKey() || this.starting || this.stops > 0) return;
    this.starting = true;
    this.generating = true;
    this.patch({ isGenerating: true, announcement: "" });
    const mine = ++this.counter;
    const current = () => mine === this.counter;
    const { manager } = this.deps;
    const { settings, systemPrompt, selections } = this.ctx;
    const turn: RunningTurn = { sessionUuid, parentMessageUuid: parent.messageUuid, sources: [], restore: { key: parent.messageUuid, previous: selections[parent.messageUuid] } };
    const prepared = imagePaths.length === 0;
    const start: TurnStart = { sessionUuid, parent, promptText, retry: stopAtMessageUuid !== undefined, withImages: !prepared, isCurrent: current };
    try {
      await this.deps.beforeTurn?.(start);
      await manager.cancelGeneration(-1);
      await this.titles.interrupt();
      manager.resolveRuntimeSettings(settings);
      if (!current()) return;
      this.running = turn;
      this.ctx.selectBranch(parent.messageUuid, streamingMessageId, false);
      const startedAt = Date.now() * 1000;
      this.buffer = new StreamBuffer((text) => current() && this.patch({ streaming: { parentMessageUuid: parent.messageUuid, sessionUuid, text, startedAt } }));
      this.patch({ streaming: { parentMessageUuid: parent.messageUuid, sessionUuid, text: "", startedAt }, isStreamingOutro: false });
    } catch (e) {
      if (current()) {
        this.deps.dialog("Model error", describeModelError(e));
        this.restoreSelection(turn);
        this.clear();
      }
      return;
    } finally {
      this.starting = false;
    }
    const shownBuffer = this.buffer;
    const system = resolveSystemPrompt(systemPrompt);
    let errorText: string | undefined;
    try {
      await manager.ensureModelReady(settings, { emitProgress: false });
      if (!current()) return;
      if (resetContext) await manager.resetContext(manager.resolveRuntimeSettings(settings, false).contextSize);
      if (!current()) return;
      const budget = manager.resolveRuntimeSettings(settings);
      const grounding = await this.deps.groundTurn?.(start);
      if (!current()) return;
      turn.sources = grounding?.sources ?? [];
      let generate: (onEvent: (event: GenerationEvent) => void) => Promise<GenerationSummary>;
      if (prepared) {
        const conversation = await prepareConversation(
          this.deps.host ?? programModelHost,
          manager,
          {
            sessionUuid,
            path: pathTo(parent, this.ctx.messages),
            system,
            current: promptText,
            historyQuery: retrievalQuestion(parent.text),
            maxTokens: budget.maxTokens,
            groundingCandidates: grounding?.groundingCandidates,
            resolutionToken: grounding?.resolutionToken,
          },
          current,
          (active) => this.patch({ preparationStatus: active ? rememberingStatus : undefined }),
        );
        if (!current()) return;
        if (!conversation) {
          this.restoreSelection(turn);
          return;
        }
        turn.prepared = conversation;
        generate = (onEvent) => conversation.generateChatStream({ maxTokens: budget.maxTokens, ...sampling }, onEvent);
      } else {
        const messages: ChatMessage[] = [{ role: "system", content: system }, ...fitHistory(history, system, promptText, budget.inputBudget, stopAtMessageUuid), { role: "user", content: promptText }];
        if (messages.reduce((n, m) => n + estimateTokens(m.content), 0) > budget.inputBudget) {
          throw new Error("Prompt exceeds the loaded model context window. Reduce history or increase context length.");
        }
        const mmprojPath = manager.getCurrentMmprojPath();
        if (!mmprojPath) throw new Error("MMProj model not available");
        generate = (onEvent) => manager.generateChatStream({ messages, imagePaths, mmprojPath, mediaMarker: args.mediaMarker ?? mediaMarker, maxTokens: budget.maxTokens, ...sampling }, onEvent);
      }
      let summary: GenerationSummary | undefined;
      try {
        summary = await generate((event) => {
          if (!current()) {
            const id = event.type === "text" ? event.job_id : event.summary?.job_id;
            if (typeof id === "number") void manager.cancelGeneration(id).catch(() => undefined);
            return;
          }
          if (event.type === "text") {
            this.jobId ??= event.job_id;
            shownBuffer?.push(event.text);
          } else if (typeof event.summary?.job_id === "number") this.jobId = event.summary.job_id;
        });
      } catch (e) {
        if (!current()) return;
        const name = errorName(e);
        if (quietNames.includes(name)) return;
        if (missingNames.includes(name)) throw e;
        log.error("Generation failed", e);
        errorText = describeModelError(e);
      }
      if (!current()) return;
      const reply = (shownBuffer?.flush() ?? "").replace(/\u0000/g, "");
      const toolCalls = prepared && errorText === undefined && toolCallsOf(summary);
      if (!reply.trim() && !toolCalls) {
        if (errorText !== undefined) this.deps.dialog("Generation failed", errorText);
        this.restoreSelection(turn);
        return;
      }
      if (!toolCalls) {
        this.patch({ isStreamingOutro: true });
        await new Promise((r) => setTimeout(r, outroMs));
        if (!current()) return;
      }
      const message = await this.save(turn, reply);
      this.titles.generate({ sessionUuid, assistantMessageUuid: message.messageUuid, wasInterrupted: errorText !== undefined }, (title) => this.ctx.onTitled(sessionUuid, title));
    } catch (e) {
      if (!current()) return;
      this.restoreSelection(turn);
      const name = errorName(e);
      if (missingNames.includes(name)) this.ctx.onModelMissing();
      else if (!quietNames.includes(name)) {
        log.error("Chat turn failed", e);
        this.deps.dialog(name.startsWith("refused.") ? "Couldn't update To Dos" : "Model error", describeModelError(e));
      }
    } finally {
      if (current()) this.clear();
    }
  }

  async handleStopGeneration(): Promise<void> {
    const job = this.jobId;
    this.counter++;
    this.stops++;
    const text = (this.buffer?.flush() ?? "").replace(/\u0000/g, "");
    const turn = this.running;
    this.generating = false;
    this.patch({ preparationStatus: undefined, isGenerating: false, isStreamingOutro: false });
    this.jobId = undefined;
    const cancel = this.deps.manager.cancelGeneration(job ?? -1).catch((e: unknown) => log.error("Failed to cancel generation", e));
    const keep = (async () => {
      if (!turn) return;
      if (!text.trim()) {
        this.restoreSelection(turn);
        return;
      }
      try {
        const message = await this.save(turn, text);
        this.titles.generate({ sessionUuid: turn.sessionUuid, assistantMessageUuid: message.messageUuid, wasInterrupted: false }, (title) => this.ctx.onTitled(turn.sessionUuid, title));
      } catch (e) {
        log.error("Failed to finalize stopped generation", e);
        this.restoreSelection(turn);
      }
    })();
    const results = await Promise.allSettled([cancel, keep]);
    for (const r of results) if (r.status === "rejected") log.error("Stopped generation cleanup failed", r.reason);
    this.buffer?.reset();
    this.patch({ streaming: undefined });
    this.running = undefined;
    this.stops--;
  }

  // Leaving the turn (another chat, a new chat, a branch switch, a deletion): nothing is saved.
  abandonTurn(): void {
    if (!this.generating && !this.starting) return;
    this.counter++;
    this.stops++;
    const job = this.jobId;
    this.clear();
    this.deps.manager
      .cancelGeneration(job ?? -1)
      .catch((e: unknown) => log.error("Failed to cancel generation during navigation", e))
      .finally(() => this.stops--);
  }
}
