// The live microphone level as a row of bars on a canvas: each level message sets targets
// that decay frame by frame, the bars chase them, and a quiet row stops drawing and only
// looks for new data now and then.

import { createContext, useContext, useEffect, useRef } from "react";
import type { MicLevel } from "../dictation/microphone-host.ts";
import { mergeClasses } from "../ui/merge-classes.ts";

export const ISLAND_LEVEL_BARS = 24;
/** While quiet, how often the row looks for a new level object. */
export const LEVEL_IDLE_POLL_MS = 200;
/** Values and targets at or below this count as at rest. */
export const LEVEL_REST = 0.005;
const MAX_FRAME_SECONDS = 0.05;
const TARGET_DECAY_PER_SECOND = 2.5;
const RISE_PER_SECOND = 12;
const FALL_PER_SECOND = 6;
const BAR_WIDTH = 3;
const BAR_GAP = 2;
const MIN_BAR_HEIGHT = 3;
const MAX_PIXEL_RATIO = 2;

/**
 * The latest level received. Every message replaces the object, so a different object
 * means new data.
 */
export interface LevelHolder {
  level: MicLevel;
}

export function createLevelHolder(): LevelHolder {
  return { level: { rms: 0, peak: 0 } };
}

const LevelHolderContext = createContext<LevelHolder>(createLevelHolder());
export const LevelHolderProvider = LevelHolderContext.Provider;

export interface LevelBarsState {
  current: Float32Array;
  targets: Float32Array;
  phase: number;
}

export function createLevelBarsState(bars = ISLAND_LEVEL_BARS): LevelBarsState {
  return { current: new Float32Array(bars), targets: new Float32Array(bars), phase: 0 };
}

function finiteOrZero(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

/** How loud a level message is, from 0 to 1. */
export function levelIntensity(level: MicLevel): number {
  return Math.min(1, Math.max(0, finiteOrZero(level.rms) * 5.5, finiteOrZero(level.peak) * 2.4));
}

/** Sets the targets for a new level: loudest in the centre, rippling from message to message. */
export function applyLevel(state: LevelBarsState, level: MicLevel): void {
  const intensity = levelIntensity(level);
  const bars = state.targets.length;
  if (intensity === 0) {
    state.targets.fill(0);
    return;
  }
  state.phase += 0.8;
  const half = Math.ceil(bars / 2);
  for (let a = 0; a < half; a += 1) {
    const weight = 0.3 + (half <= 1 ? 1 : a / (half - 1)) * 0.7;
    const ripple = 0.68 + Math.sin(state.phase + a * 0.9) ** 2 * 0.32;
    const target = intensity * weight * ripple;
    state.targets[a] = target;
    state.targets[bars - 1 - a] = target;
  }
}

/** One display frame of `dt` seconds: targets decay, values chase them without overshooting. */
export function stepLevelBars(state: LevelBarsState, dt: number): void {
  const seconds = Math.min(MAX_FRAME_SECONDS, Math.max(0, dt));
  const decay = Math.max(0, 1 - TARGET_DECAY_PER_SECOND * seconds);
  for (let i = 0; i < state.targets.length; i += 1) {
    const target = (state.targets[i] ?? 0) * decay;
    state.targets[i] = target;
    const value = state.current[i] ?? 0;
    state.current[i] =
      target > value
        ? Math.min(target, value + RISE_PER_SECOND * seconds)
        : Math.max(target, value - FALL_PER_SECOND * seconds);
  }
}

export function isLevelBarsAtRest(state: LevelBarsState): boolean {
  return state.current.every((v) => v <= LEVEL_REST) && state.targets.every((v) => v <= LEVEL_REST);
}

export type LevelColorToken = "--patina" | "--gold" | "--terracotta";

export function levelColorToken(value: number): LevelColorToken {
  return value < 0.35 ? "--patina" : value < 0.7 ? "--gold" : "--terracotta";
}

export interface BarRect {
  x: number;
  y: number;
  width: number;
  height: number;
  token: LevelColorToken;
}

/** The bars as rectangles in CSS pixels: the row centred, each bar centred vertically. */
export function layoutLevelBars(values: Float32Array, width: number, height: number): BarRect[] {
  const bars = values.length;
  const rowWidth = bars * BAR_WIDTH + Math.max(0, bars - 1) * BAR_GAP;
  const left = Math.max(0, (width - rowWidth) / 2);
  return Array.from(values, (value, i) => {
    const barHeight = MIN_BAR_HEIGHT + value * (height - MIN_BAR_HEIGHT);
    return {
      x: left + i * (BAR_WIDTH + BAR_GAP),
      y: (height - barHeight) / 2,
      width: BAR_WIDTH,
      height: barHeight,
      token: levelColorToken(value),
    };
  });
}

/** The canvas's backing size for a laid-out size: rounded, at least 1 × 1, times the capped ratio. */
export function canvasPixelSize(
  width: number,
  height: number,
  devicePixelRatio: number,
): { width: number; height: number; ratio: number } {
  const ratio = Math.min(MAX_PIXEL_RATIO, devicePixelRatio > 0 ? devicePixelRatio : 1);
  return {
    width: Math.max(1, Math.round(width)) * ratio,
    height: Math.max(1, Math.round(height)) * ratio,
    ratio,
  };
}

export interface LevelLoopEnvironment {
  requestFrame(callback: (timeMs: number) => void): number;
  cancelFrame(handle: number): void;
  setInterval(callback: () => void, ms: number): ReturnType<typeof setInterval>;
  clearInterval(handle: ReturnType<typeof setInterval>): void;
}

const browserLoopEnvironment: LevelLoopEnvironment = {
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (handle) => clearInterval(handle),
};

export interface LevelLoop {
  readonly idle: boolean;
  stop(): void;
}

/**
 * Runs the row: each frame takes a new level object if one arrived, moves the bars and draws;
 * once everything is at rest it goes idle (all values 0, drawn once) and polls the holder.
 */
export function runLevelLoop(
  holder: LevelHolder,
  state: LevelBarsState,
  draw: () => void,
  env: LevelLoopEnvironment = browserLoopEnvironment,
): LevelLoop {
  let seen: MicLevel | null = null;
  let frame: number | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  let lastTimeMs: number | null = null;

  const onFrame = (timeMs: number) => {
    frame = null;
    const level = holder.level;
    if (level !== seen) {
      seen = level;
      applyLevel(state, level);
    } else if (isLevelBarsAtRest(state)) {
      goIdle();
      return;
    }
    const dt = lastTimeMs === null ? 0 : (timeMs - lastTimeMs) / 1000;
    lastTimeMs = timeMs;
    stepLevelBars(state, dt);
    draw();
    frame = env.requestFrame(onFrame);
  };

  const goIdle = () => {
    state.current.fill(0);
    state.targets.fill(0);
    draw();
    poll = env.setInterval(() => {
      if (holder.level !== seen && poll !== null) {
        env.clearInterval(poll);
        poll = null;
        lastTimeMs = null;
        frame = env.requestFrame(onFrame);
      }
    }, LEVEL_IDLE_POLL_MS);
  };

  frame = env.requestFrame(onFrame);
  return {
    get idle() {
      return poll !== null;
    },
    stop() {
      if (frame !== null) env.cancelFrame(frame);
      if (poll !== null) env.clearInterval(poll);
      frame = null;
      poll = null;
    },
  };
}

function readColors(element: Element): Record<LevelColorToken, string> {
  const style = getComputedStyle(element);
  const read = (token: LevelColorToken) => style.getPropertyValue(token).trim();
  return { "--patina": read("--patina"), "--gold": read("--gold"), "--terracotta": read("--terracotta") };
}

export interface IslandLevelBarsProps {
  className?: string;
  bars?: number;
}

export function IslandLevelBars({ className, bars = ISLAND_LEVEL_BARS }: IslandLevelBarsProps) {
  const holder = useContext(LevelHolderContext);
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (canvas === null) return undefined;
    const state = createLevelBarsState(bars);
    // Read once: the island takes its theme at page load. Read again while the style sheet
    // has not given the tokens yet.
    let colors = readColors(canvas);
    let size = { width: 1, height: 1, ratio: 1 };

    const draw = () => {
      const context = canvas.getContext("2d");
      if (context === null) return;
      if (colors["--patina"] === "") colors = readColors(canvas);
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.setTransform(size.ratio, 0, 0, size.ratio, 0, 0);
      for (const bar of layoutLevelBars(state.current, size.width / size.ratio, size.height / size.ratio)) {
        context.fillStyle = colors[bar.token];
        context.beginPath();
        if (typeof context.roundRect === "function") {
          context.roundRect(bar.x, bar.y, bar.width, bar.height, BAR_WIDTH / 2);
        } else {
          context.rect(bar.x, bar.y, bar.width, bar.height);
        }
        context.fill();
      }
    };

    const resize = () => {
      const box = canvas.getBoundingClientRect();
      size = canvasPixelSize(box.width, box.height, globalThis.devicePixelRatio ?? 1);
      canvas.width = size.width;
      canvas.height = size.height;
    };

    resize();
    const loop = runLevelLoop(holder, state, draw);
    const observer = new ResizeObserver(() => {
      resize();
      if (loop.idle) draw();
    });
    observer.observe(canvas);
    return () => {
      observer.disconnect();
      loop.stop();
    };
  }, [holder, bars]);

  return <canvas ref={canvasRef} aria-hidden="true" className={mergeClasses("block h-6 w-32", className)} />;
}
