// Host commands of the island panel: display metrics, vertical placement, and the
// microphone level meter.

import { HostChannel, invokeCommand } from "../frame/host-bridge.ts";
import type { MicLevel } from "../dictation/microphone-host.ts";

export interface IslandFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface IslandScreenMetrics {
  name: string;
  isActive: boolean;
  hasNotch: boolean;
  notchWidth: number;
  menuBarHeight: number;
  isBuiltIn: boolean;
  scaleFactor: number;
  frame: IslandFrame;
}

/** One entry per display; fails with the host's text. */
export async function getIslandMetrics(): Promise<IslandScreenMetrics[]> {
  return (await invokeCommand<IslandScreenMetrics[] | undefined>("island_metrics")) ?? [];
}

/** Moves the island so that its top edge lies `topOffset` below its screen's top edge. */
export function pinIslandToScreenTop(topOffset = 0): Promise<void> {
  return invokeCommand("island_pin_to_screen_top", { topOffset });
}

/**
 * Makes `callback` the receiver of the microphone level of every later capture. The returned
 * function stops delivery (the host has no command to withdraw the receiver; the next
 * subscription replaces it).
 */
export async function subscribeMicLevel(callback: (level: MicLevel) => void): Promise<() => void> {
  const channel = new HostChannel<MicLevel>(callback);
  await invokeCommand("microphone_subscribe_level", { channel });
  return () => {
    channel.onmessage = () => {};
  };
}
