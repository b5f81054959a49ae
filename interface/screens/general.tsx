// The general settings page: appearance, microphone, lowering other audio, dictation
// languages, behaviour, notifications, updates and the danger zone. Most controls write one
// key of the preferences; the app icon and launch at login go to the host, the input device
// list and the level test to the web view's own media devices.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, Mic, Monitor, Moon, Square, Sun } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { checkMicrophonePermission, requestMicrophonePermission, type MicrophonePermission } from "../dictation/microphone-host.ts";
import { openSystemSettingsPane } from "../dictation/insertion.ts";
import { invalidateAfterWrite, SERVER_DATA_FRESH_MS, useBackendClient } from "../frame/backend-client.ts";
import { AppIconMark } from "../frame/brand.tsx";
import { errorDetail } from "../frame/errors.ts";
import { useI18n, type UiLanguage } from "../frame/i18n.tsx";
import { onMainWindowFocused } from "../frame/main-window.ts";
import type { PreferenceSection, Preferences } from "../frame/preferences.ts";
import { PREFERENCES_QUERY_KEY, usePreferences } from "../frame/preferences-view.tsx";
import { ACCENT_NAMES, THEME_MODES, useTheme, type AccentName, type ThemeMode } from "../frame/theme.tsx";
import { useUpdater } from "../frame/updater.tsx";
import type { Texts } from "../texts/index.ts";
import {
  Badge,
  Button,
  ConfirmDialog,
  FieldRow,
  FieldRowControl,
  FieldRowHint,
  FieldRowLabel,
  FieldRowTitle,
  LanguageMultiSelect,
  mergeClasses,
  PageBody,
  ScreenHeader,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
} from "../ui/index.ts";
import {
  getAppIcon,
  isLaunchAtLoginEnabled,
  isUsersAutostartEntry,
  setAppIcon,
  setLaunchAtLogin,
  type AppIconVariant,
} from "./general-host.ts";
import { Slider, ToggleGroup, ToggleGroupItem } from "./general-controls.tsx";
import { MicStreamWaveform } from "./mic-stream-waveform.tsx";
import { clearDictationOutbox, failureText, ResetDataDialog, useAppVersion } from "./reset-data-dialog.tsx";

export const APP_ICON_QUERY_KEY = ["app-icon"] as const;
export const AUTOSTART_QUERY_KEY = ["autostart"] as const;
/** Quiet time after the last slider move before the percentage is written. */
export const DUCK_WRITE_DELAY_MS = 150;
const UNNAMED_DEVICE = "Microphone";
const UI_LANGUAGE_NAMES: Record<UiLanguage, string> = { fr: "Français", en: "English" };

const ACCENT_FILLS: Record<AccentName, string> = {
  terracotta: "bg-terracotta",
  aegean: "bg-aegean",
  olive: "bg-olive",
  gold: "bg-gold",
  crimson: "bg-crimson",
  hyacinth: "bg-hyacinth",
  patina: "bg-patina",
};

export type UpdateKind = "idle" | "checking" | "available" | "downloading" | "ready" | "up_to_date" | "error";

/** The hint under the current version for the updater's state. */
export function updateStatusText(kind: UpdateKind, texts: Texts["general"]["updates"]["currentVersion"]): string {
  switch (kind) {
    case "checking":
      return texts.statusChecking;
    case "up_to_date":
      return texts.statusUpToDate;
    case "available":
      return texts.statusAvailable;
    case "downloading":
      return texts.statusDownloading;
    case "error":
      return texts.statusError;
    default:
      return texts.statusDefault;
  }
}

// ---------------------------------------------------------------- preference writes

/** One preference key per control: each control is disabled while its own write runs. */
function usePreferenceWrites() {
  const { preferences, isLoading, update } = usePreferences();
  const cache = useQueryClient();
  const [writing, setWriting] = useState<ReadonlySet<string>>(new Set());
  const write = useCallback(
    async <S extends PreferenceSection, K extends keyof Preferences[S] & string>(
      section: S,
      key: K,
      value: Preferences[S][K],
    ): Promise<boolean> => {
      const id = `${section}.${key}`;
      setWriting((current) => new Set(current).add(id));
      try {
        await update(section, { [key]: value } as unknown as Partial<Preferences[S]>);
        // A failed write is only logged by the store's hook; the cache tells whether it took.
        return cache.getQueryData<Preferences>(PREFERENCES_QUERY_KEY)?.[section][key] === value;
      } finally {
        setWriting((current) => {
          const next = new Set(current);
          next.delete(id);
          return next;
        });
      }
    },
    [update, cache],
  );
  const busy = (section: PreferenceSection, key: string) => isLoading || writing.has(`${section}.${key}`);
  return { preferences, isLoading, write, busy };
}

type Writes = ReturnType<typeof usePreferenceWrites>;

// ---------------------------------------------------------------- host settings

function useAppIcon() {
  const cache = useQueryClient();
  const query = useQuery({ queryKey: APP_ICON_QUERY_KEY, queryFn: getAppIcon, staleTime: SERVER_DATA_FRESH_MS, retry: false });
  const change = useMutation({
    mutationFn: async (variant: AppIconVariant) => {
      await setAppIcon(variant);
      return variant;
    },
    onSuccess: (variant) => cache.setQueryData(APP_ICON_QUERY_KEY, variant),
    onError: (error) => console.warn("[general] app icon change failed", errorDetail(error)),
  });
  return { variant: query.data ?? "dark", change: (variant: AppIconVariant) => change.mutate(variant), changing: change.isPending };
}

function useLaunchAtLogin() {
  const cache = useQueryClient();
  const query = useQuery({
    queryKey: AUTOSTART_QUERY_KEY,
    queryFn: isLaunchAtLoginEnabled,
    staleTime: SERVER_DATA_FRESH_MS,
    retry: false,
  });
  const change = useMutation({
    mutationFn: async (enabled: boolean) => {
      await setLaunchAtLogin(enabled);
      return isLaunchAtLoginEnabled();
    },
    onSuccess: (enabled) => cache.setQueryData(AUTOSTART_QUERY_KEY, enabled),
    onError: (error) => {
      console.warn("[general] launch at login change failed", errorDetail(error));
      // The read says so too from now on.
      if (isUsersAutostartEntry(error)) void cache.invalidateQueries({ queryKey: AUTOSTART_QUERY_KEY });
    },
  });
  // An autostart file of the user's own is never changed: the switch is off and says so.
  const usersEntry = isUsersAutostartEntry(query.error);
  return {
    enabled: !usersEntry && (query.data ?? false),
    usersEntry,
    set: (enabled: boolean) => change.mutate(enabled),
    busy: query.isLoading || change.isPending,
  };
}

// ---------------------------------------------------------------- microphone

/** The shown permission: checked at start and whenever the main window gains focus. */
function useMicrophonePermission() {
  const [permission, setPermission] = useState<MicrophonePermission>("not_determined");
  const alive = useRef(true);

  const check = useCallback(async () => {
    try {
      const answer = await checkMicrophonePermission();
      if (alive.current) setPermission(answer);
      return answer;
    } catch {
      // The shown permission stays as it was.
      return null;
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void check();
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    onMainWindowFocused(() => void check()).then(
      (stop) => {
        if (gone) void stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
      gone = true;
      void unlisten?.();
    };
  }, [check]);

  const allow = useCallback(async () => {
    try {
      await requestMicrophonePermission();
    } catch {
      // The check below tells what the system now says.
    }
    const answer = await check();
    if (answer !== "granted") {
      openSystemSettingsPane("microphone").catch(() => undefined);
    }
  }, [check]);

  return { permission, allow };
}

export interface InputDevice {
  deviceId: string;
  label: string;
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // A track that cannot stop is already ended.
    }
  }
}

/**
 * The web view's audio inputs. When names are hidden (none listed, or an empty name) a
 * temporary stream is opened and closed at once, which makes them readable, and the list is
 * read again.
 */
export async function listInputDevices(media: MediaDevices): Promise<InputDevice[]> {
  const read = async () => (await media.enumerateDevices()).filter((device) => device.kind === "audioinput");
  let found = await read();
  if (found.length === 0 || found.some((device) => device.label === "")) {
    try {
      stopTracks(await media.getUserMedia({ audio: true }));
    } catch {
      // Listed with what is readable.
    }
    found = await read();
  }
  const seen = new Set<string>();
  const devices: InputDevice[] = [];
  for (const device of found) {
    const label = device.label.trim() || UNNAMED_DEVICE;
    if (seen.has(label)) continue;
    seen.add(label);
    devices.push({ deviceId: device.deviceId, label });
  }
  return devices;
}

function useInputDevices(granted: boolean) {
  const [devices, setDevices] = useState<InputDevice[]>([]);
  useEffect(() => {
    const media = globalThis.navigator?.mediaDevices;
    if (!granted || media === undefined) return undefined;
    let current = true;
    const refresh = () => {
      listInputDevices(media).then(
        (list) => {
          if (current) setDevices(list);
        },
        () => undefined,
      );
    };
    refresh();
    media.addEventListener("devicechange", refresh);
    return () => {
      current = false;
      media.removeEventListener("devicechange", refresh);
    };
  }, [granted]);
  return devices;
}

/** At most one live test stream; every way out stops all its tracks. */
function useLevelTest() {
  const { t } = useI18n();
  const [stream, setStream] = useState<MediaStream | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const generation = useRef(0);

  const stop = useCallback(() => {
    generation.current += 1;
    if (streamRef.current !== null) stopTracks(streamRef.current);
    streamRef.current = null;
    setStream(null);
  }, []);

  const start = useCallback(
    async (device: InputDevice | undefined) => {
      stop();
      const mine = generation.current;
      try {
        const media = globalThis.navigator?.mediaDevices;
        if (media === undefined) throw new Error("no media devices in this web view");
        const opened = await media.getUserMedia({
          audio: device === undefined ? true : { deviceId: { exact: device.deviceId } },
        });
        if (generation.current !== mine) {
          stopTracks(opened);
          return;
        }
        streamRef.current = opened;
        setStream(opened);
      } catch (error) {
        if (generation.current === mine) {
          toast.error(t.toasts.general.microphoneAccessFailed, { description: errorDetail(error) });
        }
      }
    },
    [stop, t],
  );

  useEffect(() => stop, [stop]);
  return { stream, start, stop };
}

// ---------------------------------------------------------------- reduce-by slider

/**
 * The slider's own percentage: follows the stored value, writes 150 ms after the last move
 * and at once on release; a pending write is dropped when the screen goes away.
 */
export function useReducePercent(stored: number, write: (percent: number) => void) {
  const [value, setValue] = useState(stored);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const writeRef = useRef(write);
  writeRef.current = write;

  useEffect(() => setValue(stored), [stored]);

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  useEffect(() => cancel, [cancel]);

  const move = useCallback(
    (percent: number) => {
      setValue(percent);
      cancel();
      timer.current = setTimeout(() => {
        timer.current = null;
        writeRef.current(percent);
      }, DUCK_WRITE_DELAY_MS);
    },
    [cancel],
  );
  const release = useCallback(
    (percent: number) => {
      cancel();
      setValue(percent);
      writeRef.current(percent);
    },
    [cancel],
  );
  return { value, move, release };
}

// ---------------------------------------------------------------- layout pieces

function Row({ title, hint, children }: { title: ReactNode; hint: ReactNode; children: ReactNode }) {
  return (
    <FieldRow>
      <FieldRowLabel>
        <FieldRowTitle>{title}</FieldRowTitle>
        <FieldRowHint>{hint}</FieldRowHint>
      </FieldRowLabel>
      <FieldRowControl>{children}</FieldRowControl>
    </FieldRow>
  );
}

function Section({ title, danger = false, children }: { title: ReactNode; danger?: boolean; children: ReactNode }) {
  return (
    <SectionBlock className={danger ? "border-destructive shadow-[5px_5px_0_0_var(--crimson)]" : undefined}>
      <SectionBlockHead>
        <SectionBlockTitle className={danger ? "text-destructive" : undefined}>{title}</SectionBlockTitle>
      </SectionBlockHead>
      <SectionBlockBody>{children}</SectionBlockBody>
    </SectionBlock>
  );
}

type BooleanKeys<S extends PreferenceSection> = {
  [K in keyof Preferences[S] & string]: Preferences[S][K] extends boolean ? K : never;
}[keyof Preferences[S] & string];

/** A boolean preference: its section and key. */
type SwitchSetting = { [S in PreferenceSection]: readonly [S, BooleanKeys<S>] }[PreferenceSection];

function PreferenceSwitch({ writes, setting, label }: { writes: Writes; setting: SwitchSetting; label: string }) {
  const [section, name] = setting;
  const values = writes.preferences[section] as Record<string, unknown>;
  const write = writes.write as (section: PreferenceSection, key: string, value: boolean) => Promise<boolean>;
  return (
    <Switch
      aria-label={label}
      checked={values[name] === true}
      disabled={writes.busy(section, name)}
      onCheckedChange={(next) => void write(section, name, next)}
    />
  );
}

// ---------------------------------------------------------------- sections

function AppearanceSection() {
  const { t, lang, setLang } = useI18n();
  const texts = t.general.appearance;
  const { mode, accent, setMode, setAccent } = useTheme();
  const appIcon = useAppIcon();
  const modeIcons: Record<ThemeMode, ReactNode> = { system: <Monitor />, light: <Sun />, dark: <Moon /> };

  return (
    <Section title={texts.sectionTitle}>
      <Row title={texts.theme.title} hint={texts.theme.hint}>
        <ToggleGroup aria-label={texts.theme.ariaLabel} value={mode} onValueChange={(next) => setMode(next as ThemeMode)}>
          {THEME_MODES.map((item) => (
            <ToggleGroupItem key={item} value={item}>
              {modeIcons[item]}
              {texts.theme[item]}
            </ToggleGroupItem>
          ))}
        </ToggleGroup>
      </Row>
      <Row title={texts.accent.title} hint={texts.accent.hint}>
        <div className="flex gap-1.5">
          {ACCENT_NAMES.map((name) => (
            <button
              key={name}
              type="button"
              aria-label={`${texts.accent.ariaPrefix}${name}`}
              aria-pressed={accent === name}
              onClick={() => setAccent(name)}
              className={mergeClasses(
                "flex size-6 cursor-pointer items-center justify-center rounded-[3px] border-2 border-border text-white",
                ACCENT_FILLS[name],
                accent === name && "shadow-[2px_2px_0_0_var(--border-color)]",
              )}
            >
              {accent === name && <Check className="size-3.5" strokeWidth={3.5} />}
            </button>
          ))}
        </div>
      </Row>
      <Row title={texts.appIcon.title} hint={texts.appIcon.hint}>
        <div className="flex gap-2">
          {(["dark", "light"] as const).map((variant) => (
            <button
              key={variant}
              type="button"
              aria-label={`${texts.appIcon.ariaPrefix}${texts.appIcon[variant]}`}
              aria-pressed={appIcon.variant === variant}
              disabled={appIcon.changing}
              onClick={() => appIcon.change(variant)}
              className={mergeClasses(
                "size-12 cursor-pointer rounded-md border-2 border-transparent p-0.5 disabled:cursor-default disabled:opacity-45",
                appIcon.variant === variant && "border-primary shadow-[2px_2px_0_0_var(--accent-color)]",
              )}
            >
              <AppIconMark variant={variant} aria-hidden="true" width="100%" height="100%" />
            </button>
          ))}
        </div>
      </Row>
      <Row title={texts.language.title} hint={texts.language.hint}>
        <Select value={lang} onValueChange={(next) => setLang(next as UiLanguage)}>
          <SelectTrigger className="min-w-40" aria-label={texts.language.title}>
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {(Object.keys(UI_LANGUAGE_NAMES) as UiLanguage[]).map((code) => (
              <SelectItem key={code} value={code}>
                {UI_LANGUAGE_NAMES[code]}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Row>
    </Section>
  );
}

/** The select's value for the system's default input (a device label never holds a NUL). */
const SYSTEM_DEFAULT_VALUE = "\u0000default";

function AudioSection({ writes }: { writes: Writes }) {
  const { t } = useI18n();
  const texts = t.general.audio;
  const { permission, allow } = useMicrophonePermission();
  const granted = permission === "granted";
  const devices = useInputDevices(granted);
  const test = useLevelTest();
  const chosenLabel = writes.preferences.audio.inputDeviceLabel;
  const chosen = devices.find((device) => device.label === chosenLabel);
  // A stored device that is not plugged in: every dictation would fail with "device not found",
  // so it shows as missing, with the system default offered to go back to.
  const missing = granted && devices.length > 0 && chosenLabel !== null && chosen === undefined ? chosenLabel : null;

  let hint = texts.inputDevice.hintGranted;
  if (permission === "denied") hint = texts.inputDevice.hintDenied;
  else if (permission === "not_determined") hint = texts.inputDevice.hintNotDetermined;
  else if (devices.length === 0) hint = texts.inputDevice.hintEmpty;
  else if (missing !== null) hint = texts.inputDevice.hintMissing;

  const choose = (value: string) => {
    test.stop();
    const label = value === SYSTEM_DEFAULT_VALUE ? null : value;
    void writes.write("audio", "inputDeviceLabel", label).then((took) => {
      if (took) toast.success(t.toasts.general.microphoneUpdated);
    });
  };

  const testing = test.stream !== null;
  const canTest = granted && devices.length > 0;

  return (
    <Section title={texts.sectionTitle}>
      <Row title={texts.inputDevice.title} hint={hint}>
        {granted ? (
          <Select value={chosen?.label ?? missing ?? ""} onValueChange={choose} disabled={devices.length === 0}>
            <SelectTrigger
              className={mergeClasses("min-w-[200px]", missing !== null && "border-crimson text-crimson")}
              aria-label={texts.inputDevice.ariaLabel}
            >
              <SelectValue placeholder={texts.inputDevice.placeholder} />
            </SelectTrigger>
            <SelectContent>
              {chosenLabel !== null && (
                <SelectItem value={SYSTEM_DEFAULT_VALUE}>{texts.inputDevice.placeholder}</SelectItem>
              )}
              {missing !== null && (
                <SelectItem value={missing} disabled>
                  {missing + texts.inputDevice.missingSuffix}
                </SelectItem>
              )}
              {devices.map((device) => (
                <SelectItem key={device.deviceId} value={device.label}>
                  {device.label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        ) : (
          <Button size="sm" variant="primary" onClick={() => void allow()}>
            {texts.inputDevice.allowMicrophone}
          </Button>
        )}
      </Row>
      <Row title={texts.inputLevel.title} hint={texts.inputLevel.hint}>
        <div className="flex items-center gap-3">
          <MicStreamWaveform stream={test.stream} bars={12} height={24} className="w-[120px]" />
          <Button
            size="sm"
            variant="default"
            disabled={!testing && !canTest}
            onClick={() => (testing ? test.stop() : void test.start(chosen))}
          >
            {testing ? <Square /> : <Mic />}
            {testing ? texts.inputLevel.stop : texts.inputLevel.test}
          </Button>
        </div>
      </Row>
      <Row title={texts.keepWarm.title} hint={texts.keepWarm.hint}>
        <PreferenceSwitch writes={writes} setting={["audio", "keepWarm"]} label={texts.keepWarm.ariaLabel} />
      </Row>
    </Section>
  );
}

function DuckingSection({ writes }: { writes: Writes }) {
  const { t } = useI18n();
  const texts = t.general.ducking;
  const audio = writes.preferences.audio;
  const write = useCallback((percent: number) => void writes.write("audio", "duckPercent", percent), [writes]);
  const percent = useReducePercent(audio.duckPercent, write);

  return (
    <Section title={texts.sectionTitle}>
      <Row title={texts.enable.title} hint={texts.enable.hint}>
        <PreferenceSwitch writes={writes} setting={["audio", "duckOtherApps"]} label={texts.enable.ariaLabel} />
      </Row>
      <Row title={texts.reduceBy.title} hint={texts.reduceBy.hint}>
        <div className="flex items-center gap-3">
          <Slider
            className="min-w-[220px]"
            aria-label={texts.reduceBy.ariaLabel}
            min={0}
            max={90}
            step={5}
            value={[percent.value]}
            disabled={writes.isLoading || !audio.duckOtherApps}
            onValueChange={([next]) => {
              if (next !== undefined) percent.move(next);
            }}
            onValueCommit={([next]) => {
              if (next !== undefined) percent.release(next);
            }}
          />
          <span data-slot="duck-percent" className="w-9 text-right font-mono text-sm font-bold">
            {`${percent.value}%`}
          </span>
        </div>
      </Row>
    </Section>
  );
}

function LanguagesSection({ writes }: { writes: Writes }) {
  const { t } = useI18n();
  const texts = t.languages.settings;
  return (
    <Section title={texts.sectionTitle}>
      <Row title={texts.title} hint={texts.hint}>
        <LanguageMultiSelect
          ariaLabel={texts.ariaLabel}
          value={writes.preferences.dictation.defaultLanguages}
          disabled={writes.busy("dictation", "defaultLanguages")}
          onChange={(languages) => {
            if (languages.length > 0) void writes.write("dictation", "defaultLanguages", languages);
          }}
        />
      </Row>
    </Section>
  );
}

function BehaviorSection({ writes }: { writes: Writes }) {
  const { t } = useI18n();
  const texts = t.general.behavior;
  const launch = useLaunchAtLogin();
  return (
    <Section title={texts.sectionTitle}>
      <Row
        title={texts.launchAtStartup.title}
        hint={launch.usersEntry ? texts.launchAtStartup.hintUsersEntry : texts.launchAtStartup.hint}
      >
        <Switch
          aria-label={texts.launchAtStartup.ariaLabel}
          checked={launch.enabled}
          disabled={launch.busy || launch.usersEntry}
          onCheckedChange={launch.set}
        />
      </Row>
      {(
        [
          [["behavior", "startInMenuBar"], texts.startInMenuBar],
          [["behavior", "hideDockIcon"], texts.hideDockIcon],
          [["behavior", "playSoundOnRecord"], texts.playSoundOnRecord],
          [["island", "alwaysVisible"], texts.alwaysShowIsland],
          [["meetings", "proposeDetectedCalls"], texts.detectCalls],
        ] as const
      ).map(([setting, rowTexts]) => (
        <Row key={setting.join(".")} title={rowTexts.title} hint={rowTexts.hint}>
          <PreferenceSwitch writes={writes} setting={setting} label={rowTexts.ariaLabel} />
        </Row>
      ))}
    </Section>
  );
}

function NotificationsSection({ writes }: { writes: Writes }) {
  const { t } = useI18n();
  const texts = t.general.notifications;
  const choices = [
    {
      key: "systemMode",
      texts: texts.systemMode,
      items: [
        ["errors", texts.systemMode.errorsOnly],
        ["all", texts.systemMode.all],
        ["off", texts.systemMode.off],
      ],
    },
    {
      key: "menuBarIndicator",
      texts: texts.menuBarIndicator,
      items: [
        ["dot", texts.menuBarIndicator.dot],
        ["timer", texts.menuBarIndicator.timer],
      ],
    },
  ] as const;
  return (
    <Section title={texts.sectionTitle}>
      {choices.map((choice) => (
        <Row key={choice.key} title={choice.texts.title} hint={choice.texts.hint}>
          <ToggleGroup
            size="sm"
            aria-label={choice.texts.ariaLabel}
            value={writes.preferences.notifications[choice.key]}
            disabled={writes.busy("notifications", choice.key)}
            onValueChange={(next) => {
              const item = choice.items.find(([value]) => value === next);
              if (item !== undefined) void writes.write("notifications", choice.key, item[0]);
            }}
          >
            {choice.items.map(([value, label]) => (
              <ToggleGroupItem key={value} size="sm" value={value}>
                {label}
              </ToggleGroupItem>
            ))}
          </ToggleGroup>
        </Row>
      ))}
    </Section>
  );
}

function UpdatesSection({ writes, updateKind }: { writes: Writes; updateKind: UpdateKind }) {
  const { t } = useI18n();
  const texts = t.general.updates;
  const version = useAppVersion();
  return (
    <Section title={texts.sectionTitle}>
      <Row title={texts.currentVersion.title} hint={updateStatusText(updateKind, texts.currentVersion)}>
        <Badge>{version ?? "—"}</Badge>
      </Row>
      <Row title={texts.automatic.title} hint={texts.automatic.hint}>
        <PreferenceSwitch writes={writes} setting={["updates", "automatic"]} label={texts.automatic.ariaLabel} />
      </Row>
    </Section>
  );
}

function DangerSection({ clearOutbox }: { clearOutbox: () => Promise<void> }) {
  const { t } = useI18n();
  const texts = t.general.danger;
  const client = useBackendClient();
  const cache = useQueryClient();
  const [clearOpen, setClearOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const clearAll = useMutation({
    mutationFn: async () => {
      const answer = await client.dictation.clearAllSessions.mutate();
      await invalidateAfterWrite(cache, "dictation.clearAllSessions");
      await clearOutbox();
      return answer;
    },
  });

  return (
    <Section title={texts.sectionTitle} danger>
      <Row title={texts.clearHistory.title} hint={texts.clearHistory.hint}>
        <Button size="sm" variant="danger" onClick={() => setClearOpen(true)}>
          {texts.clearHistory.button}
        </Button>
      </Row>
      <Row title={texts.resetEverything.title} hint={texts.resetEverything.hint}>
        <Button size="sm" variant="danger" onClick={() => setResetOpen(true)}>
          {texts.resetEverything.button}
        </Button>
      </Row>
      <ConfirmDialog
        open={clearOpen}
        destructive
        pending={clearAll.isPending}
        title={texts.clearHistory.dialogTitle}
        body={
          <>
            {texts.clearHistory.dialogDescription}
            {clearAll.error !== null && (
              <span role="alert" className="mt-2 block text-destructive">
                {failureText(clearAll.error, texts.clearHistory.errorFallback)}
              </span>
            )}
          </>
        }
        cancelLabel={texts.clearHistory.cancel}
        confirmLabel={clearAll.isPending ? texts.clearHistory.confirming : texts.clearHistory.confirm}
        onCancel={() => setClearOpen(false)}
        onConfirm={() => clearAll.mutate(undefined, { onSettled: () => setClearOpen(false) })}
      />
      <ResetDataDialog open={resetOpen} onOpenChange={setResetOpen} clearOutbox={clearOutbox} />
    </Section>
  );
}

// ---------------------------------------------------------------- the screen

export interface GeneralScreenProps {
  /** The updater's state kind, for the hint under the current version. */
  updateKind?: UpdateKind;
  /** Clears the signed-in user's waiting dictation records after a clearing or a reset. */
  clearOutbox?: () => Promise<void>;
}

export function GeneralScreen({ updateKind = "idle", clearOutbox = clearDictationOutbox }: GeneralScreenProps) {
  const { t } = useI18n();
  const writes = usePreferenceWrites();
  return (
    <div data-slot="general-screen" className="flex h-full min-h-0 flex-col">
      <ScreenHeader title={t.general.header.title} subtitle={t.general.header.subtitle} />
      <PageBody>
        <AppearanceSection />
        <AudioSection writes={writes} />
        <DuckingSection writes={writes} />
        <LanguagesSection writes={writes} />
        <BehaviorSection writes={writes} />
        <NotificationsSection writes={writes} />
        <UpdatesSection writes={writes} updateKind={updateKind} />
        <DangerSection clearOutbox={clearOutbox} />
      </PageBody>
    </div>
  );
}

export function component() {
  return <GeneralScreen updateKind={useUpdater().status.kind} />;
}
