// One chat turn at a time: stream the reply to a stored user message into the view, pause
// briefly after the last token, then save it. Without images the back end prepares the
// conversation and saves the reply under the preparation's token; with images the page fits
// the history itself. Stop and a branch switch keep what was shown; leaving the chat keeps
// only a reply already finished.
import { log } from "../../logging/log";
import { programModelHost, type ChatMessage, type GenerationEvent, type GenerationSummary, type ModelHost } from "../model/engine";
import { describeModelError, isPictureMissingError } from "../model/model_errors";
import type { ModelManager, ModelSettings } from "../model/model_manager";
import { resolveSystemPrompt } from "../model/model_settings";
import { streamingMessageId, type ShownMessage } from "../messages/message_tree";
import { chatStore, type MessageView, type StoredReply } from "../store";
import { createStore } from "../frame/store";
import { fitHistory, mediaMarker } from "./history_fit";
import { contextByteAllowance, estimateMessages, quitTurn, resolveFollowup, retrieveGrounding, withPassages, type RetrievalAnswer, type TurnSourceIds } from "./grounding";
import { pathTo, retrievalQuestion } from "./turn_inputs";
import { prepareConversation, type PreparedConversation } from "./prepared_conversation";
import { SessionTitles } from "./session_titles";
import { StreamBuffer } from "./stream_buffer";
import type { FinishedReply, TurnSources, TurnStart, TurnState } from "./turn_types";

export const outroMs = 520;
export const rememberingStatus = "Remembering earlier messages";

// What the page hands the turn at every render.
export interface TurnContext {
  settings: ModelSettings;
  systemPrompt: string;
  // A chat's branch selections and loaded messages: none for a chat that is not open.
  selectionsOf(sessionUuid: string): Record<string, string>;
  messagesOf(sessionUuid: string): MessageView[];
  // Chooses a branch in the given chat (shown only while that chat is open).
  selectBranch(sessionUuid: string, key: string, id: string, save?: boolean): void;
  // A reply stored in its chat (`message.sessionUuid`).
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
  // The sources the turn searches; without them a turn searches none.
  sources?: TurnSources;
  afterReply?(reply: FinishedReply): void;
  // Every change of the sending, generating or title state.
  onActivity?(): void;
}

export interface RunArgs {
  promptText: string;
  parent: MessageView;
  history: ShownMessage[];
  sessionUuid: string;
  stopAtMessageUuid?: string;
  resetContext?: boolean;
  imagePaths?: string[];
  // Writes the image copies at the same paths again (each generation removes those it read).
  rewriteImages?: () => Promise<void>;
  mediaMarker?: string;
  // The sources to search; the current choice when not given.
  sources?: TurnSourceIds;
}

interface RunningTurn {
  sessionUuid: string;
  parentMessageUuid: string;
  prepared?: PreparedConversation;
  sources: unknown[];
  restore: { key: string; previous: string | undefined };
  // The finished reply's store, once it started: a Stop or a switch then stores nothing more.
  storing?: Promise<StoredReply>;
}

const missingNames = ["model_missing", "not_found", "embedding_missing"];
const quietNames = ["cancelled", "stale"];
const sampling = { temperature: 0.7, topP: 0.9, repeatPenalty: 1.18 };
export const idleTurnState: TurnState = { streaming: undefined, isPreparingMessage: false, isGenerating: false, isStreamingOutro: false, isTitling: false, isStopping: false, preparationStatus: undefined, announcement: "" };

function toolCallsOf(summary: GenerationSummary | undefined): boolean {
  const calls = (summary?.tools as { calls?: unknown } | null | undefined)?.calls;
  return Array.isArray(calls) && calls.length > 0;
}

const errorName = (e: unknown) => (e instanceof Error ? e.name : "");

export class TurnController {
  readonly state = createStore<TurnState>(idleTurnState);
  // The text of the reply being streamed, while `state.streaming` is set.
  readonly streamedText = createStore("");
  context: TurnContext | undefined;
  readonly titles: SessionTitles;
  private counter = 0;
  private stops = 0;
  private starting = false;
  private generating = false;
  private jobId: number | undefined;
  private running: RunningTurn | undefined;
  private buffer: StreamBuffer | undefined;
  private stopWaiters: (() => void)[] = [];

  constructor(private readonly deps: TurnDeps) {
    this.titles = new SessionTitles(deps.manager, () => this.ctx.settings, (titling) => this.patch({ isTitling: titling }));
  }

  get userTitled(): Set<string> {
    return this.titles.userTitled;
  }

  isBusy(): boolean {
    return this.starting || this.generating || this.stops > 0;
  }

  // The parts of being busy that Send tells apart.
  isStarting(): boolean {
    return this.starting;
  }

  isStopping(): boolean {
    return this.stops > 0;
  }

  isGeneratingNow(): boolean {
    return this.generating;
  }

  // From Send until the user's message is stored and its turn started.
  isPreparingMessage(): boolean {
    return this.state.get().isPreparingMessage;
  }

  setPreparingMessage(preparing: boolean): void {
    this.patch({ isPreparingMessage: preparing });
  }

  sourcesReady(): boolean {
    return this.deps.sources?.isReady() ?? true;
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
    const watched = ["isPreparingMessage", "isGenerating", "isTitling", "isStreamingOutro"] as const;
    if (watched.some((member) => before[member] !== after[member])) this.deps.onActivity?.();
  }

  private restoreSelection(turn: RunningTurn | undefined) {
    const r = turn?.restore;
    if (r && turn) this.ctx.selectBranch(turn.sessionUuid, r.key, r.previous ?? "", r.previous !== undefined);
  }

  private async store(turn: RunningTurn, text: string): Promise<StoredReply> {
    if (turn.prepared) return turn.prepared.finish(text);
    return { message: await chatStore.insertMessage(turn.sessionUuid, "assistant", text, turn.parentMessageUuid, [], turn.sources), toolTurn: undefined };
  }

  // The saved reply takes the streamed one's place in its chat. The caller ends the turn in the
  // same step, so that the page draws the saved reply and the turn's end once. A turn that was
  // left meanwhile no longer owns the stream (a newer turn may) nor the announcement.
  private showSaved(turn: RunningTurn, { message, toolTurn }: StoredReply, text: string, interrupted = false): void {
    this.ctx.selectBranch(turn.sessionUuid, turn.parentMessageUuid, message.messageUuid);
    this.ctx.onSaved(message);
    if (this.running === turn) this.patch({ announcement: text, streaming: undefined });
    this.deps.afterReply?.({ sessionUuid: turn.sessionUuid, message, toolTurn });
    this.titles.generate({ sessionUuid: turn.sessionUuid, assistantMessageUuid: message.messageUuid, wasInterrupted: interrupted }, (title) => this.ctx.onTitled(turn.sessionUuid, title));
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
    const sources = this.deps.sources;
    if (!chatStore.currentChatKey() || this.starting || this.stops > 0 || (sources && !sources.isReady())) return;
    const chosen = args.sources ?? sources?.enabled() ?? { packIds: [], noteCollectionIds: [] };
    this.starting = true;
    this.generating = true;
    this.patch({ isGenerating: true, announcement: "" });
    const mine = ++this.counter;
    const current = () => mine === this.counter;
    const { manager } = this.deps;
    const { settings, systemPrompt } = this.ctx;
    const selections = this.ctx.selectionsOf(sessionUuid);
    const turn: RunningTurn = { sessionUuid, parentMessageUuid: parent.messageUuid, sources: [], restore: { key: parent.messageUuid, previous: selections[parent.messageUuid] } };
    const prepared = imagePaths.length === 0;
    const start: TurnStart = { sessionUuid, parent, promptText, retry: stopAtMessageUuid !== undefined, withImages: !prepared, isCurrent: current };
    let firstBudget: { inputBudget: number };
    try {
      await this.deps.beforeTurn?.(start);
      await manager.cancelGeneration(-1);
      await this.titles.interrupt();
      firstBudget = manager.resolveRuntimeSettings(settings);
      if (!current()) return;
      this.running = turn;
      this.ctx.selectBranch(sessionUuid, parent.messageUuid, streamingMessageId, false);
      const startedAt = Date.now() * 1000;
      this.buffer = new StreamBuffer((text) => current() && this.streamedText.set(text));
      this.streamedText.set("");
      this.patch({ streaming: { parentMessageUuid: parent.messageUuid, sessionUuid, startedAt }, isStreamingOutro: false });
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
    const host = this.deps.host ?? programModelHost;
    let errorText: string | undefined;
    try {
      // The question, the path it answers and the passages found for it.
      const question = retrievalQuestion(parent.text);
      const path = pathTo(parent, this.ctx.messagesOf(sessionUuid));
      const listFor = (inputBudget: number): ChatMessage[] =>
        prepared ? [] : [{ role: "system", content: system }, ...fitHistory(history, system, promptText, inputBudget, stopAtMessageUuid), { role: "user", content: promptText }];
      const allowance = contextByteAllowance(prepared, firstBudget.inputBudget, listFor(firstBudget.inputBudget));
      const grounding = { host, manager, isCurrent: current, setStatus: (status: string | undefined) => current() && this.patch({ preparationStatus: status }) };
      const quit = () => {
        if (current()) this.restoreSelection(turn);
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
          host,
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
          this.jobId ??= event.job_id;
          textArrived = true;
          shownBuffer?.push(event.text);
        } else if (typeof event.summary?.job_id === "number") this.jobId = event.summary.job_id;
      };
      try {
        try {
          summary = await generate(onEvent);
        } catch (e) {
          if (!passagesInPrompt || textArrived || !current() || errorName(e) !== "prompt_too_long") throw e;
          // Once more without the passages, and with no sources to save; the first generation
          // removed the image copies it read.
          turn.sources = [];
          await args.rewriteImages?.();
          summary = await generate(onEvent, true);
        }
      } catch (e) {
        if (!current()) return;
        const name = errorName(e);
        if (quietNames.includes(name)) return;
        if (missingNames.includes(name) && !isPictureMissingError(e)) throw e;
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
      // From here a Stop or a switch leaves the reply to this store.
      this.patch({ isStreamingOutro: false });
      turn.storing = this.store(turn, reply);
      this.showSaved(turn, await turn.storing, reply, errorText !== undefined);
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
    this.countStop(1);
    const text = (this.buffer?.flush() ?? "").replace(/\u0000/g, "");
    const turn = this.running;
    this.generating = false;
    this.patch({ preparationStatus: undefined, isGenerating: false, isStreamingOutro: false });
    this.jobId = undefined;
    const cancel = this.deps.manager.cancelGeneration(job ?? -1).catch((e: unknown) => log.error("Failed to cancel generation", e));
    const keep = (async () => {
      if (!turn) return;
      // The finished reply is being stored already, and is shown once that is done.
      if (turn.storing) return void (await turn.storing.catch(() => undefined));
      if (!text.trim()) {
        this.restoreSelection(turn);
        return;
      }
      try {
        this.showSaved(turn, await this.store(turn, text), text);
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
    this.countStop(-1);
  }

  // Stops and abandons still cleaning up; Send waits for them (and says so by being disabled),
  // a Retry pressed meanwhile runs after them.
  private countStop(step: 1 | -1) {
    this.stops += step;
    this.patch({ isStopping: this.stops > 0 });
    if (this.stops > 0) return;
    const waiting = this.stopWaiters;
    this.stopWaiters = [];
    for (const resume of waiting) resume();
  }

  // Resolves once no stop or abandon is cleaning up any more.
  untilStopped(): Promise<void> {
    if (this.stops === 0) return Promise.resolve();
    return new Promise((resume) => this.stopWaiters.push(resume));
  }

  // A branch switch stays in the chat: the reply being made is kept as a branch of its question,
  // saved as Stop saves what was shown (the person watched its text); Send waits for that.
  stopForBranchSwitch(): void {
    if (this.generating || this.starting) void this.handleStopGeneration();
  }

  // Leaving the turn (another chat, a new chat, a deletion): nothing is saved, unless the model
  // has finished the reply and only the pause after its last token runs: that reply is saved as
  // Stop would save it, except into a chat being deleted.
  abandonTurn({ saveFinished = true } = {}): void {
    if (!this.generating && !this.starting) return;
    if (saveFinished && this.state.get().isStreamingOutro) {
      void this.handleStopGeneration();
      return;
    }
    this.counter++;
    this.countStop(1);
    const job = this.jobId;
    this.clear();
    this.deps.manager
      .cancelGeneration(job ?? -1)
      .catch((e: unknown) => log.error("Failed to cancel generation during navigation", e))
      .finally(() => this.countStop(-1));
  }
}
