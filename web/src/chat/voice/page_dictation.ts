// The dictation of the chat page's composer: one controller and one availability per page,
// wired to the composer (its destination, its replaced text, its read-only view) and to the
// document (hidden, page hide).
import type { ComposerApi } from "../composer/composer_api";
import { pageHoldsInput } from "../frame/held_input";
import type { PageServices } from "../frame/page_services";
import { DictationController, isComposeDestination, type DictationComposer } from "./dictation_controller";
import { audioThreadStalled, MicrophoneCapture } from "./microphone_capture";
import { pageWithVoiceInput } from "./page_voice_input";
import { browserAvailabilityEnvironment, VoiceAvailability } from "./voice_availability";
import { programVoiceHost, type VoiceHost } from "./voice_host";
import { voiceTexts } from "./voice_texts";
import { VoiceSession } from "./voice_session";

export interface PageDictation {
  controller: DictationController;
  availability: VoiceAvailability;
  // The composer's microphone is on screen; the answer says it went away.
  composerShown(): () => void;
}

const perPage = new WeakMap<PageServices, PageDictation>();

// Set before the page is loaded again for a press of the microphone: the new page says to press
// it again (the press was spent on the reload).
const pressAgainKey = "avno.voice.pressAgain";
const session = (): Pick<Storage, "getItem" | "setItem" | "removeItem"> | undefined => (typeof sessionStorage === "undefined" ? undefined : sessionStorage);

function keepPressAgain(destination: string): void {
  try {
    session()?.setItem(pressAgainKey, destination);
  } catch {
    // Without session storage the new page only says nothing.
  }
}

function takePressAgain(): string | undefined {
  try {
    const destination = session()?.getItem(pressAgainKey) ?? undefined;
    session()?.removeItem(pressAgainKey);
    return destination;
  } catch {
    return undefined;
  }
}

// A reply being written or sent, or its message still being stored.
const replyRunning = (page: PageServices) => page.turnBusy() || page.turn.get().isPreparingMessage;

function composerPort(api: ComposerApi, shown: () => boolean): DictationComposer {
  return {
    destination: () => api.destination.get(),
    draft: () => api.draft.get(),
    selection: () => api.selection(),
    isComposing: () => api.composing.get(),
    isShown: shown,
    commit: (text, caret) => api.commit(text, caret),
  };
}

export function pageDictation(page: PageServices, host: VoiceHost = programVoiceHost): PageDictation {
  const existing = perPage.get(page);
  if (existing) return existing;
  let shownCount = 0;
  const controller = new DictationController(
    composerPort(page.composer, () => shownCount > 0),
    {
      host,
      newSession: () => new VoiceSession(host, (callbacks) => new MicrophoneCapture(callbacks)),
      withVoiceInput: pageWithVoiceInput(page.activity, page.models),
      audioStalled: audioThreadStalled,
      replyRunning: () => replyRunning(page),
      restartingFor: keepPressAgain,
    },
  );
  const created: PageDictation = {
    controller,
    // A sound server that came up after this web process started: the page is loaded again in a
    // new one, where the composer's draft comes back; not while a dictation runs, a reply is
    // written, sent or saved by this page, a composition is in the field, a sent message is edited
    // or a dialog or another field holds input (the new page would have none of them).
    availability: new VoiceAvailability(host, browserAvailabilityEnvironment(), () => {
      const api = page.composer;
      if (controller.busy || replyRunning(page) || api.composing.get() || !isComposeDestination(api.destination.get()) || pageHoldsInput()) return false;
      void host
        .call("voice_restart_page", { destination: api.destination.get(), text: api.draft.get().text })
        .catch(() => undefined);
      return true;
    }),
    composerShown() {
      shownCount += 1;
      let gone = false;
      return () => {
        if (gone) return;
        gone = true;
        shownCount -= 1;
        if (shownCount === 0) controller.cancel();
      };
    },
  };
  perPage.set(page, created);
  return created;
}

// A reload the person asked for keeps the words heard, as hiding the page does: a recording in
// progress is finished and its text goes into the draft, which the new page gets back; a dictation
// not recording yet is dropped. Resolves once the words are in.
export function dictationKeptForReload(page: PageServices): Promise<void> {
  const controller = perPage.get(page)?.controller;
  if (!controller?.busy) return Promise.resolve();
  controller.pageHidden();
  if (controller.view?.phase !== "finishing") return Promise.resolve();
  return new Promise((resume) => {
    const stop = controller.subscribe(() => {
      if (controller.busy) return;
      stop();
      resume();
    });
  });
}

// The text the window kept when it loaded this page again (its audio had hung): it goes back into
// the composer once the composer writes where it was kept, unless something was typed meanwhile.
function restoreKeptDraft(api: ComposerApi, host: VoiceHost): () => void {
  let done = false;
  const ask = () => {
    const destination = api.destination.get();
    host.call("voice_take_kept_draft", { destination }).then(
      (text) => {
        if (done || typeof text !== "string" || api.destination.get() !== destination) return;
        done = true;
        if (api.draft.get().text === "") api.commit(text, text.length);
      },
      () => undefined,
    );
  };
  ask();
  const stop = api.destination.subscribe(() => !done && ask());
  return () => {
    done = true;
    stop();
  };
}

// The page was loaded again for a press of the microphone: once the composer writes where that
// press was, the strip says to press again.
function tellPressAgain(controller: DictationController, api: ComposerApi): () => void {
  let asked = takePressAgain();
  const tell = () => {
    if (asked === undefined || api.destination.get() !== asked) return;
    asked = undefined;
    controller.tell(voiceTexts.pressAgain);
  };
  tell();
  return api.destination.subscribe(tell);
}

// Follows the composer and the document for the page's life; the answer ends it.
export function startPageDictation(page: PageServices, host: VoiceHost = programVoiceHost): () => void {
  const { controller } = pageDictation(page, host);
  const api = page.composer;
  let caret = 0;
  const showView = () => {
    const view = controller.view;
    if (!view) {
      api.showView(undefined);
      return;
    }
    if (!api.view.get()) caret = api.selection().end;
    api.showView({
      text: view.preview?.text ?? api.draft.get().text,
      caretUtf16: view.preview?.caretUtf16 ?? caret,
      onEscape: () => controller.cancel(),
    });
  };
  const stops = [
    controller.subscribe(showView),
    api.destination.subscribe(() => controller.destinationChanged()),
    api.onReplaced(() => controller.cancel()),
    restoreKeptDraft(api, host),
    tellPressAgain(controller, api),
  ];
  const onVisibility = () => {
    if (document.visibilityState === "hidden") controller.pageHidden();
  };
  const onPageHide = () => controller.cancel();
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("pagehide", onPageHide);
  return () => {
    for (const stop of stops) stop();
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("pagehide", onPageHide);
    controller.dispose();
  };
}
