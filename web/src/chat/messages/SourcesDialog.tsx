// The grounded sources of an answer, one card per source in the answer's order.
import { Box, Dialog, DialogContent, DialogTitle, Divider, IconButton, Stack, Typography } from "@mui/material";
import { useState } from "react";
import { CloseIcon } from "../../look/chat_icons";
import { criticalTextStyle } from "../../look/scheme_text";
import { invoke } from "../../shell/commands";
import { SafeLink } from "./SafeLink";
import type { ShownSource } from "./sources";

export type { ShownSource };


export function noteOpenFailure(code: string | undefined): string {
  if (code === "open_failed") return "The note could not be opened.";
  if (code === "source_changed") return "This note changed after the answer was generated.";
  return "Source no longer available.";
}

function NoteLink({ source }: { source: ShownSource }) {
  const [failure, setFailure] = useState<string>();
  const open = () => {
    setFailure(undefined);
    invoke("notes_open_document", { collectionId: source.collectionId, documentId: source.documentId, indexedRevision: source.indexedRevision } as never).catch(
      (e: unknown) => setFailure(noteOpenFailure((e as { name?: string } | null)?.name)),
    );
  };
  return (
    <>
      <Typography component="button" variant="body2" onClick={open} sx={{ border: 0, background: "none", p: 0, color: "primary.main", cursor: "pointer", textAlign: "left", font: "inherit" }}>
        Open note ↗
      </Typography>
      {failure && (
        <Typography variant="body2" sx={criticalTextStyle} role="alert">
          {failure}
        </Typography>
      )}
    </>
  );
}

function Card({ source, n }: { source: ShownSource; n: number }) {
  const pack = source.type === "avnoPack";
  const caption = pack
    ? `SOURCE ${n} · AVNO PACK · ${(source.datasetLabel ?? "").toUpperCase()}`
    : `SOURCE ${n} · YOUR NOTES${source.collectionLabel ? ` · ${source.collectionLabel.toUpperCase()}` : ""}`;
  return (
    <Box component="li" sx={{ listStyle: "none", border: 1, borderColor: "divider", borderRadius: 2, p: 2 }}>
      <Typography variant="caption" color="text.primary" sx={{ letterSpacing: 0.5 }}>{caption}</Typography>
      <Typography variant="subtitle1" component="h3">{source.title}</Typography>
      {!pack && source.section && <Typography variant="body2" color="text.primary">{source.section}</Typography>}
      <Divider sx={{ my: 1 }} />
      {pack ? (
        <Stack spacing={0.5}>
          <Typography variant="body2">{source.credit}</Typography>
          <Stack direction="row" spacing={2}>
            <SafeLink href={source.sourceUrl}>Open source ↗</SafeLink>
            <SafeLink href={source.licenseUrl}>{`${source.licenseLabel ?? ""} ↗`}</SafeLink>
          </Stack>
        </Stack>
      ) : (
        <Stack spacing={0.5}>
          <Typography variant="body2">{source.documentId}</Typography>
          <NoteLink source={source} />
        </Stack>
      )}
    </Box>
  );
}

export function SourcesDialog({ sources, onClose }: { sources?: ShownSource[]; onClose(): void }) {
  return (
    <Dialog open={sources !== undefined} onClose={onClose} aria-labelledby="sources-title" fullWidth maxWidth="sm">
      {/* Named by the title alone, not by the close button beside it. */}
      <DialogTitle id="sources-heading" sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", pr: 1 }}>
        <span id="sources-title">Sources</span>
        <IconButton aria-label="Close sources" onClick={onClose}>
          <CloseIcon />
        </IconButton>
      </DialogTitle>
      <DialogContent>
        <Stack component="ol" spacing={1.5} sx={{ p: 0, m: 0 }}>
          {(sources ?? []).map((s, i) => (
            <Card key={i} source={s} n={i + 1} />
          ))}
        </Stack>
      </DialogContent>
    </Dialog>
  );
}
