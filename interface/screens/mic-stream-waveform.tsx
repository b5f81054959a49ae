// Live level bars drawn from one of the web view's own microphone streams. The stream belongs
// to the caller, who stops its tracks; this view only reads it.

import { useEffect, useRef } from "react";
import { mergeClasses } from "../ui/index.ts";

const FFT_SIZE = 1024;
const MIN_BAR_PX = 6;
const LEVEL_GAIN = 2.8;
const LIT_LEVEL = 0.05;

/** Each bar's level (0..1) from one frame of time-domain bytes (128 is silence). */
export function barLevels(bytes: Uint8Array, bars: number): number[] {
  const segment = Math.floor(bytes.length / bars);
  const levels: number[] = [];
  for (let bar = 0; bar < bars; bar += 1) {
    let sum = 0;
    for (let i = bar * segment; i < (bar + 1) * segment; i += 1) {
      const sample = ((bytes[i] ?? 128) - 128) / 128;
      sum += sample * sample;
    }
    const rms = segment > 0 ? Math.sqrt(sum / segment) : 0;
    levels.push(Math.min(1, LEVEL_GAIN * rms));
  }
  return levels;
}

/** A bar's height in px for a level, between 6 px and the full height. */
export function barHeight(level: number, height: number): number {
  return Math.max(MIN_BAR_PX, Math.min(height, MIN_BAR_PX + level * (height - MIN_BAR_PX)));
}

export interface MicStreamWaveformProps {
  stream: MediaStream | null;
  bars?: number;
  height?: number;
  className?: string;
  /** Receives the highest level of every frame. */
  onPeak?: (level: number) => void;
}

export function MicStreamWaveform({ stream, bars = 24, height = 56, className, onPeak }: MicStreamWaveformProps) {
  const barRefs = useRef<(HTMLSpanElement | null)[]>([]);
  const onPeakRef = useRef(onPeak);
  onPeakRef.current = onPeak;

  useEffect(() => {
    const idle = () => {
      for (const bar of barRefs.current) {
        if (bar === null) continue;
        bar.style.height = `${MIN_BAR_PX}px`;
        bar.style.backgroundColor = "var(--text-disabled)";
      }
    };
    idle();
    if (stream === null || typeof AudioContext === "undefined") return undefined;
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = FFT_SIZE;
    const source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    const bytes = new Uint8Array(FFT_SIZE);
    let frame = 0;
    const draw = () => {
      analyser.getByteTimeDomainData(bytes);
      const levels = barLevels(bytes, bars);
      levels.forEach((level, index) => {
        const bar = barRefs.current[index];
        if (bar === null || bar === undefined) return;
        bar.style.height = `${barHeight(level, height)}px`;
        bar.style.backgroundColor = level > LIT_LEVEL ? "var(--accent-color)" : "var(--text-disabled)";
      });
      onPeakRef.current?.(Math.max(0, ...levels));
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      source.disconnect();
      void context.close().catch(() => undefined);
      idle();
    };
  }, [stream, bars, height]);

  return (
    <div
      data-slot="mic-stream-waveform"
      aria-hidden="true"
      className={mergeClasses("flex items-center justify-center gap-[3px]", className)}
      style={{ height }}
    >
      {Array.from({ length: bars }, (_, index) => (
        <span
          key={index}
          ref={(element) => {
            barRefs.current[index] = element;
          }}
          className="w-[3px] rounded-[2px] transition-[height,background-color] duration-75"
          style={{ height: MIN_BAR_PX, backgroundColor: "var(--text-disabled)" }}
        />
      ))}
    </div>
  );
}
