import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { soundUrls } from "./sound-files.ts";
import { FRAMES, PEAK, SOUNDS, toneWav } from "./sounds.mjs";

function samples(wav: Buffer): number[] {
  const out: number[] = [];
  for (let i = 44; i < wav.length; i += 2) out.push(wav.readInt16LE(i));
  return out;
}

// Upward zero crossings per second, as a frequency estimate.
function frequency(pcm: number[]): number {
  let crossings = 0;
  for (let i = 1; i < pcm.length; i++) if ((pcm[i - 1] ?? 0) < 0 && (pcm[i] ?? 0) >= 0) crossings++;
  return crossings / (pcm.length / 48000);
}

describe.each([
  { file: "record-start.wav", hz: 1320 },
  { file: "record-stop.wav", hz: 880 },
  { file: "record-error.wav", hz: 440 },
])("$file", ({ file, hz }) => {
  const wav = toneWav(hz);

  it("is 16-bit mono PCM WAVE at 48 kHz, 2160 frames, 4364 bytes", () => {
    expect(wav.length).toBe(4364);
    expect(wav.toString("ascii", 0, 4)).toBe("RIFF");
    expect(wav.readUInt32LE(4)).toBe(4356);
    expect(wav.toString("ascii", 8, 16)).toBe("WAVEfmt ");
    expect(wav.readUInt32LE(16)).toBe(16);
    expect(wav.readUInt16LE(20)).toBe(1);
    expect(wav.readUInt16LE(22)).toBe(1);
    expect(wav.readUInt32LE(24)).toBe(48000);
    expect(wav.readUInt32LE(28)).toBe(96000);
    expect(wav.readUInt16LE(32)).toBe(2);
    expect(wav.readUInt16LE(34)).toBe(16);
    expect(wav.toString("ascii", 36, 40)).toBe("data");
    expect(wav.readUInt32LE(40)).toBe(FRAMES * 2);
    expect(FRAMES).toBe(2160);
  });

  it("rises to 35 % of full scale in about 3 ms, holds, and fades to silence at 45 ms", () => {
    const pcm = samples(wav);
    const peakAt = (from: number, to: number) => Math.max(...pcm.slice(from, to).map(Math.abs));
    expect(peakAt(0, FRAMES)).toBeLessThanOrEqual(PEAK);
    expect(PEAK).toBe(11468);
    expect(peakAt(0, 48)).toBeLessThan(PEAK * 0.4); // first 1 ms
    expect(peakAt(144, 1296)).toBeGreaterThan(PEAK * 0.98); // 3 ms to 27 ms
    expect(peakAt(1700, 1750)).toBeLessThan(PEAK * 0.6); // fading
    expect(pcm[0]).toBe(0);
    expect(pcm[FRAMES - 1]).toBe(0);
    expect(Math.abs(frequency(pcm) - hz)).toBeLessThan(hz * 0.05);
  });

  it("is the file the build generated", () => {
    expect(SOUNDS.find((s) => s.file === file)?.frequency).toBe(hz);
    expect(readFileSync(join(import.meta.dirname, file)).equals(wav)).toBe(true);
  });
});

describe("soundUrls", () => {
  it("points at the generated files", () => {
    expect(soundUrls.recordStart).toMatch(/record-start\.wav$/);
    expect(soundUrls.recordStop).toMatch(/record-stop\.wav$/);
    expect(soundUrls.recordError).toMatch(/record-error\.wav$/);
  });
});
