// An answer's grounded sources as the chat store sends them: {type "avnoPack", citation} or
// {type "localNote", reference}; read into one flat form for the chips and the cards.
export interface ShownSource {
  type: "avnoPack" | "localNote";
  title?: string;
  datasetLabel?: string;
  credit?: string;
  sourceUrl?: string;
  licenseLabel?: string;
  licenseUrl?: string;
  collectionId?: string;
  collectionLabel?: string;
  section?: string;
  documentId?: string;
  indexedRevision?: string;
}

type Loose = Record<string, unknown>;
const text = (o: Loose, key: string) => (typeof o[key] === "string" ? (o[key] as string) : undefined);
const record = (v: unknown): Loose | undefined => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Loose) : undefined);

export function readSources(sources: unknown[]): ShownSource[] {
  const shown: ShownSource[] = [];
  for (const item of sources) {
    const s = record(item);
    if (s?.type === "avnoPack") {
      const c = record(s.citation) ?? {};
      shown.push({
        type: "avnoPack",
        title: text(c, "title"),
        datasetLabel: text(c, "datasetLabel"),
        credit: text(c, "credit"),
        sourceUrl: text(c, "sourceUrl"),
        licenseLabel: text(c, "licenseLabel"),
        licenseUrl: text(c, "licenseUrl"),
      });
    } else if (s?.type === "localNote") {
      const r = record(s.reference) ?? {};
      shown.push({
        type: "localNote",
        title: text(r, "title"),
        collectionId: text(r, "collectionId"),
        collectionLabel: text(r, "collectionLabel"),
        section: text(r, "section"),
        documentId: text(r, "documentId"),
        indexedRevision: text(r, "indexedRevision"),
      });
    }
  }
  return shown;
}

// A chip's label: the first source's label, and how many more distinct ones follow.
export function chipLabel(list: ShownSource[], label: (s: ShownSource) => string): string {
  const distinct = new Set(list.map(label)).size;
  return distinct > 1 ? `${label(list[0]!)} +${distinct - 1}` : label(list[0]!);
}
