// What a route shows while its screen is not part of the program yet.

import { Outlet, useChildMatches, useRouterState } from "@tanstack/react-router";
import { useI18n } from "../frame/i18n.tsx";

function NotBuiltNote() {
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  const { t } = useI18n();
  return (
    <div data-slot="not-built" className="flex h-full items-center justify-center p-8">
      <p className="font-mono text-sm text-muted-foreground">
        {t.chrome.frame.notBuiltPrefix}
        {pathname}
        {t.chrome.frame.notBuiltSuffix}
      </p>
    </div>
  );
}

/** A screen route whose screen is not built yet. */
export const component = NotBuiltNote;

/** A layout route whose layout is not built yet: its child routes still show. */
export function layout() {
  const children = useChildMatches();
  return children.length > 0 ? <Outlet /> : <NotBuiltNote />;
}
