// The calendar connections: connect Google, reconnect a connection whose access lapsed, rename
// a connection inline, and disconnect one after being told how many upcoming meetings go with it.

import { Plus } from "lucide-react";
import { Tooltip } from "radix-ui";
import { useState, type ReactElement } from "react";
import { toast } from "sonner";
import type { CalendarConnection } from "../frame/backend-catalogue.ts";
import { featureCodeOf } from "../frame/backend-client.ts";
import { errorDetail } from "../frame/errors.ts";
import { useI18n } from "../frame/i18n.tsx";
import { connectionStatus, useCalendarConnections, type ConnectionStatus } from "../meetings/calendar-connections.ts";
import type { Texts } from "../texts/index.ts";
import {
  Alert,
  AlertDescription,
  AlertTitle,
  Button,
  Card,
  ConfirmDialog,
  EmptyState,
  EmptyStateDescription,
  EmptyStateTitle,
  Input,
  PageBody,
  ScreenHeader,
} from "../ui/index.ts";

export const CONNECTION_LABEL_MAX = 40;

type CalendarsTexts = Texts["calendars"];

const STATUS_DOT: Readonly<Record<ConnectionStatus, string>> = {
  active: "bg-olive",
  reauth_required: "bg-gold",
  error: "bg-crimson",
};

function statusText(status: ConnectionStatus, t: CalendarsTexts): string {
  if (status === "active") return t.row.statusActive;
  return status === "reauth_required" ? t.row.statusReauth : t.row.statusError;
}

/** The explanation of a lapsed connection; a code we do not know has none. */
export function reauthReason(lastSyncError: string | null, t: CalendarsTexts): string {
  const reasons: Readonly<Record<string, string>> = t.reauth.reasons;
  return reasons[lastSyncError ?? "invalid_grant"] ?? "";
}

function WithTooltip({ text, children }: { text: string; children: ReactElement }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content sideOffset={6} className="z-50 rounded-sm border-2 border-border bg-surface px-2 py-1 text-sm font-bold">
          {text}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

interface PendingDisconnect {
  connection: CalendarConnection;
  count: number;
}

export function CalendarsScreen() {
  const { t: texts } = useI18n();
  const t = texts.calendars;
  const toastTexts = texts.toasts.meetings;
  const calendars = useCalendarConnections();
  const [renaming, setRenaming] = useState<{ id: string; draft: string } | null>(null);
  const [pending, setPending] = useState<PendingDisconnect | null>(null);

  const connect = () =>
    void calendars.connectGoogle({
      connected: (count) =>
        toast.success(
          `${toastTexts.calendarConnectedPrefix}${count}${count === 1 ? toastTexts.upcomingMeetingSingular : toastTexts.upcomingMeetingPlural}`,
        ),
      failed: (message) => toast.error(message ?? toastTexts.googleConnectionFailed),
    });

  const finishRename = (connection: CalendarConnection) => {
    const draft = renaming?.draft.trim() ?? "";
    setRenaming(null);
    if (draft === "" || draft === connection.label) return;
    calendars.rename(connection.id, draft).catch((error: unknown) => toast.error(`${toastTexts.renameFailed}${errorDetail(error)}`));
  };

  const askDisconnect = (connection: CalendarConnection) => {
    calendars.fetchUpcomingCount(connection.id).then(
      ({ count }) => setPending({ connection, count }),
      // The dialog stays closed; Disconnect can be pressed again.
      () => {},
    );
  };

  const confirmDisconnect = () => {
    if (pending === null) return;
    const { connection } = pending;
    setPending(null);
    calendars.disconnect(connection.id).then(
      () => toast.success(toastTexts.calendarDisconnected),
      (error: unknown) => {
        if (featureCodeOf(error) !== "CONNECTION_NOT_FOUND") toast.error(`${toastTexts.disconnectFailed}${errorDetail(error)}`);
      },
    );
  };

  const lapsed = calendars.connections.filter((connection) => connection.reauthRequired);

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader
        title={t.header.title}
        subtitle={t.header.subtitle}
        actions={
          <>
            <WithTooltip text={t.header.outlookSoon}>
              {/* A disabled button takes no pointer events; its wrapper carries the tooltip. */}
              <span tabIndex={0}>
                <Button disabled>{t.header.outlookSoon}</Button>
              </span>
            </WithTooltip>
            <Button variant="primary" disabled={calendars.isConnecting} onClick={connect}>
              <Plus />
              {calendars.isConnecting ? t.header.connecting : t.header.connectGoogle}
            </Button>
          </>
        }
      />
      <PageBody className="flex flex-col gap-3">
        {lapsed.map((connection) => (
          <Alert key={connection.id} variant="warn" data-slot="reauth-notice">
            <AlertTitle>
              {t.reauth.titlePrefix}
              {connection.label}
              {t.reauth.titleSuffix}
            </AlertTitle>
            <AlertDescription className="flex flex-row items-center justify-between gap-3">
              <span>{reauthReason(connection.lastSyncError, t)}</span>
              <Button variant="primary" size="sm" disabled={calendars.isConnecting} onClick={connect}>
                {t.reauth.reconnect}
              </Button>
            </AlertDescription>
          </Alert>
        ))}
        {!calendars.isLoading && calendars.connections.length === 0 ? (
          <EmptyState>
            <EmptyStateTitle>{t.empty.title}</EmptyStateTitle>
            <EmptyStateDescription>{t.empty.description}</EmptyStateDescription>
          </EmptyState>
        ) : (
          <Card className="gap-0">
            {calendars.connections.map((connection) => {
              const status = connectionStatus(connection);
              const editing = renaming?.id === connection.id;
              return (
                <div key={connection.id} data-slot="connection-row" className="flex flex-row items-center gap-3 py-2">
                  <WithTooltip text={statusText(status, t)}>
                    <span
                      role="img"
                      aria-label={statusText(status, t)}
                      data-status={status}
                      className={`size-2.5 shrink-0 rounded-full ${STATUS_DOT[status]}`}
                    />
                  </WithTooltip>
                  <div className="flex min-w-0 flex-1 flex-col">
                    {editing ? (
                      <Input
                        autoFocus
                        aria-label={t.row.rename}
                        maxLength={CONNECTION_LABEL_MAX}
                        value={renaming.draft}
                        onChange={(event) => setRenaming({ id: connection.id, draft: event.target.value })}
                        onKeyDown={(event) => {
                          if (event.key === "Enter") finishRename(connection);
                          if (event.key === "Escape") {
                            event.preventDefault();
                            setRenaming(null);
                          }
                        }}
                      />
                    ) : (
                      <span className="truncate font-bold">{connection.label}</span>
                    )}
                    <span className="truncate font-mono text-xs text-muted-foreground">{connection.providerEmail}</span>
                  </div>
                  {editing ? (
                    <>
                      <Button variant="ghost" size="sm" onClick={() => setRenaming(null)}>
                        {t.row.cancel}
                      </Button>
                      <Button variant="primary" size="sm" onClick={() => finishRename(connection)}>
                        {t.row.save}
                      </Button>
                    </>
                  ) : (
                    <>
                      <Button variant="ghost" size="sm" onClick={() => setRenaming({ id: connection.id, draft: connection.label })}>
                        {t.row.rename}
                      </Button>
                      <Button variant="danger" size="sm" onClick={() => askDisconnect(connection)}>
                        {t.row.disconnect}
                      </Button>
                    </>
                  )}
                </div>
              );
            })}
          </Card>
        )}
      </PageBody>
      <ConfirmDialog
        open={pending !== null}
        destructive
        title={t.disconnect.title}
        body={
          pending === null || pending.count === 0
            ? t.disconnect.bodyNone
            : `${t.disconnect.bodyPrefix}${pending.count}${t.disconnect.bodySuffix}`
        }
        confirmLabel={t.disconnect.confirm}
        cancelLabel={t.disconnect.cancel}
        onConfirm={confirmDisconnect}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}

export const component = CalendarsScreen;
