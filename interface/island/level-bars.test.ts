import { describe, expect, it } from "vitest";
import {
  applyLevel,
  canvasPixelSize,
  createLevelBarsState,
  createLevelHolder,
  layoutLevelBars,
  levelColorToken,
  levelIntensity,
  runLevelLoop,
  stepLevelBars,
  type LevelLoopEnvironment,
} from "./level-bars.tsx";

describe("level math", () => {
  it.each([
    [{ rms: 0, peak: 0 }, 0],
    [{ rms: 0.1, peak: 0 }, 0.55],
    [{ rms: 0.01, peak: 0.25 }, 0.6],
    [{ rms: 0.2, peak: 0 }, 1],
    [{ rms: Number.NaN, peak: Number.POSITIVE_INFINITY }, 0],
    [{ rms: -1, peak: -1 }, 0],
  ])("intensity of %o is %d", (level, expected) => {
    expect(levelIntensity(level)).toBeCloseTo(expected, 6);
  });

  it("gives symmetric targets, weakest outside and strongest in the centre", () => {
    const state = createLevelBarsState(24);
    applyLevel(state, { rms: 0.2, peak: 0 });
    expect(state.phase).toBeCloseTo(0.8);
    const targets = Array.from(state.targets);
    expect(targets).toEqual([...targets].reverse());
    const ripple = (a: number) => 0.68 + Math.sin(0.8 + a * 0.9) ** 2 * 0.32;
    expect(targets[0]).toBeCloseTo(0.3 * ripple(0), 5);
    expect(targets[11]).toBeCloseTo(1.0 * ripple(11), 5);
  });

  it("drops every target to 0 at once for a silent level, without advancing the phase", () => {
    const state = createLevelBarsState(24);
    applyLevel(state, { rms: 0.1, peak: 0.3 });
    applyLevel(state, { rms: 0, peak: 0 });
    expect(state.targets.every((v) => v === 0)).toBe(true);
    expect(state.phase).toBeCloseTo(0.8);
  });

  it("decays targets and moves values at the rise and fall rates without overshooting", () => {
    const state = createLevelBarsState(3);
    state.targets.set([1, 0, 0.02]);
    state.current.set([0, 1, 0]);
    stepLevelBars(state, 0.04);
    // Targets × (1 − 2.5 × 0.04); rise ≤ 0.48, fall ≤ 0.24.
    expect(Array.from(state.targets)).toEqual([0.9, 0, 0.018].map((v) => Math.fround(v)));
    expect(Array.from(state.current)).toEqual([0.48, 0.76, 0.018].map((v) => Math.fround(v)));
    // A long frame counts as 50 ms: the target decays to 0.9 × 0.875 and the value stops there.
    stepLevelBars(state, 1);
    expect(state.targets[0]).toBeCloseTo(0.7875, 5);
    expect(state.current[0]).toBe(state.targets[0]);
  });

  it.each([
    [0.34, "--patina"],
    [0.35, "--gold"],
    [0.69, "--gold"],
    [0.7, "--terracotta"],
  ])("colours %d with %s", (value, token) => {
    expect(levelColorToken(value)).toBe(token);
  });

  it("lays the row out centred, each bar centred vertically", () => {
    const bars = layoutLevelBars(new Float32Array([0, 1]), 20, 24);
    // Row 3 + 2 + 3 = 8 px wide, left edge at 6.
    expect(bars).toEqual([
      { x: 6, y: 10.5, width: 3, height: 3, token: "--patina" },
      { x: 11, y: 0, width: 3, height: 24, token: "--terracotta" },
    ]);
    expect(layoutLevelBars(new Float32Array(24), 20, 24)[0]?.x).toBe(0);
  });

  it.each([
    [128, 24, 1, { width: 128, height: 24, ratio: 1 }],
    [120.4, 20, 3, { width: 240, height: 40, ratio: 2 }],
    [0, 0, 1.5, { width: 1.5, height: 1.5, ratio: 1.5 }],
  ])("sizes a %d × %d canvas at ratio %d", (width, height, dpr, expected) => {
    expect(canvasPixelSize(width, height, dpr)).toEqual(expected);
  });
});

describe("frame loop", () => {
  function manualEnvironment() {
    const frames = new Map<number, (time: number) => void>();
    const polls = new Map<number, () => void>();
    let next = 1;
    const env: LevelLoopEnvironment = {
      requestFrame: (callback) => {
        frames.set(next, callback);
        return next++;
      },
      cancelFrame: (handle) => frames.delete(handle),
      setInterval: (callback) => {
        polls.set(next, callback);
        return next++ as unknown as ReturnType<typeof setInterval>;
      },
      clearInterval: (handle) => polls.delete(handle as unknown as number),
    };
    let time = 0;
    return {
      env,
      frames,
      polls,
      runFrame() {
        const [handle, callback] = [...frames][0] ?? [];
        if (handle === undefined || callback === undefined) throw new Error("no frame requested");
        frames.delete(handle);
        time += 16;
        callback(time);
      },
      poll() {
        for (const callback of [...polls.values()]) callback();
      },
    };
  }

  it("animates while levels arrive, goes idle at rest, and resumes on a new level", () => {
    const manual = manualEnvironment();
    const holder = createLevelHolder();
    const state = createLevelBarsState();
    let draws = 0;
    const loop = runLevelLoop(holder, state, () => (draws += 1), manual.env);

    // The initial silent level, then nothing moves: idle, all values 0, drawn once more.
    manual.runFrame();
    manual.runFrame();
    expect(loop.idle).toBe(true);
    expect(manual.frames.size).toBe(0);
    expect(draws).toBe(2);

    manual.poll();
    expect(manual.frames.size).toBe(0);

    holder.level = { rms: 0.2, peak: 0.5 };
    manual.poll();
    expect(loop.idle).toBe(false);
    manual.runFrame();
    manual.runFrame();
    expect(Math.max(...state.current)).toBeGreaterThan(0);

    loop.stop();
    expect(manual.frames.size + manual.polls.size).toBe(0);
  });
});
