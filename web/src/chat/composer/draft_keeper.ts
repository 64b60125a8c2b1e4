// The draft of a new message outlives the page: its text and its waiting pictures are written to
// the window's session storage (held in memory, gone with the window) under the place they are
// written for, so that any reload (the window's own for its audio, F5, the logo) gives them back
// in their chat. While a sent message is edited the draft is set aside, untouched by the edit,
// and comes back when the edit ends.
import { base64Decode, base64Encode } from "../../crypto/text_codecs";
import { log } from "../../logging/log";
import { composerDestination, type ComposerApi } from "./composer_api";

export interface KeptImage {
  id: string;
  name: string;
  size: number;
  bytes: Uint8Array;
  type: string;
}

export interface KeptDraft {
  text: string;
  images: KeptImage[];
}

type SessionStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

const textKey = "avno.draft.text";
const imagesKey = "avno.draft.images";

// A new message's place ("<chat>:compose"), not the edit of a sent one.
const isCompose = (destination: string) => destination.endsWith(":compose");

interface Stored<T> {
  destination: string;
  value: T;
}

function read<T>(storage: SessionStore | undefined, key: string): Stored<T> | undefined {
  try {
    const raw = storage?.getItem(key);
    return raw ? (JSON.parse(raw) as Stored<T>) : undefined;
  } catch {
    return undefined;
  }
}

export class DraftKeeper {
  #text = "";
  #images: KeptImage[] = [];
  #destination = "";
  // Until the kept draft was given back to the page (or the person changed the draft), an empty
  // page must not write over it.
  #armed = false;
  #aside: (KeptDraft & { destination: string }) | undefined;

  constructor(private readonly storage: SessionStore | undefined = typeof sessionStorage === "undefined" ? undefined : sessionStorage) {}

  // What an earlier page kept for this place. Once nothing is kept, or what is kept is for this
  // place, this page's draft is kept from then on; a draft kept for another chat waits for it.
  take(destination: string): KeptDraft | undefined {
    const text = read<string>(this.storage, textKey);
    const images = read<{ id: string; name: string; type: string; data: string }[]>(this.storage, imagesKey);
    const place = text?.destination ?? images?.destination;
    if (place !== undefined && place !== destination) return undefined;
    this.#armed = true;
    const kept: KeptDraft = {
      text: text?.destination === destination && typeof text.value === "string" ? text.value : "",
      images: [],
    };
    if (images?.destination === destination && Array.isArray(images.value)) {
      try {
        kept.images = images.value.map((i) => {
          const bytes = base64Decode(i.data);
          return { id: i.id, name: i.name, type: i.type, size: bytes.length, bytes };
        });
      } catch (e) {
        log.warn("The kept pictures of the draft could not be read", e);
      }
    }
    return kept.text || kept.images.length > 0 ? kept : undefined;
  }

  // Whether what an earlier page kept was written in a new chat (whose address names no chat).
  keptForNewChat(): boolean {
    const place = read<unknown>(this.storage, textKey)?.destination ?? read<unknown>(this.storage, imagesKey)?.destination;
    return place === composerDestination(undefined, undefined);
  }

  // The person typed: their draft is kept from now on, whatever was kept before.
  typed(): void {
    this.#armed = true;
  }

  get armed(): boolean {
    return this.#armed;
  }

  noteText(destination: string, text: string): void {
    if (this.#aside) return;
    const moved = destination !== this.#destination;
    this.#destination = destination;
    this.#text = text;
    if (moved) this.#write(imagesKey, this.#images.length > 0 ? this.#imagesValue() : undefined);
    this.#write(textKey, text || undefined);
  }

  noteImages(images: readonly KeptImage[]): void {
    if (this.#aside) return;
    if (images.length > 0 || this.#images.length > 0) this.#armed = true;
    this.#images = [...images];
    this.#write(imagesKey, images.length > 0 ? this.#imagesValue() : undefined);
  }

  // An edit begins: the draft stays kept as it is until `giveBack`.
  setAside(): void {
    if (this.#aside) return;
    this.#aside = { destination: this.#destination, text: this.#text, images: this.#images };
  }

  get isAside(): boolean {
    return this.#aside !== undefined;
  }

  // The edit ended: the draft set aside, for the page to show again where a new message is now
  // written (`place`). When the edit ended because its chat was left, the pictures go, as a chat
  // switch clears the waiting pictures: they are kept for no other chat.
  giveBack(place: string): (KeptDraft & { destination: string }) | undefined {
    const aside = this.#aside;
    this.#aside = undefined;
    if (!aside) return undefined;
    this.#destination = aside.destination;
    this.#text = aside.text;
    this.#images = aside.destination === place ? aside.images : [];
    if (aside.destination !== place) this.#write(imagesKey, undefined);
    return { ...aside, images: this.#images };
  }

  // The composer is emptied for a new chat: what this page keeps, or set aside for an edit, goes.
  forget(): void {
    if (this.#aside) this.#destination = this.#aside.destination;
    this.#aside = undefined;
    this.#text = "";
    this.#images = [];
    this.#write(textKey, undefined);
    this.#write(imagesKey, undefined);
  }

  #imagesValue() {
    return this.#images.map((i) => ({ id: i.id, name: i.name, type: i.type, data: base64Encode(i.bytes) }));
  }

  #write(key: string, value: unknown): void {
    if (!this.storage || !this.#armed || this.#aside || !isCompose(this.#destination)) return;
    try {
      if (value === undefined) this.storage.removeItem(key);
      else this.storage.setItem(key, JSON.stringify({ destination: this.#destination, value }));
    } catch (e) {
      // The window's session storage is full (pictures are large): what was kept before stays.
      log.warn("The draft could not be kept for a reload of the page", e);
    }
  }
}

// Follows the composer for the page's life: its text is kept at every change, and what an earlier
// page kept comes back once the composer writes where it was kept, unless the person typed first.
export function keepComposerDraft(api: ComposerApi, keeper: DraftKeeper, restoreImages: (images: KeptImage[]) => void): () => void {
  let restored = false;
  const note = () => keeper.noteText(api.destination.get(), api.draft.get().text);
  const restore = () => {
    if (restored) return;
    if (keeper.armed) {
      restored = true;
      return;
    }
    const kept = keeper.take(api.destination.get());
    if (!keeper.armed) return;
    restored = true;
    if (kept?.text && api.draft.get().text === "") api.commit(kept.text, kept.text.length);
    if (kept && kept.images.length > 0) restoreImages(kept.images);
  };
  const stops = [
    api.draft.subscribe(note),
    api.onTyped(() => {
      keeper.typed();
      note();
    }),
    api.destination.subscribe(() => {
      restore();
      note();
    }),
  ];
  restore();
  return () => {
    for (const stop of stops) stop();
  };
}
