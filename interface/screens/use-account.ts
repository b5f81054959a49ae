// The signed-in account: its profile from the back-end, sign-out, and the wipe of the user's
// stored data.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { AuthClient } from "../frame/auth-client.ts";
import { invalidateAfterWrite, useBackend } from "../frame/backend-client.ts";
import { authClient, useAuth } from "../frame/use-auth.tsx";

export interface AccountOptions {
  /** The account client; the page's own by default. */
  client?: AuthClient;
}

export function useAccount({ client = authClient }: AccountOptions = {}) {
  const api = useBackend();
  const cache = useQueryClient();
  const auth = useAuth(client);
  const signedIn = !auth.session.isPending && auth.session.data !== null;

  const profile = useQuery(api.account.getProfile.queryOptions(undefined, { enabled: signedIn }));
  const wipe = useMutation(
    api.account.wipeUserData.mutationOptions({
      onSuccess: () => {
        void invalidateAfterWrite(cache, "account.wipeUserData");
      },
    }),
  );

  return {
    profile: profile.data,
    isLoading: profile.isLoading,
    signOut: auth.signOut,
    wipeData: async (): Promise<void> => {
      await wipe.mutateAsync();
    },
    isWiping: wipe.isPending,
    wipeError: wipe.error,
  };
}
