// What the screens ask of the meeting capture engine: a capture of a meeting under way, started
// by hand, and a refresh of the capture schedule after the calendar changed.

import type { UpcomingMeeting } from "../frame/backend-catalogue.ts";

export interface MeetingCaptureController {
  /** Starts capturing `meeting` at once; the outcome shows on the island and in toasts. */
  startManualCapture(meeting: UpcomingMeeting): void;
  /** Rebuilds the capture schedule from the calendar; failures are logged, never thrown. */
  refreshSchedule(): Promise<void>;
}

/**
 * The page's controller while no capture engine runs for a signed-in user: a manual capture
 * does nothing and there is no schedule to refresh.
 */
export const meetingCaptureController: MeetingCaptureController = {
  startManualCapture() {},
  refreshSchedule: async () => {},
};
