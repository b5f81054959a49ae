// System notifications with the permission handled on the fly.

import { notificationPermissionGranted, notificationShow } from "./shell.ts";

export interface SystemNotification {
  title: string;
  body: string;
}

/** The web view's own permission state, or "default" where the page has no Notification API. */
function webViewPermission(): NotificationPermission {
  return typeof Notification === "undefined" ? "default" : Notification.permission;
}

/** Whether notifications are allowed, without asking the user. */
export async function isNotificationPermissionGranted(): Promise<boolean> {
  const state = webViewPermission();
  if (state !== "default") {
    return state === "granted";
  }
  return notificationPermissionGranted();
}

/**
 * "granted" or "denied"; asks the user only while the permission is undecided (an answer
 * already "denied" is never asked again).
 */
export async function requestNotificationPermission(): Promise<"granted" | "denied"> {
  if (await isNotificationPermissionGranted()) {
    return "granted";
  }
  if (typeof Notification === "undefined" || Notification.permission === "denied") {
    return "denied";
  }
  const outcome = await Notification.requestPermission();
  return outcome === "granted" ? "granted" : "denied";
}

/** Shows the notification when permitted, asking first when the permission is undecided. */
export async function notify(notification: SystemNotification): Promise<void> {
  if ((await requestNotificationPermission()) === "granted") {
    await notificationShow(notification);
  }
}
