// The dialog that wipes the user's data on the back-end after the word RESET is typed, the
// clearing of the signed-in user's waiting dictation records, and the program's version.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { invalidateAfterWrite, useBackendClient } from "../frame/backend-client.ts";
import { type DictationOutbox, dictationOutbox } from "../frame/dictation-outbox.ts";
import { useI18n } from "../frame/i18n.tsx";
import { getAppVersion } from "../frame/main-window.ts";
import { authClient } from "../frame/use-auth.tsx";
import {
  Button,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
} from "../ui/index.ts";

export const RESET_WORD = "RESET";
const RESET_FIELD_ID = "reset-confirm";

/**
 * Removes the signed-in user's dictation records that still wait in the page's outbox (the
 * engine's own list: a separate copy would write the records back at its next change).
 */
export async function clearDictationOutbox(
  outbox: Pick<DictationOutbox, "clear"> & Partial<Pick<DictationOutbox, "setUserScope">> = dictationOutbox,
): Promise<void> {
  const userId = authClient.session.getSnapshot().data?.user.id ?? null;
  if (userId !== null) {
    outbox.setUserScope?.(userId);
  }
  await outbox.clear();
}

/** The failure's own message, else the fallback text. */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message.trim() !== "" ? error.message : fallback;
}

export const APP_VERSION_QUERY_KEY = ["app-version"] as const;

/** The program's version text, or null until it has been read; read once and then kept. */
export function useAppVersion(): string | null {
  const query = useQuery({ queryKey: APP_VERSION_QUERY_KEY, queryFn: getAppVersion, staleTime: Infinity });
  return query.data ?? null;
}

export interface ResetDataDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The outbox clearing after the wipe (the signed-in user's waiting records by default). */
  clearOutbox?: () => Promise<void>;
}

export function ResetDataDialog({ open, onOpenChange, clearOutbox = clearDictationOutbox }: ResetDataDialogProps) {
  const { t } = useI18n();
  const texts = t.resetDialog;
  const client = useBackendClient();
  const cache = useQueryClient();
  const [typed, setTyped] = useState("");
  const wipe = useMutation({
    mutationFn: async () => {
      await client.account.wipeUserData.mutate();
      await invalidateAfterWrite(cache, "account.wipeUserData");
      await clearOutbox();
    },
  });
  const wiping = wipe.isPending;

  const close = () => {
    setTyped("");
    wipe.reset();
    onOpenChange(false);
  };

  const confirm = () => {
    if (typed !== RESET_WORD || wiping) return;
    wipe.mutate(undefined, { onSuccess: close });
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (next) onOpenChange(true);
        else if (!wiping) close();
      }}
    >
      <DialogContent
        role="alertdialog"
        size="sm"
        onEscapeKeyDown={(event) => {
          if (wiping) event.preventDefault();
        }}
        onInteractOutside={(event) => {
          if (wiping) event.preventDefault();
        }}
      >
        <DialogHeader>
          <DialogTitle>{texts.title}</DialogTitle>
        </DialogHeader>
        <DialogBody className="pb-3.5">
          <DialogDescription>{texts.description}</DialogDescription>
          <label htmlFor={RESET_FIELD_ID} className="text-sm">
            {texts.confirmPrefix}
            <strong>{RESET_WORD}</strong>
            {texts.confirmSuffix}
          </label>
          <Input
            id={RESET_FIELD_ID}
            placeholder={RESET_WORD}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") confirm();
            }}
          />
          {wipe.error !== null && (
            <p role="alert" className="text-sm text-destructive">
              {failureText(wipe.error, texts.errorFallback)}
            </p>
          )}
        </DialogBody>
        <DialogFooter className="justify-end">
          <Button size="sm" variant="default" disabled={wiping} onClick={close}>
            {texts.cancel}
          </Button>
          <Button size="sm" variant="danger" disabled={typed !== RESET_WORD || wiping} onClick={confirm}>
            {wiping ? texts.confirming : texts.confirm}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
