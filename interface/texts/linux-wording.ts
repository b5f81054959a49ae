// On Linux the texts that name a macOS facility ("your Mac", the Dock, System Settings, the
// Keychain, the notch, the macOS microphone indicator) say what the Linux desktop has instead,
// in both languages. Every other text is the same on both systems.

import type { UiLanguage } from "./index.ts";

/**
 * Replacements applied, in order, to every text of a language: whole sentences first, then the
 * words that remain. The texts for Windows (keys ending in "Windows") are left alone.
 */
export const LINUX_WORDING: Record<UiLanguage, ReadonlyArray<readonly [string, string]>> = {
  en: [
    [
      "Open System Settings → Privacy → Microphone to allow Orvane, then come back here.",
      "Open the system settings to allow Orvane to use the microphone, then come back here.",
    ],
    [
      "To transcribe your meetings, Orvane captures system audio through macOS Screen Recording (no video is ever recorded). Click below, enable Orvane, then come back.",
      "To transcribe your meetings, Orvane captures the sound your other applications play (no video is ever recorded). Click below, allow it, then come back.",
    ],
    [
      "Orvane uses macOS Accessibility to paste your dictation into the focused app. Click below — System Settings opens with Orvane ready to enable.",
      "Orvane uses the system's accessibility features to paste your dictation into the focused app. Click below — the system settings open so you can enable them.",
    ],
    [
      "Fn shortcuts and modifier holds are only available on macOS for now.",
      "Modifier holds are not available on this desktop. Pick a classic key combination.",
    ],
    [
      "The OS intercepted your combo (Spotlight, Mission Control, window manager…). Pick a different combination.",
      "The system intercepted your combo (a desktop shortcut, the window manager…). Pick a different combination.",
    ],
    [
      "Fn may be captured by macOS. Check System Settings → Keyboard if the gesture does not respond.",
      "Fn may be captured by the system. Check the keyboard settings if the gesture does not respond.",
    ],
    ["enable Screen Recording in System Settings", "allow it in the system settings"],
    ["Hide dock icon", "Hide taskbar icon"],
    ["no dock presence", "no taskbar presence"],
    ["in the dock", "in the taskbar"],
    ["the macOS microphone indicator", "the system's microphone indicator"],
    ["below the notch", "at the top of the screen"],
    ["in the keychain", "in the keyring"],
    ["on your Mac", "on your computer"],
    ["Open System Settings", "Open the system settings"],
    ["in System Settings", "in the system settings"],
  ],
  fr: [
    [
      "Ouvre Réglages Système → Confidentialité → Microphone pour autoriser Orvane, puis reviens ici.",
      "Ouvre les réglages du système pour autoriser Orvane à utiliser le micro, puis reviens ici.",
    ],
    [
      "Pour transcrire tes réunions, Orvane capte l'audio système via l'Enregistrement d'écran macOS (aucune image n'est enregistrée). Clique ci-dessous, active Orvane, puis reviens.",
      "Pour transcrire tes réunions, Orvane capte le son que jouent tes autres applications (aucune image n'est enregistrée). Clique ci-dessous, autorise-le, puis reviens.",
    ],
    [
      "Orvane utilise l'Accessibilité macOS pour insérer ta dictée dans l'app active. Clique ci-dessous — Réglages Système s'ouvre avec Orvane prêt à activer.",
      "Orvane utilise les fonctions d'accessibilité du système pour insérer ta dictée dans l'app active. Clique ci-dessous — les réglages du système s'ouvrent pour les activer.",
    ],
    [
      "Les raccourcis Fn et les maintiens sont disponibles uniquement sur macOS pour l’instant.",
      "Les maintiens de modificateurs ne sont pas disponibles sur ce bureau. Choisis une combinaison classique.",
    ],
    [
      "Le système a intercepté ta combinaison (Spotlight, Mission Control, gestionnaire de fenêtres…). Choisis-en une autre.",
      "Le système a intercepté ta combinaison (raccourci du bureau, gestionnaire de fenêtres…). Choisis-en une autre.",
    ],
    [
      "Fn peut être capté par macOS. Vérifie Réglages Système → Clavier si le geste ne répond pas.",
      "Fn peut être capté par le système. Vérifie les réglages du clavier si le geste ne répond pas.",
    ],
    ["active l'enregistrement de l'écran dans les Réglages Système", "autorise-le dans les réglages du système"],
    ["Masquer l'icône du dock", "Masquer l'icône de la barre des tâches"],
    ["pas dans le dock", "pas dans la barre des tâches"],
    ["dans le dock", "dans la barre des tâches"],
    ["l'indicateur de micro de macOS", "l'indicateur de micro du système"],
    ["sous l'encoche", "en haut de l'écran"],
    ["dans le trousseau.", "dans le trousseau de clés du système."],
    ["sur ton Mac", "sur ton ordinateur"],
    ["les Réglages Système", "les réglages du système"],
  ],
};

/** `table` with the Linux wording: a new tree, the given one untouched. */
export function withLinuxWording<T>(table: T, lang: UiLanguage): T {
  const replacements = LINUX_WORDING[lang];
  const visit = (value: unknown, key: string): unknown => {
    if (typeof value === "string") {
      if (key.endsWith("Windows")) return value;
      return replacements.reduce((text, [from, to]) => text.split(from).join(to), value);
    }
    if (Array.isArray(value)) {
      return key.endsWith("Windows") ? value : value.map((item) => visit(item, key));
    }
    if (value !== null && typeof value === "object") {
      return Object.fromEntries(Object.entries(value).map(([name, inner]) => [name, visit(inner, name)]));
    }
    return value;
  };
  return visit(table, "") as T;
}
