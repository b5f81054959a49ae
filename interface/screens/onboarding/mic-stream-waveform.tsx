// Live level bars drawn from a microphone stream of the web view.

import { useEffect, useRef, useState } from "react";
import { mergeClasses } from "../../ui/index.ts";

export const WAVEFORM_FFT_SIZE = 1024;
const MIN_BAR_PX = 6;
const LIT_LEVEL = 0.05;

/** The level of each bar, 0…1, from one frame of unsigned 8-bit time-domain samples. */
export function barLevels(samples: Uint8Array, bars: number): number[] {
  const segment = Math.floor(samples.length / bars);
  return Array.from({ length: bars }, (_, k) => {
    let sum = 0;
    for (let i = k * segment; i < (k + 1) * segment; i++) {
      const value = ((samples[i] ?? 128) - 128) / 128;
      sum += value * value;
    }
    const rms = segment > 0 ? Math.sqrt(sum / segment) : 0;
    return Math.min(1, 2.8 * rms);
  });
}

/** A bar's height in px for its level. */
export function barHeight(level: number, height: number): number {
  return Math.max(MIN_BAR_PX, Math.min(height, MIN_BAR_PX + level * (height - MIN_BAR_PX)));
}

export interface MicStreamWaveformProps {
  stream: MediaStream | null;
  bars?: number;
  height?: number;
  className?: string;
  /** Gets the highest bar level of every frame. */
  onPeak?: (level: number) => void;
}

export function MicStreamWaveform({ stream, bars = 24, height = 56, className, onPeak }: MicStreamWaveformProps) {
  const [levels, setLevels] = useState<number[] | null>(null);
  const onPeakRef = useRef(onPeak);
  onPeakRef.current = onPeak;

  useEffect(() => {
    setLevels(null);
    if (stream === null) {
      return;
    }
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = WAVEFORM_FFT_SIZE;
    const source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    const samples = new Uint8Array(WAVEFORM_FFT_SIZE);
    let frame = 0;
    const draw = () => {
      analyser.getByteTimeDomainData(samples);
      const next = barLevels(samples, bars);
      setLevels(next);
      onPeakRef.current?.(Math.max(0, ...next));
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      source.disconnect();
      // The stream belongs to the caller, who stops its tracks.
      void context.close().catch(() => undefined);
    };
  }, [stream, bars]);

  return (
    <div
      data-slot="mic-waveform"
      className={mergeClasses("flex items-center justify-center gap-[3px]", className)}
      style={{ height }}
    >
      {Array.from({ length: bars }, (_, k) => {
        const level = levels?.[k] ?? 0;
        return (
          <span
            key={k}
            data-slot="mic-waveform-bar"
            className="w-[3px] rounded-[2px] transition-[height,background-color] duration-75"
            style={{
              height: barHeight(level, height),
              backgroundColor: level > LIT_LEVEL ? "var(--accent-color)" : "var(--text-disabled)",
            }}
          />
        );
      })}
    </div>
  );
}
