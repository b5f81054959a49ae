// Starts the meeting capture engine for the signed-in user and stops it on sign-out or a
// change of user; renders nothing. A sign-out first settles a running capture, while the
// session can still deliver it.

import { useEffect } from "react";
import { onBeforeSignOut } from "../frame/auth-client.ts";
import { useAuth } from "../frame/use-auth.tsx";
import type { MeetingCaptureController } from "./capture-controller.ts";
import { meetingCaptureController } from "./meetings-environment.ts";

export function MeetingsBoot({
  controller = meetingCaptureController,
}: { controller?: Pick<MeetingCaptureController, "start" | "stop" | "settleCapture"> } = {}) {
  const { session } = useAuth();
  const userId = session.data?.user.id ?? null;
  useEffect(() => onBeforeSignOut(() => controller.settleCapture()), [controller]);
  useEffect(() => {
    if (userId === null) {
      return;
    }
    controller.start(userId);
    return () => {
      void controller.stop();
    };
  }, [userId, controller]);
  return null;
}
