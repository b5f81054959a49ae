// The onboarding status as the server-data cache holds it, and the write that moves the
// stored step on.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useCallback } from "react";
import type { OnboardingStatus, OnboardingStep } from "../../frame/backend-catalogue.ts";
import { invalidateAfterWrite, useBackend } from "../../frame/backend-client.ts";

export interface OnboardingState {
  status: OnboardingStatus | undefined;
  isLoading: boolean;
  /** Stores `step`; resolves once the back-end answered, rejects when it failed. */
  advance: (step: OnboardingStep) => Promise<void>;
  isAdvancing: boolean;
}

export function useOnboarding(): OnboardingState {
  const api = useBackend();
  const cache = useQueryClient();
  const query = useQuery(api.onboarding.getStatus.queryOptions());
  const { mutateAsync, isPending } = useMutation(
    api.onboarding.setStep.mutationOptions({
      onSuccess: () => invalidateAfterWrite(cache, "onboarding.setStep"),
    }),
  );
  const advance = useCallback(
    async (step: OnboardingStep) => {
      await mutateAsync({ step });
    },
    [mutateAsync],
  );
  return { status: query.data, isLoading: query.isPending, advance, isAdvancing: isPending };
}

/**
 * Leaving a step forward: stores the step to resume at, then opens `path`. A failed write
 * keeps the user on the step without a message; they may press again.
 */
export function useMoveOn(): { moveOn: (step: OnboardingStep, path: string) => Promise<void>; isAdvancing: boolean } {
  const { advance, isAdvancing } = useOnboarding();
  const navigate = useNavigate();
  const moveOn = useCallback(
    async (step: OnboardingStep, path: string) => {
      try {
        await advance(step);
      } catch {
        return;
      }
      await navigate({ to: path });
    },
    [advance, navigate],
  );
  return { moveOn, isAdvancing };
}
