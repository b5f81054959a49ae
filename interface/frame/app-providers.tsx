// The providers of the root route: the server-data cache, the back-end client and the toasts,
// around the boot set and the screens.

import { QueryClientProvider } from "@tanstack/react-query";
import { CircleCheck, Info, Loader2, OctagonX, TriangleAlert } from "lucide-react";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { Toaster } from "sonner";
import { BackendClientProvider } from "./backend-client.ts";
import { BootEffects } from "./boot-effects.tsx";
import { pageProcedureClient, serverDataCache } from "./page-clients.ts";
import { useTheme } from "./theme.tsx";
import { WindowLookReporter } from "./window-look.tsx";

/** Toasts bottom right in the resolved theme, drawn with the design tokens. */
export function AppToaster() {
  const { resolvedMode } = useTheme();
  return (
    <Toaster
      position="bottom-right"
      theme={resolvedMode}
      icons={{
        success: <CircleCheck size={14} />,
        info: <Info size={14} />,
        warning: <TriangleAlert size={14} />,
        error: <OctagonX size={14} />,
        loading: <Loader2 size={14} className="animate-spin" />,
      }}
      toastOptions={{
        style: {
          background: "var(--bg-surface)",
          color: "var(--text-primary)",
          border: "2px solid var(--border-color)",
          borderRadius: "var(--radius-md)",
          fontFamily: "var(--font-sans)",
          boxShadow: "5px 5px 0 0 var(--border-color)",
          fontWeight: 700,
          fontSize: "var(--text-base)",
        },
      }}
    />
  );
}

export function AppProviders({ children }: { children?: ReactNode }) {
  return (
    <QueryClientProvider client={serverDataCache}>
      <BackendClientProvider trpcClient={pageProcedureClient} queryClient={serverDataCache}>
        <BootEffects />
        <WindowLookReporter />
        {children}
        <AppToaster />
      </BackendClientProvider>
    </QueryClientProvider>
  );
}

/** Tooltips open 150 ms after the pointer rests on their trigger unless the caller says else. */
export function TooltipProvider({ children, delayDuration = 150 }: { children?: ReactNode; delayDuration?: number }) {
  return (
    <Tooltip.Provider delayDuration={delayDuration}>
      <div data-slot="tooltip-provider" className="contents">
        {children}
      </div>
    </Tooltip.Provider>
  );
}

