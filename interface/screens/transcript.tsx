// One meeting transcript: its speaker blocks and muted stretches in a virtualised list, the
// speakers bar with renaming, deletion, and export (copy or save as Markdown or text).

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate, useParams, useSearch } from "@tanstack/react-router";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowLeft, Check, Download, MicOff, Pencil, RotateCcw, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import type { MeetingTranscript, SpeakerName } from "../frame/backend-catalogue.ts";
import { featureCodeOf, invalidateAfterWrite, useBackend, useBackendClient } from "../frame/backend-client.ts";
import { errorDetail } from "../frame/errors.ts";
import { useI18n } from "../frame/i18n.tsx";
import {
  buildTranscriptBlocks,
  captureDurationMs,
  muteSpan,
  resolveCaptureTitle,
  SPEAKER_COLOURS,
  speakerColour,
  speakers,
  type TranscriptBlock,
} from "../meetings/meeting-transcript.view.ts";
import { useTranscriptExport, type ExportFormat, type TranscriptDocument } from "../meetings/transcript-export.ts";
import type { Texts } from "../texts/index.ts";
import {
  Badge,
  Button,
  ConfirmDialog,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateTitle,
  Header,
  HeaderActions,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  Input,
  Skeleton,
} from "../ui/index.ts";
import { formatListDuration, formatLongStart, highlightQuery, providerText } from "./transcript-pieces.tsx";

export const SPEAKER_NAME_MAX = 60;
const NO_RETRY_CODES = ["CAPTURE_NOT_FOUND", "CAPTURE_NOT_FINALIZED"];

type TranscriptTexts = Texts["transcripts"]["transcript"];

/** A failed read is tried again at most twice, never when the capture is gone or not finalised. */
export function retryTranscriptRead(failures: number, error: unknown): boolean {
  const code = featureCodeOf(error);
  return failures < 2 && (code === null || !NO_RETRY_CODES.includes(code));
}

/** The speaker names after renaming `label` to `name` (null removes the name), sorted by label. */
export function renamedSpeakers(names: readonly SpeakerName[], label: string, name: string | null, lang: string): SpeakerName[] {
  const kept = names.filter((entry) => entry.speakerLabel !== label);
  if (name !== null) kept.push({ speakerLabel: label, displayName: name });
  return kept.sort((a, b) => a.speakerLabel.localeCompare(b.speakerLabel, lang));
}

const colourStyle = (label: string | null) => {
  const name = speakerColour(label);
  const found = SPEAKER_COLOURS.find(([colour]) => colour === name);
  // Mixed toward the theme's text colour so that every speaker colour reads on the page.
  return found === undefined ? undefined : { color: `color-mix(in srgb, ${found[1]} var(--speaker-share), var(--speaker-toward))` };
};
const colourClass = (label: string | null) => (speakerColour(label) === "muted" ? "text-muted-foreground" : "");

function stopReasonText(reason: string | null, t: TranscriptTexts): string | null {
  if (reason === null) return null;
  const reasons: Readonly<Record<string, string>> = t.stopReasons;
  return reasons[reason] ?? null;
}

function BlockRow({
  block,
  shaded,
  query,
  t,
}: {
  block: TranscriptBlock;
  shaded: boolean;
  query: string | undefined;
  t: TranscriptTexts;
}) {
  if (block.kind === "mute") {
    return (
      <div data-slot="mute-block" className="flex flex-row items-center gap-2 py-2 font-mono text-xs text-muted-foreground">
        <MicOff className="size-3.5" />
        {t.muteLabel} · {muteSpan(block, t.muteFromPrefix)}
      </div>
    );
  }
  return (
    <div
      data-slot="speech-block"
      data-shaded={shaded || undefined}
      className={`flex flex-col gap-0.5 rounded-sm px-2 py-2 ${shaded ? "bg-gold/20" : ""}`}
    >
      <span className={`text-sm font-bold ${colourClass(block.speakerLabel)}`} style={colourStyle(block.speakerLabel)}>
        {block.displayName}
      </span>
      <p className="m-0 whitespace-pre-wrap">{highlightQuery(block.text, query)}</p>
    </div>
  );
}

export interface TranscriptScreenProps {
  captureId: string;
  match?: string | undefined;
  q?: string | undefined;
}

export function TranscriptScreen({ captureId, match, q }: TranscriptScreenProps) {
  const { t: texts, lang } = useI18n();
  const t = texts.transcripts.transcript;
  const toastTexts = texts.toasts.meetings;
  const api = useBackend();
  const client = useBackendClient();
  const cache = useQueryClient();
  const navigate = useNavigate();
  const options = api.meetings.getTranscript.queryOptions({ captureId }, { retry: retryTranscriptRead });
  const transcript = useQuery(options);
  const [editing, setEditing] = useState<{ label: string; draft: string } | null>(null);
  const [deleting, setDeleting] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const scrolledToMatch = useRef(false);
  const goneShown = useRef(false);

  const gone = () => {
    if (goneShown.current) return;
    goneShown.current = true;
    toast.error(toastTexts.transcriptMissing);
    void navigate({ to: "/transcripts" });
  };

  useEffect(() => {
    if (transcript.error !== null && featureCodeOf(transcript.error) === "CAPTURE_NOT_FOUND") gone();
    // `gone` only reads refs and stable functions.
  }, [transcript.error]);

  const data = transcript.data;
  const blocks = useMemo(
    () =>
      data === undefined
        ? []
        : buildTranscriptBlocks(data.segments, data.speakerNames, captureDurationMs(data.capture), {
            speakerFallbackPrefix: t.speakerFallbackPrefix,
            speakerUnassigned: t.speakerUnassigned,
          }),
    [data, t],
  );
  const people = useMemo(() => speakers(blocks), [blocks]);
  const matchIndex = match === undefined ? -1 : blocks.findIndex((b) => b.kind === "speech" && b.segmentIds.includes(match));

  const virtualizer = useVirtualizer({
    count: blocks.length,
    getScrollElement: () => listRef.current,
    estimateSize: () => 64,
    overscan: 10,
    initialRect: { width: 800, height: 600 },
  });

  useEffect(() => {
    if (scrolledToMatch.current || blocks.length === 0) return;
    scrolledToMatch.current = true;
    if (matchIndex >= 0) virtualizer.scrollToIndex(matchIndex, { align: "center" });
  }, [blocks.length, matchIndex, virtualizer]);

  const rename = useMutation({
    mutationFn: (input: { speakerLabel: string; displayName: string | null }) =>
      client.meetings.renameSpeaker.mutate({ captureId, ...input }),
  });

  const renameSpeaker = async (label: string, name: string | null) => {
    const previous = cache.getQueryData<MeetingTranscript>(options.queryKey);
    if (previous !== undefined) {
      cache.setQueryData<MeetingTranscript>(options.queryKey, {
        ...previous,
        speakerNames: renamedSpeakers(previous.speakerNames, label, name, lang),
      });
    }
    try {
      await rename.mutateAsync({ speakerLabel: label, displayName: name });
      setEditing(null);
    } catch (error) {
      if (previous !== undefined) cache.setQueryData(options.queryKey, previous);
      toast.error(`${toastTexts.speakerRenameFailed}${errorDetail(error)}`);
    } finally {
      void cache.invalidateQueries({ queryKey: options.queryKey });
    }
  };

  const deletion = useMutation(api.meetings.deleteCapture.mutationOptions());
  const staleMeetings = () => invalidateAfterWrite(cache, "meetings.deleteCapture");
  const confirmDelete = () => {
    deletion.mutateAsync({ captureId }).then(
      () => {
        void staleMeetings();
        toast.success(toastTexts.transcriptDeleted);
        setDeleting(false);
        void navigate({ to: "/transcripts" });
      },
      (error: unknown) => {
        if (featureCodeOf(error) === "CAPTURE_NOT_FOUND") {
          void staleMeetings();
          setDeleting(false);
          gone();
        } else {
          toast.error(`${toastTexts.transcriptDeleteFailed}${errorDetail(error)}`);
        }
      },
    );
  };

  const exporter = useTranscriptExport({
    language: lang,
    texts: t.export.document,
    saveTitles: useMemo(() => ({ markdown: t.export.saveMarkdown, plain: t.export.saveText }), [t.export]),
    notices: useMemo(
      () => ({
        copied: () => toast.success(toastTexts.transcriptCopied),
        copyFailed: (message: string) => toast.error(`${toastTexts.transcriptCopyFailed}${message}`),
        saved: () => toast.success(toastTexts.transcriptSaved),
        saveFailed: (error: Error) => toast.error(error.message),
      }),
      [toastTexts],
    ),
  });

  const back = (
    <Button variant="ghost" size="sm" onClick={() => void navigate({ to: "/transcripts" })}>
      <ArrowLeft />
      {t.back}
    </Button>
  );

  if (data === undefined) {
    // A transcript that is gone leaves for the list; any other failure says so and can be read again.
    const failed = transcript.error !== null && featureCodeOf(transcript.error) !== "CAPTURE_NOT_FOUND";
    return (
      <div className="flex h-full min-h-0 flex-col">
        <Header>
          <HeaderLeft>{back}</HeaderLeft>
        </Header>
        {failed ? (
          <EmptyState data-slot="transcript-load-failed">
            <EmptyStateTitle>{t.loadFailedTitle}</EmptyStateTitle>
            <EmptyStateDescription>{errorDetail(transcript.error)}</EmptyStateDescription>
            <EmptyStateActions>
              <Button variant="primary" disabled={transcript.isFetching} onClick={() => void transcript.refetch()}>
                {t.loadFailedAction}
              </Button>
            </EmptyStateActions>
          </EmptyState>
        ) : (
          <div className="flex flex-col gap-2 p-4" data-slot="transcript-loading">
            {[0, 1, 2].map((key) => (
              <Skeleton key={key} className="h-10" />
            ))}
          </div>
        )}
      </div>
    );
  }

  const { capture } = data;
  const historyTexts = texts.transcripts.history;
  const title = resolveCaptureTitle(capture, { callPrefix: historyTexts.row.callPrefix, untitled: historyTexts.row.untitled });
  const duration = formatListDuration(data.transcript.durationSeconds);
  const count = data.transcript.speakerCount;
  const subtitle = [
    formatLongStart(capture.startedAt, lang),
    duration,
    ...(count > 0 ? [`${count} ${count === 1 ? historyTexts.row.speakerSingular : historyTexts.row.speakerPlural}`] : []),
    ...(capture.conferenceProvider ? [providerText(capture.conferenceProvider)] : []),
  ].join(" · ");
  const stopReason = stopReasonText(capture.stopReason, t);
  const document: TranscriptDocument = {
    title,
    startedAt: capture.startedAt,
    durationSeconds: data.transcript.durationSeconds,
    languages: data.transcript.languagesDetected,
    blocks,
  };
  const named = new Set(data.speakerNames.map((entry) => entry.speakerLabel));
  const exportAs = (kind: "copy" | "save", format: ExportFormat) =>
    void (kind === "copy" ? exporter.copy(document, format) : exporter.save(document, format));
  const draftBlank = editing === null || editing.draft.trim() === "";

  return (
    <div className="flex h-full min-h-0 flex-col">
      <Header>
        <HeaderLeft className="min-w-0">
          {back}
          <div className="min-w-0">
            <HeaderTitle className="flex flex-row items-center gap-2">
              <span className="truncate">{title}</span>
              {capture.status !== "done" && (
                <Badge variant="gold" data-slot="partial-badge">
                  {t.partialBadge}
                  {stopReason === null ? "" : ` — ${stopReason}`}
                </Badge>
              )}
            </HeaderTitle>
            <HeaderSubtitle>{subtitle}</HeaderSubtitle>
          </div>
        </HeaderLeft>
        <HeaderActions>
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button disabled={exporter.isSaving}>
                <Download />
                {t.export.button}
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              <DropdownMenuItem onSelect={() => exportAs("copy", "markdown")}>{t.export.copyMarkdown}</DropdownMenuItem>
              <DropdownMenuItem onSelect={() => exportAs("copy", "plain")}>{t.export.copyText}</DropdownMenuItem>
              <DropdownMenuItem disabled={exporter.isSaving} onSelect={() => exportAs("save", "markdown")}>
                {t.export.saveMarkdown}
              </DropdownMenuItem>
              <DropdownMenuItem disabled={exporter.isSaving} onSelect={() => exportAs("save", "plain")}>
                {t.export.saveText}
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
          <Button variant="danger" size="icon" aria-label={t.delete.button} onClick={() => setDeleting(true)}>
            <Trash2 />
          </Button>
          {capture.connectionLabels.map((label) => (
            <Badge key={label}>{label}</Badge>
          ))}
        </HeaderActions>
      </Header>
      {people.length > 0 && (
        <div data-slot="speakers-bar" className="flex flex-row flex-wrap items-center gap-3 border-b-2 border-border-subtle px-4 py-2">
          <span className="text-[10px] font-bold tracking-[0.1em] text-muted-foreground uppercase">{t.speakersLabel}</span>
          {people.map((person) =>
            editing?.label === person.speakerLabel ? (
              <span key={person.speakerLabel} className="flex flex-row items-center gap-1">
                <Input
                  autoFocus
                  size="sm"
                  maxLength={SPEAKER_NAME_MAX}
                  placeholder={t.rename.placeholder}
                  aria-label={`${t.rename.editPrefix}${person.displayName}`}
                  value={editing.draft}
                  onChange={(event) => setEditing({ label: person.speakerLabel, draft: event.target.value })}
                  onKeyDown={(event) => {
                    if (event.key === "Enter" && !draftBlank && !rename.isPending) {
                      void renameSpeaker(person.speakerLabel, editing.draft.trim());
                    }
                    if (event.key === "Escape") {
                      event.preventDefault();
                      setEditing(null);
                    }
                  }}
                />
                <Button
                  size="icon-sm"
                  variant="primary"
                  aria-label={t.rename.save}
                  disabled={draftBlank || rename.isPending}
                  onClick={() => void renameSpeaker(person.speakerLabel, editing.draft.trim())}
                >
                  <Check />
                </Button>
                <Button size="icon-sm" variant="ghost" aria-label={t.rename.cancel} onClick={() => setEditing(null)}>
                  <X />
                </Button>
              </span>
            ) : (
              <span key={person.speakerLabel} data-slot="speaker" className="flex flex-row items-center gap-1">
                <span className={`font-bold ${colourClass(person.speakerLabel)}`} style={colourStyle(person.speakerLabel)}>
                  {person.displayName}
                </span>
                <Button
                  size="icon-sm"
                  variant="ghost"
                  aria-label={`${t.rename.editPrefix}${person.displayName}`}
                  onClick={() => setEditing({ label: person.speakerLabel, draft: person.displayName })}
                >
                  <Pencil />
                </Button>
                {named.has(person.speakerLabel) && (
                  <Button
                    size="icon-sm"
                    variant="ghost"
                    aria-label={t.rename.reset}
                    disabled={rename.isPending}
                    onClick={() => void renameSpeaker(person.speakerLabel, null)}
                  >
                    <RotateCcw />
                  </Button>
                )}
              </span>
            ),
          )}
        </div>
      )}
      {blocks.length === 0 && (
        <EmptyState>
          <EmptyStateTitle>{t.emptyTitle}</EmptyStateTitle>
          <EmptyStateDescription>{t.emptyDescription}</EmptyStateDescription>
        </EmptyState>
      )}
      <div ref={listRef} data-slot="transcript-blocks" className="min-h-0 flex-1 overflow-y-auto px-4">
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((row) => {
            const block = blocks[row.index]!;
            return (
              <div
                key={block.id}
                data-index={row.index}
                ref={virtualizer.measureElement}
                className="absolute top-0 left-0 w-full"
                style={{ transform: `translateY(${row.start}px)` }}
              >
                <BlockRow block={block} shaded={row.index === matchIndex} query={q} t={t} />
              </div>
            );
          })}
        </div>
      </div>
      <ConfirmDialog
        open={deleting}
        destructive
        pending={deletion.isPending}
        title={t.delete.dialogTitle}
        body={`${t.delete.bodyPrefix}${title}${t.delete.bodySeparator}${duration}${t.delete.bodySuffix}`}
        confirmLabel={t.delete.confirm}
        cancelLabel={t.delete.cancel}
        onConfirm={confirmDelete}
        onCancel={() => setDeleting(false)}
      />
    </div>
  );
}

/** The route's screen: the capture id from the path, `match` and `q` from the search. */
export function TranscriptRouteScreen() {
  const { captureId } = useParams({ strict: false }) as { captureId?: string };
  const search = useSearch({ strict: false }) as { match?: string; q?: string };
  return <TranscriptScreen key={captureId} captureId={captureId ?? ""} match={search.match} q={search.q} />;
}

export const component = TranscriptRouteScreen;
