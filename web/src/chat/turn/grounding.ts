// The grounding steps of a turn: searching the enabled packs and notes collections for the
// question, resolving which earlier passages a follow-up means, and putting passages into the
// system prompt of a turn the page fits itself. Retrieval holds the model through the manager's
// queue, so it never overlaps a load, a generation or a dictation.
import { log } from "../../logging/log";
import type { ChatMessage, ModelHost } from "../model/engine";
import type { ModelManager } from "../model/model_manager";
import { normaliseModelError } from "../model/model_errors";
import { estimateTokens } from "./history_fit";

export const findingSourcesStatus = "Finding sources";
export const preparedContextBytes = 6000;

export interface TurnSourceIds {
  packIds: string[];
  noteCollectionIds: string[];
}

export interface RetrievalAnswer {
  text: string;
  sources: unknown[];
  candidates: unknown;
}

// The turn stopped being current, or the back end cancelled the search: end quietly.
export const quitTurn = Symbol("quit turn");

const quietNames = ["cancelled", "stale"];

export function estimateMessages(messages: ChatMessage[]): number {
  return messages.reduce((n, m) => n + estimateTokens(m.content), 0);
}

// How many bytes of passages a turn may take: a fixed allowance when the back end fits the
// prompt, else what the input budget leaves, four bytes a token.
export function contextByteAllowance(prepared: boolean, inputBudget: number, messages: ChatMessage[]): number {
  if (prepared) return preparedContextBytes;
  return Math.max(0, (inputBudget - estimateMessages(messages)) * 4 - 2);
}

// An answer without passage text still carries the candidates the back end grounds a prepared
// turn and a follow-up on.
export function readRetrievalAnswer(value: unknown): RetrievalAnswer | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const r = value as { text?: unknown; sources?: unknown; candidates?: unknown };
  return { text: typeof r.text === "string" ? r.text : "", sources: Array.isArray(r.sources) ? r.sources : [], candidates: r.candidates ?? null };
}

// The passages at the end of the system prompt, when there are any and the list still fits the
// budget then.
export function withPassages(messages: ChatMessage[], passages: string, inputBudget: number): ChatMessage[] | undefined {
  const [system, ...rest] = messages;
  if (!system || !passages.trim()) return undefined;
  const grounded = [{ ...system, content: `${system.content}\n\n${passages}` }, ...rest];
  return estimateMessages(grounded) <= inputBudget ? grounded : undefined;
}

export interface GroundingDeps {
  host: ModelHost;
  manager: ModelManager;
  isCurrent(): boolean;
  setStatus(status: string | undefined): void;
}

function errorName(e: unknown): string {
  return normaliseModelError(e, "").name;
}

// The passages for the question, none when nothing was found or the search failed in a way the
// turn survives; quitTurn when the turn must end quietly. A missing embedding model fails the turn.
export async function retrieveGrounding(
  deps: GroundingDeps,
  input: { query: string; sources: TurnSourceIds; maxContextUtf8Bytes: number },
): Promise<RetrievalAnswer | undefined | typeof quitTurn> {
  deps.setStatus(findingSourcesStatus);
  try {
    const answer = await deps.manager.withKnowledgeRetrieval(
      (retrievalEpoch) =>
        deps.host.call("knowledge_retrieve", {
          input: {
            query: input.query,
            enabledStableIds: input.sources.packIds,
            enabledNoteCollectionIds: input.sources.noteCollectionIds,
            maxContextUtf8Bytes: input.maxContextUtf8Bytes,
            retrievalEpoch,
          },
        }),
      deps.isCurrent,
    );
    if (!deps.isCurrent()) return quitTurn;
    return readRetrievalAnswer(answer);
  } catch (e) {
    const name = errorName(e);
    if (quietNames.includes(name) || !deps.isCurrent()) return quitTurn;
    if (name === "embedding_missing") throw normaliseModelError(e, "Embedding model path is missing");
    log.error("Knowledge retrieval failed; continuing without source context", e);
    return undefined;
  } finally {
    deps.setStatus(undefined);
  }
}

// The token under which the back end keeps the earlier passages the follow-up means; none when
// resolving failed in a way the turn survives.
export async function resolveFollowup(
  deps: GroundingDeps,
  input: { sessionUuid: string; path: string[]; question: string; sources: TurnSourceIds; candidates: unknown },
): Promise<string | undefined | typeof quitTurn> {
  deps.setStatus(findingSourcesStatus);
  try {
    const token = await deps.manager.withKnowledgeRetrieval(
      (cancellationEpoch) =>
        deps.host.call("conversation_resolve_followup", {
          input: {
            sessionUuid: input.sessionUuid,
            path: input.path,
            question: input.question,
            enabledStableIds: input.sources.packIds,
            enabledNoteCollectionIds: input.sources.noteCollectionIds,
            cancellationEpoch,
            candidates: input.candidates ?? null,
            token: crypto.randomUUID(),
          },
        }),
      deps.isCurrent,
    );
    if (!deps.isCurrent()) return quitTurn;
    return typeof token === "string" && token ? token : undefined;
  } catch (e) {
    if (quietNames.includes(errorName(e)) || !deps.isCurrent()) return quitTurn;
    log.error("Source followup failed; continuing with available sources", e);
    return undefined;
  } finally {
    deps.setStatus(undefined);
  }
}
