// Chat titles: one automatic title at a time by a second short generation after a reply, and
// renames of one session one after another. A title the user set is never overwritten.
import { log } from "../../logging/log";
import type { ModelManager, ModelSettings } from "../model/model_manager";
import { chatStore } from "../store";
import { finalTitle, planSessionTitle } from "./session_title";

export interface TitleRequest {
  sessionUuid: string;
  assistantMessageUuid: string;
  wasInterrupted: boolean;
}

export class SessionTitles {
  readonly userTitled = new Set<string>();
  private job: Promise<void> | undefined;
  private counter = 0;
  private readonly renames = new Map<string, Promise<void>>();

  constructor(
    private readonly manager: ModelManager,
    private readonly settings: () => ModelSettings,
    private readonly onRunning: (running: boolean) => void,
  ) {}

  renameInOrder(sessionUuid: string, title: string): Promise<void> {
    const previous = this.renames.get(sessionUuid) ?? Promise.resolve();
    const next = previous.catch(() => undefined).then(() => chatStore.renameSession(sessionUuid, title));
    this.renames.set(sessionUuid, next);
    void next
      .finally(() => {
        if (this.renames.get(sessionUuid) === next) this.renames.delete(sessionUuid);
      })
      .catch(() => undefined);
    return next;
  }

  // A turn that starts stops the title being made and waits for it to end.
  async interrupt(): Promise<void> {
    if (!this.job) return;
    this.counter++;
    await this.manager.cancelGeneration(-1);
    await this.job;
  }

  generate({ sessionUuid, assistantMessageUuid, wasInterrupted }: TitleRequest, onTitled: (title: string) => void): void {
    if (wasInterrupted || this.job) return;
    const mine = this.counter;
    const run = (async () => {
      const messages = await chatStore.listMessages(sessionUuid);
      if (mine !== this.counter) return;
      const session = (await chatStore.listSessions()).find((s) => s.sessionUuid === sessionUuid);
      const plan = planSessionTitle(session?.title, messages, assistantMessageUuid);
      if (!plan) return;
      const settings = this.settings();
      let generated = "";
      const availability = await this.manager.checkModelAvailability(settings);
      if (availability.modelAvailable && availability.mmprojAvailable !== false) {
        await this.manager.ensureModelReady(settings, { emitProgress: false });
        await this.manager.generateChatStream({ messages: plan.messages, maxTokens: 64, temperature: 0.2, topP: 0.9, repeatPenalty: 1.18 }, (event) => {
          if (event.type === "text") generated += event.text;
        });
      }
      if (mine !== this.counter) return;
      const title = generated.trim() ? finalTitle(generated, plan.fallback) : plan.fallback;
      if (this.userTitled.has(sessionUuid)) return;
      await this.renameInOrder(sessionUuid, title);
      onTitled(title);
    })();
    this.onRunning(true);
    this.job = run
      .catch((e: unknown) => {
        if (mine === this.counter) log.error("Failed to generate session title", e);
      })
      .finally(() => {
        this.job = undefined;
        this.onRunning(false);
      });
  }
}
