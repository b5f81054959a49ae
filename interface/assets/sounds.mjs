#!/usr/bin/env node
// The feedback sounds of a dictation, generated at build time:
//   record-start.wav  about 1320 Hz
//   record-stop.wav   about 880 Hz
//   record-error.wav  about 440 Hz (a press that could start nothing)
// Each is RIFF WAVE, PCM, mono, 48000 Hz, 16 bit, 2160 frames (45 ms), 4364
// bytes. The tone peaks at 11468 (35 % of full scale): it rises for 3 ms,
// holds until 27 ms and fades to silence at 45 ms.
//
//   node assets/sounds.mjs [outDir]   (default: this directory)
//
// A file is only rewritten when its content changes.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const SAMPLE_RATE = 48000;
export const FRAMES = 2160;
export const PEAK = 11468;
const ATTACK_END = 144; // 3 ms
const HOLD_END = 1296; // 27 ms
const HEADER_BYTES = 44;

export const SOUNDS = [
  { file: "record-start.wav", frequency: 1320 },
  { file: "record-stop.wav", frequency: 880 },
  { file: "record-error.wav", frequency: 440 },
];

function envelope(frame) {
  if (frame < ATTACK_END) return frame / ATTACK_END;
  if (frame < HOLD_END) return 1;
  return Math.max(0, (FRAMES - 1 - frame) / (FRAMES - 1 - HOLD_END));
}

/** The whole WAV file of one tone. */
export function toneWav(frequency) {
  const dataBytes = FRAMES * 2;
  const buf = Buffer.alloc(HEADER_BYTES + dataBytes);
  buf.write("RIFF", 0, "ascii");
  buf.writeUInt32LE(36 + dataBytes, 4);
  buf.write("WAVE", 8, "ascii");
  buf.write("fmt ", 12, "ascii");
  buf.writeUInt32LE(16, 16); // fmt chunk size
  buf.writeUInt16LE(1, 20); // PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(SAMPLE_RATE, 24);
  buf.writeUInt32LE(SAMPLE_RATE * 2, 28); // byte rate
  buf.writeUInt16LE(2, 32); // block align
  buf.writeUInt16LE(16, 34); // bits per sample
  buf.write("data", 36, "ascii");
  buf.writeUInt32LE(dataBytes, 40);
  for (let i = 0; i < FRAMES; i++) {
    const sample = Math.round(PEAK * envelope(i) * Math.sin((2 * Math.PI * frequency * i) / SAMPLE_RATE));
    buf.writeInt16LE(sample, HEADER_BYTES + i * 2);
  }
  return buf;
}

export function writeSounds(outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  for (const { file, frequency } of SOUNDS) {
    const target = path.join(outDir, file);
    const data = toneWav(frequency);
    const old = fs.existsSync(target) ? fs.readFileSync(target) : null;
    if (old === null || !old.equals(data)) fs.writeFileSync(target, data);
  }
}

if (process.argv[1] !== undefined && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  writeSounds(process.argv[2] ?? path.dirname(fileURLToPath(import.meta.url)));
}
