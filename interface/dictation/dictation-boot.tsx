// Starts the dictation engine for the signed-in user and stops it on sign-out or a change of
// user; renders nothing.

import { useEffect } from "react";
import { useAuth } from "../frame/use-auth.tsx";
import { type DictationController, dictationController } from "./runtime.ts";

export function DictationBoot({
  controller = dictationController,
}: { controller?: Pick<DictationController, "start" | "stop"> } = {}) {
  const { session } = useAuth();
  const userId = session.data?.user.id ?? null;
  useEffect(() => {
    if (userId === null) {
      return;
    }
    // A failed start is left to the page's unhandled-rejection report: the engine stays
    // stopped until the user changes or the component mounts again.
    void controller.start(userId);
    return () => {
      void controller.stop();
    };
  }, [userId, controller]);
  return null;
}
