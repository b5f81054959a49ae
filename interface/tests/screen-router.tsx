// A memory router around one screen, for screens that link and navigate: the screen at `path`,
// and every other path rendered as a plain marker the test can find.

import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
  useRouterState,
} from "@tanstack/react-router";
import type { ReactElement } from "react";

function Elsewhere() {
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  return <p data-testid="elsewhere">{pathname}</p>;
}

export function routedScreen(path: string, screen: () => ReactElement, initial: string = path) {
  const root = createRootRoute({ component: Outlet });
  const router = createRouter({
    routeTree: root.addChildren([
      createRoute({ getParentRoute: () => root, path, component: screen }),
      createRoute({ getParentRoute: () => root, path: "$", component: Elsewhere }),
    ]),
    history: createMemoryHistory({ initialEntries: [initial] }),
  });
  return { router, ui: <RouterProvider router={router} /> };
}
