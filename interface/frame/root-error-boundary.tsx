// The page's last line of defence: a failure while rendering replaces the whole window with
// a page that shows it and offers a reload. Its texts are French in both languages.

import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  failure: { value: unknown } | null;
}

/** The message shown for a caught failure. */
export function failureMessage(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  return text === "" ? "(erreur sans message)" : text;
}

export class RootErrorBoundary extends Component<{ children?: ReactNode; reload?: () => void }, State> {
  override state: State = { failure: null };

  static getDerivedStateFromError(value: unknown): State {
    return { failure: { value } };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[error-boundary]", error, info.componentStack);
  }

  override render(): ReactNode {
    const { failure } = this.state;
    if (failure === null) {
      return this.props.children;
    }
    const stack = failure.value instanceof Error ? failure.value.stack : undefined;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div className="flex min-h-screen w-full flex-col items-center justify-center gap-4 p-8">
        <div
          role="alert"
          className="w-full max-w-xl rounded-md border border-crimson/40 bg-crimson/5 p-6 text-sm text-foreground"
        >
          <h1 className="text-lg font-semibold text-crimson">Erreur de rendu</h1>
          <p className="mt-2 font-mono text-xs break-all" data-slot="error-message">
            {failureMessage(failure.value)}
          </p>
          {stack !== undefined && stack !== "" && (
            <pre
              data-slot="error-stack"
              className="mt-3 max-h-60 overflow-auto font-mono text-[10px] whitespace-pre-wrap text-muted-foreground"
            >
              {stack}
            </pre>
          )}
          <button
            type="button"
            onClick={reload}
            className="mt-4 rounded-sm bg-primary px-3 py-1 text-sm text-white hover:bg-[color-mix(in_srgb,var(--accent-color)_85%,black)]"
          >
            Recharger
          </button>
        </div>
      </div>
    );
  }
}
