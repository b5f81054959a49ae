export declare const SAMPLE_RATE: number;
export declare const FRAMES: number;
export declare const PEAK: number;
export declare const SOUNDS: ReadonlyArray<{ file: string; frequency: number }>;
/** The whole WAV file of one tone. */
export declare function toneWav(frequency: number): Buffer;
export declare function writeSounds(outDir: string): void;
