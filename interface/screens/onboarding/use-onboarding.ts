// The onboarding status as the server-data cache holds it, and the write that moves the
// stored step on.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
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
