// The island page: the store fed by the main window's streams, the island window it shows
// and hides, and the bar drawn inside the language and theme providers.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nProvider } from "../frame/i18n.tsx";
import { ThemeProvider } from "../frame/theme.tsx";
import { IslandBar } from "./island-bar.tsx";
import { IslandStore } from "./island-store.ts";
import { createIslandActions, islandStoreEnvironment, subscribeIslandStreams, wireIsland } from "./island-wiring.ts";
import { IslandWindow } from "./island-window.ts";
import { createLevelHolder, LevelHolderProvider } from "./level-bars.tsx";

function startIslandPage(): void {
  const container = document.getElementById("root");
  if (container === null) {
    throw new Error("#root not found");
  }
  const islandWindow = new IslandWindow();
  const store = new IslandStore(islandStoreEnvironment(islandWindow));
  const levels = createLevelHolder();
  const actions = createIslandActions(store);
  subscribeIslandStreams(store);
  void wireIsland(islandWindow, store, levels);

  createRoot(container).render(
    <StrictMode>
      <I18nProvider defaultLanguage="en">
        <ThemeProvider defaultMode="system" defaultAccent="terracotta">
          <LevelHolderProvider value={levels}>
            <IslandBar store={store} window={islandWindow} actions={actions} />
          </LevelHolderProvider>
        </ThemeProvider>
      </I18nProvider>
    </StrictMode>,
  );
}

startIslandPage();
