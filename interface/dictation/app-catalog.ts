// The built-in table of known applications that dictation profiles refer to by id: desktop
// identifiers (macOS bundle ids, plus the Linux desktop-file ids, WM_CLASS classes and process
// binaries of the same application) and the host names of their web versions.

export const APP_CATEGORIES = [
  "mail",
  "chat",
  "notes",
  "code",
  "ai",
  "tasks",
  "browser",
  "design",
  "meeting",
  "productivity",
  "social",
] as const;

export type AppCategory = (typeof APP_CATEGORIES)[number];

export const HISTORY_SOURCES = ["mail", "chat", "code", "notes", "ai", "other"] as const;

export type HistorySource = (typeof HISTORY_SOURCES)[number];

export const HISTORY_SOURCE_OF_CATEGORY: Readonly<Record<AppCategory, HistorySource>> = {
  mail: "mail",
  chat: "chat",
  code: "code",
  notes: "notes",
  ai: "ai",
  tasks: "other",
  meeting: "other",
  browser: "other",
  social: "other",
  design: "other",
  productivity: "other",
};

export type AppPlatform = "mac" | "win" | "linux" | "web";

export interface AppCatalogEntry {
  id: string;
  name: string;
  aliases?: readonly string[];
  category: AppCategory;
  /** macOS bundle identifiers; empty for web-only rows. */
  bundleIds: readonly string[];
  /** Host names of the web version; each also covers its sub-domains. */
  urlPatterns: readonly string[];
  iconSlug: string | null;
  brandColor: string;
  platforms: readonly AppPlatform[];
  featured?: boolean;
  /**
   * Linux identifiers of the same application, lower case: desktop-file ids (without
   * ".desktop"), WM_CLASS classes and process binaries.
   */
  linuxIds: readonly string[];
}

export const APP_CATALOG: readonly AppCatalogEntry[] = [
  { id: "gmail", name: "Gmail", category: "mail", bundleIds: [], urlPatterns: ["mail.google.com"], iconSlug: "gmail", brandColor: "#EA4335", platforms: ["web"], featured: true, linuxIds: [] },
  { id: "outlook", name: "Outlook", aliases: ["Microsoft Outlook"], category: "mail", bundleIds: ["com.microsoft.Outlook"], urlPatterns: ["outlook.office.com", "outlook.live.com", "outlook.office365.com"], iconSlug: null, brandColor: "#0078D4", platforms: ["mac", "win", "web"], featured: true, linuxIds: [] },
  { id: "apple-mail", name: "Apple Mail", aliases: ["Mail"], category: "mail", bundleIds: ["com.apple.mail"], urlPatterns: [], iconSlug: null, brandColor: "#1FA8F1", platforms: ["mac"], linuxIds: [] },
  { id: "spark", name: "Spark", category: "mail", bundleIds: ["com.readdle.smartemail-Mac"], urlPatterns: [], iconSlug: null, brandColor: "#3FB6FC", platforms: ["mac"], linuxIds: [] },
  { id: "superhuman", name: "Superhuman", category: "mail", bundleIds: ["com.superhuman.electron", "com.superhuman.Superhuman"], urlPatterns: ["mail.superhuman.com"], iconSlug: null, brandColor: "#000000", platforms: ["mac", "web"], linuxIds: [] },
  { id: "proton-mail", name: "Proton Mail", aliases: ["ProtonMail"], category: "mail", bundleIds: ["ch.protonmail.desktop"], urlPatterns: ["mail.proton.me", "mail.protonmail.com"], iconSlug: "protonmail", brandColor: "#6D4AFF", platforms: ["mac", "web"], linuxIds: ["proton-mail", "me.proton.mail"] },
  { id: "hey", name: "HEY", category: "mail", bundleIds: [], urlPatterns: ["app.hey.com"], iconSlug: "hey", brandColor: "#5522FA", platforms: ["web"], linuxIds: [] },
  { id: "fastmail", name: "Fastmail", category: "mail", bundleIds: [], urlPatterns: ["app.fastmail.com"], iconSlug: null, brandColor: "#0067B9", platforms: ["web"], linuxIds: [] },
  { id: "thunderbird", name: "Thunderbird", category: "mail", bundleIds: ["org.mozilla.thunderbird"], urlPatterns: [], iconSlug: null, brandColor: "#0A84FF", platforms: ["mac", "win", "linux"], linuxIds: ["thunderbird", "org.mozilla.thunderbird", "net.thunderbird.thunderbird"] },
  { id: "betterbird", name: "Betterbird", category: "mail", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#E2A33B", platforms: ["win", "linux"], linuxIds: ["betterbird", "eu.betterbird.betterbird"] },
  { id: "evolution", name: "Evolution", category: "mail", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#3465A4", platforms: ["linux"], linuxIds: ["evolution", "org.gnome.evolution"] },
  { id: "geary", name: "Geary", category: "mail", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#3584E4", platforms: ["linux"], linuxIds: ["geary", "org.gnome.geary"] },
  { id: "kmail", name: "KMail", category: "mail", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#1D99F3", platforms: ["linux"], linuxIds: ["kmail", "kmail2", "org.kde.kmail2"] },
  { id: "claws-mail", name: "Claws Mail", category: "mail", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#2E7D32", platforms: ["win", "linux"], linuxIds: ["claws-mail"] },
  { id: "mailspring", name: "Mailspring", category: "mail", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#1D4E89", platforms: ["mac", "win", "linux"], linuxIds: ["mailspring"] },
  { id: "slack", name: "Slack", category: "chat", bundleIds: ["com.tinyspeck.slackmacgap"], urlPatterns: ["app.slack.com", "slack.com"], iconSlug: null, brandColor: "#4A154B", platforms: ["mac", "win", "web"], featured: true, linuxIds: ["slack", "com.slack.slack"] },
  { id: "discord", name: "Discord", category: "chat", bundleIds: ["com.hnc.Discord"], urlPatterns: ["discord.com"], iconSlug: "discord", brandColor: "#5865F2", platforms: ["mac", "win", "linux", "web"], linuxIds: ["discord", "com.discordapp.discord", "discord-ptb", "discord-canary"] },
  { id: "microsoft-teams", name: "Microsoft Teams", aliases: ["Teams"], category: "chat", bundleIds: ["com.microsoft.teams2"], urlPatterns: ["teams.microsoft.com"], iconSlug: null, brandColor: "#6264A7", platforms: ["mac", "win", "web"], linuxIds: [] },
  { id: "whatsapp", name: "WhatsApp", category: "chat", bundleIds: ["net.whatsapp.WhatsApp", "desktop.WhatsApp"], urlPatterns: ["web.whatsapp.com"], iconSlug: "whatsapp", brandColor: "#25D366", platforms: ["mac", "win", "web"], linuxIds: [] },
  { id: "telegram", name: "Telegram", category: "chat", bundleIds: ["ru.keepcoder.Telegram"], urlPatterns: ["web.telegram.org"], iconSlug: "telegram", brandColor: "#26A5E4", platforms: ["mac", "win", "linux", "web"], linuxIds: ["org.telegram.desktop", "telegramdesktop", "telegram-desktop"] },
  { id: "signal", name: "Signal", category: "chat", bundleIds: ["org.whispersystems.signal-desktop"], urlPatterns: [], iconSlug: "signal", brandColor: "#3B45FD", platforms: ["mac", "win", "linux"], linuxIds: ["signal-desktop", "org.signal.signal", "signal"] },
  { id: "imessage", name: "Messages", aliases: ["iMessage"], category: "chat", bundleIds: ["com.apple.MobileSMS", "com.apple.iChat"], urlPatterns: [], iconSlug: "imessage", brandColor: "#34DA50", platforms: ["mac"], linuxIds: [] },
  { id: "messenger", name: "Messenger", category: "chat", bundleIds: ["com.facebook.archon"], urlPatterns: ["messenger.com"], iconSlug: null, brandColor: "#00B2FF", platforms: ["mac", "web"], linuxIds: [] },
  { id: "beeper", name: "Beeper", category: "chat", bundleIds: ["com.automattic.beeper.desktop"], urlPatterns: [], iconSlug: null, brandColor: "#3B1F1F", platforms: ["mac", "win", "linux"], linuxIds: ["beeper", "com.automattic.beeper"] },
  { id: "notion", name: "Notion", category: "notes", bundleIds: ["notion.id"], urlPatterns: ["notion.so", "notion.site"], iconSlug: "notion", brandColor: "#000000", platforms: ["mac", "win", "web"], featured: true, linuxIds: [] },
  { id: "obsidian", name: "Obsidian", category: "notes", bundleIds: ["md.obsidian"], urlPatterns: [], iconSlug: "obsidian", brandColor: "#7C3AED", platforms: ["mac", "win", "linux"], linuxIds: ["obsidian", "md.obsidian.obsidian"] },
  { id: "apple-notes", name: "Apple Notes", aliases: ["Notes"], category: "notes", bundleIds: ["com.apple.Notes"], urlPatterns: [], iconSlug: null, brandColor: "#FFC10A", platforms: ["mac"], linuxIds: [] },
  { id: "bear", name: "Bear", category: "notes", bundleIds: ["net.shinyfrog.bear"], urlPatterns: [], iconSlug: null, brandColor: "#FF6363", platforms: ["mac"], linuxIds: [] },
  { id: "craft", name: "Craft", category: "notes", bundleIds: ["com.lukilabs.lukiapp"], urlPatterns: ["docs.craft.do"], iconSlug: null, brandColor: "#E64141", platforms: ["mac", "web"], linuxIds: [] },
  { id: "logseq", name: "Logseq", category: "notes", bundleIds: ["com.electron.logseq"], urlPatterns: [], iconSlug: "logseq", brandColor: "#85C8C8", platforms: ["mac", "win", "linux"], linuxIds: ["logseq", "com.logseq.logseq"] },
  { id: "mem", name: "Mem", category: "notes", bundleIds: ["org.memlabs.Mem"], urlPatterns: ["mem.ai", "app.mem.ai"], iconSlug: null, brandColor: "#000000", platforms: ["mac", "web"], linuxIds: [] },
  { id: "reflect", name: "Reflect", category: "notes", bundleIds: ["app.reflect.ReflectDesktop"], urlPatterns: ["reflect.app"], iconSlug: null, brandColor: "#5C5CE0", platforms: ["mac", "web"], linuxIds: [] },
  { id: "gedit", name: "gedit", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#4A86CF", platforms: ["linux"], linuxIds: ["gedit", "org.gnome.gedit"] },
  { id: "gnome-text-editor", name: "GNOME Text Editor", aliases: ["Text Editor"], category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#3584E4", platforms: ["linux"], linuxIds: ["gnome-text-editor", "org.gnome.texteditor"] },
  { id: "mousepad", name: "Mousepad", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#2284F2", platforms: ["linux"], linuxIds: ["mousepad", "org.xfce.mousepad"] },
  { id: "xed", name: "Xed", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#8FA876", platforms: ["linux"], linuxIds: ["xed"] },
  { id: "pluma", name: "Pluma", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#87A556", platforms: ["linux"], linuxIds: ["pluma"] },
  { id: "kwrite", name: "KWrite", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#1D99F3", platforms: ["linux"], linuxIds: ["kwrite", "org.kde.kwrite"] },
  { id: "featherpad", name: "FeatherPad", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#6B8E23", platforms: ["linux"], linuxIds: ["featherpad"] },
  { id: "leafpad", name: "Leafpad", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#4E9A06", platforms: ["linux"], linuxIds: ["leafpad"] },
  { id: "gnome-notes", name: "GNOME Notes", category: "notes", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#F6D32D", platforms: ["linux"], linuxIds: ["gnome-notes", "org.gnome.notes", "bijiben"] },
  { id: "vscode", name: "VS Code", aliases: ["Visual Studio Code"], category: "code", bundleIds: ["com.microsoft.VSCode"], urlPatterns: [], iconSlug: null, brandColor: "#007ACC", platforms: ["mac", "win", "linux"], featured: true, linuxIds: ["code", "code-oss", "com.visualstudio.code", "code-url-handler"] },
  { id: "cursor", name: "Cursor", category: "code", bundleIds: ["com.todesktop.230313mzl4w4u92"], urlPatterns: [], iconSlug: "cursor", brandColor: "#000000", platforms: ["mac", "win", "linux"], featured: true, linuxIds: ["cursor", "co.anysphere.cursor"] },
  { id: "xcode", name: "Xcode", category: "code", bundleIds: ["com.apple.dt.Xcode"], urlPatterns: [], iconSlug: "xcode", brandColor: "#147EFB", platforms: ["mac"], linuxIds: [] },
  { id: "intellij-idea", name: "IntelliJ IDEA", category: "code", bundleIds: ["com.jetbrains.intellij", "com.jetbrains.intellij.ce"], urlPatterns: [], iconSlug: "intellijidea", brandColor: "#000000", platforms: ["mac", "win", "linux"], linuxIds: ["jetbrains-idea", "jetbrains-idea-ce", "com.jetbrains.intellij-community", "idea"] },
  { id: "pycharm", name: "PyCharm", category: "code", bundleIds: ["com.jetbrains.pycharm", "com.jetbrains.pycharm.ce"], urlPatterns: [], iconSlug: "pycharm", brandColor: "#21D789", platforms: ["mac", "win", "linux"], linuxIds: ["jetbrains-pycharm", "jetbrains-pycharm-ce", "com.jetbrains.pycharm-community", "com.jetbrains.pycharm-professional", "pycharm"] },
  { id: "webstorm", name: "WebStorm", category: "code", bundleIds: ["com.jetbrains.WebStorm"], urlPatterns: [], iconSlug: "webstorm", brandColor: "#22D88F", platforms: ["mac", "win", "linux"], linuxIds: ["jetbrains-webstorm", "webstorm"] },
  { id: "goland", name: "GoLand", category: "code", bundleIds: ["com.jetbrains.goland"], urlPatterns: [], iconSlug: "goland", brandColor: "#0FA9C7", platforms: ["mac", "win", "linux"], linuxIds: ["jetbrains-goland", "goland"] },
  { id: "sublime-text", name: "Sublime Text", category: "code", bundleIds: ["com.sublimetext.4", "com.sublimetext.3"], urlPatterns: [], iconSlug: "sublimetext", brandColor: "#FF9800", platforms: ["mac", "win", "linux"], linuxIds: ["sublime_text", "sublime-text", "com.sublimetext.three"] },
  { id: "zed", name: "Zed", category: "code", bundleIds: ["dev.zed.Zed", "dev.zed.Zed-Preview"], urlPatterns: [], iconSlug: "zedindustries", brandColor: "#084CCF", platforms: ["mac", "linux"], linuxIds: ["zed", "zeditor", "zed-preview"] },
  { id: "warp", name: "Warp", category: "code", bundleIds: ["dev.warp.Warp-Stable"], urlPatterns: [], iconSlug: "warp", brandColor: "#01A4FF", platforms: ["mac", "linux"], linuxIds: ["dev.warp.warp", "warp-terminal"] },
  { id: "ghostty", name: "Ghostty", category: "code", bundleIds: ["com.mitchellh.ghostty"], urlPatterns: [], iconSlug: "ghostty", brandColor: "#3551F3", platforms: ["mac", "linux"], linuxIds: ["ghostty"] },
  { id: "iterm2", name: "iTerm2", aliases: ["iTerm"], category: "code", bundleIds: ["com.googlecode.iterm2"], urlPatterns: [], iconSlug: "iterm2", brandColor: "#000000", platforms: ["mac"], linuxIds: [] },
  { id: "github-desktop", name: "GitHub Desktop", aliases: ["GitHub"], category: "code", bundleIds: ["com.github.GitHubClient"], urlPatterns: ["github.com"], iconSlug: "github", brandColor: "#181717", platforms: ["mac", "win", "web"], linuxIds: ["github-desktop", "io.github.shiftey.desktop"] },
  { id: "android-studio", name: "Android Studio", category: "code", bundleIds: ["com.google.android.studio"], urlPatterns: [], iconSlug: "androidstudio", brandColor: "#3DDC84", platforms: ["mac", "win", "linux"], linuxIds: ["jetbrains-studio", "android-studio", "com.google.androidstudio"] },
  { id: "kate", name: "Kate", category: "code", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#1D99F3", platforms: ["win", "linux"], linuxIds: ["kate", "org.kde.kate"] },
  { id: "geany", name: "Geany", category: "code", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#FDB92E", platforms: ["win", "linux"], linuxIds: ["geany", "org.geany.geany"] },
  { id: "vim", name: "Vim", category: "code", bundleIds: [], urlPatterns: [], iconSlug: null, brandColor: "#019733", platforms: ["linux"], linuxIds: ["gvim", "vim"] },
  { id: "emacs", name: "Emacs", aliases: ["GNU Emacs"], category: "code", bundleIds: ["org.gnu.Emacs"], urlPatterns: [], iconSlug: null, brandColor: "#7F5AB6", platforms: ["mac", "win", "linux"], linuxIds: ["emacs"] },
  { id: "chatgpt", name: "ChatGPT", aliases: ["OpenAI"], category: "ai", bundleIds: ["com.openai.chat"], urlPatterns: ["chatgpt.com", "chat.openai.com"], iconSlug: null, brandColor: "#10A37F", platforms: ["mac", "web"], featured: true, linuxIds: [] },
  { id: "claude", name: "Claude", aliases: ["Anthropic"], category: "ai", bundleIds: ["com.anthropic.claudefordesktop"], urlPatterns: ["claude.ai"], iconSlug: "claude", brandColor: "#D97757", platforms: ["mac", "web"], featured: true, linuxIds: [] },
  { id: "perplexity", name: "Perplexity", category: "ai", bundleIds: ["ai.perplexity.mac"], urlPatterns: ["perplexity.ai", "labs.perplexity.ai"], iconSlug: "perplexity", brandColor: "#1FB8CD", platforms: ["mac", "web"], linuxIds: [] },
  { id: "gemini", name: "Gemini", aliases: ["Google Gemini", "Bard"], category: "ai", bundleIds: [], urlPatterns: ["gemini.google.com"], iconSlug: "googlegemini", brandColor: "#8E75B2", platforms: ["web"], linuxIds: [] },
  { id: "v0", name: "v0", aliases: ["Vercel v0", "v0.dev"], category: "ai", bundleIds: [], urlPatterns: ["v0.dev", "v0.app"], iconSlug: "v0", brandColor: "#000000", platforms: ["web"], linuxIds: [] },
  { id: "huggingface", name: "Hugging Face", category: "ai", bundleIds: [], urlPatterns: ["huggingface.co"], iconSlug: "huggingface", brandColor: "#FFD21E", platforms: ["web"], linuxIds: [] },
  { id: "msty", name: "Msty", category: "ai", bundleIds: ["app.msty.app"], urlPatterns: [], iconSlug: null, brandColor: "#7C3AED", platforms: ["mac", "win", "linux"], linuxIds: ["msty"] },
  { id: "lm-studio", name: "LM Studio", category: "ai", bundleIds: ["ai.elementlabs.lmstudio"], urlPatterns: [], iconSlug: null, brandColor: "#4338CA", platforms: ["mac", "win", "linux"], linuxIds: ["lm-studio", "lm studio", "lmstudio"] },
  { id: "lovable", name: "Lovable", category: "ai", bundleIds: [], urlPatterns: ["lovable.dev"], iconSlug: null, brandColor: "#FF4D8D", platforms: ["web"], linuxIds: [] },
  { id: "replit", name: "Replit", category: "ai", bundleIds: [], urlPatterns: ["replit.com"], iconSlug: "replit", brandColor: "#F26207", platforms: ["web"], linuxIds: [] },
  { id: "linear", name: "Linear", category: "tasks", bundleIds: ["com.linear.linear-desktop"], urlPatterns: ["linear.app"], iconSlug: "linear", brandColor: "#5E6AD2", platforms: ["mac", "win", "web"], featured: true, linuxIds: [] },
  { id: "jira", name: "Jira", category: "tasks", bundleIds: [], urlPatterns: ["atlassian.net"], iconSlug: "jira", brandColor: "#0052CC", platforms: ["web"], linuxIds: [] },
  { id: "asana", name: "Asana", category: "tasks", bundleIds: ["com.electron.asana"], urlPatterns: ["app.asana.com"], iconSlug: "asana", brandColor: "#F06A6A", platforms: ["mac", "web"], linuxIds: [] },
  { id: "todoist", name: "Todoist", category: "tasks", bundleIds: ["com.todoist.mac.Todoist"], urlPatterns: ["todoist.com", "app.todoist.com"], iconSlug: "todoist", brandColor: "#E44332", platforms: ["mac", "win", "web"], linuxIds: ["todoist", "com.todoist.todoist"] },
  { id: "things", name: "Things", category: "tasks", bundleIds: ["com.culturedcode.ThingsMac"], urlPatterns: [], iconSlug: "things", brandColor: "#2473E7", platforms: ["mac"], linuxIds: [] },
  { id: "trello", name: "Trello", category: "tasks", bundleIds: ["com.atlassian.trello"], urlPatterns: ["trello.com"], iconSlug: "trello", brandColor: "#0052CC", platforms: ["mac", "web"], linuxIds: [] },
  { id: "height", name: "Height", category: "tasks", bundleIds: ["app.height"], urlPatterns: ["height.app"], iconSlug: null, brandColor: "#000000", platforms: ["mac", "web"], linuxIds: [] },
  { id: "chrome", name: "Chrome", aliases: ["Google Chrome"], category: "browser", bundleIds: ["com.google.Chrome"], urlPatterns: [], iconSlug: "googlechrome", brandColor: "#4285F4", platforms: ["mac", "win", "linux"], linuxIds: ["google-chrome", "google-chrome-stable", "com.google.chrome"] },
  { id: "safari", name: "Safari", category: "browser", bundleIds: ["com.apple.Safari"], urlPatterns: [], iconSlug: "safari", brandColor: "#006CFF", platforms: ["mac"], linuxIds: [] },
  { id: "arc", name: "Arc", category: "browser", bundleIds: ["company.thebrowser.Browser"], urlPatterns: [], iconSlug: "arc", brandColor: "#FCBFBD", platforms: ["mac", "win"], linuxIds: [] },
  { id: "brave", name: "Brave", category: "browser", bundleIds: ["com.brave.Browser"], urlPatterns: [], iconSlug: "brave", brandColor: "#FB542B", platforms: ["mac", "win", "linux"], linuxIds: ["brave-browser", "brave-browser-stable", "com.brave.browser"] },
  { id: "firefox", name: "Firefox", category: "browser", bundleIds: ["org.mozilla.firefox"], urlPatterns: [], iconSlug: "firefox", brandColor: "#FF7139", platforms: ["mac", "win", "linux"], linuxIds: ["firefox", "firefox-esr", "firefox_firefox"] },
  { id: "vivaldi", name: "Vivaldi", category: "browser", bundleIds: ["com.vivaldi.Vivaldi"], urlPatterns: [], iconSlug: "vivaldi", brandColor: "#EF3939", platforms: ["mac", "win", "linux"], linuxIds: ["vivaldi", "vivaldi-stable", "com.vivaldi.vivaldi"] },
  { id: "figma", name: "Figma", category: "design", bundleIds: ["com.figma.Desktop"], urlPatterns: ["figma.com", "figjam.com"], iconSlug: "figma", brandColor: "#F24E1E", platforms: ["mac", "win", "web"], featured: true, linuxIds: [] },
  { id: "sketch", name: "Sketch", category: "design", bundleIds: ["com.bohemiancoding.sketch3"], urlPatterns: [], iconSlug: "sketch", brandColor: "#F7B500", platforms: ["mac"], linuxIds: [] },
  { id: "framer", name: "Framer", category: "design", bundleIds: [], urlPatterns: ["framer.com", "framer.website"], iconSlug: "framer", brandColor: "#0055FF", platforms: ["web"], linuxIds: [] },
  { id: "canva", name: "Canva", category: "design", bundleIds: ["com.canva.CanvaDesktop"], urlPatterns: ["canva.com", "canva.site"], iconSlug: null, brandColor: "#00C4CC", platforms: ["mac", "web"], linuxIds: [] },
  { id: "raycast", name: "Raycast", category: "productivity", bundleIds: ["com.raycast.macos"], urlPatterns: [], iconSlug: "raycast", brandColor: "#FF6363", platforms: ["mac"], linuxIds: [] },
  { id: "alfred", name: "Alfred", category: "productivity", bundleIds: ["com.runningwithcrayons.Alfred"], urlPatterns: [], iconSlug: "alfred", brandColor: "#5C1F87", platforms: ["mac"], linuxIds: [] },
  { id: "1password", name: "1Password", category: "productivity", bundleIds: ["com.1password.1password"], urlPatterns: ["my.1password.com"], iconSlug: "1password", brandColor: "#145FE4", platforms: ["mac", "win", "web"], linuxIds: ["1password"] },
  { id: "fantastical", name: "Fantastical", category: "productivity", bundleIds: ["com.flexibits.fantastical2.mac"], urlPatterns: [], iconSlug: null, brandColor: "#C8102E", platforms: ["mac"], linuxIds: [] },
  { id: "apple-calendar", name: "Calendar", aliases: ["Apple Calendar"], category: "productivity", bundleIds: ["com.apple.iCal"], urlPatterns: [], iconSlug: null, brandColor: "#FF3B30", platforms: ["mac"], linuxIds: [] },
  { id: "zoom", name: "Zoom", category: "meeting", bundleIds: ["us.zoom.xos"], urlPatterns: ["zoom.us"], iconSlug: "zoom", brandColor: "#0B5CFF", platforms: ["mac", "win", "web"], linuxIds: ["zoom", "us.zoom.zoom", "zoom.real"] },
  { id: "google-meet", name: "Google Meet", category: "meeting", bundleIds: [], urlPatterns: ["meet.google.com"], iconSlug: "googlemeet", brandColor: "#00897B", platforms: ["web"], linuxIds: [] },
  { id: "webex", name: "Webex", category: "meeting", bundleIds: ["com.cisco.webexmeetingsapp", "Cisco-Systems.Spark"], urlPatterns: [], iconSlug: "webex", brandColor: "#000000", platforms: ["mac", "win"], linuxIds: [] },
  { id: "facetime", name: "FaceTime", category: "meeting", bundleIds: ["com.apple.FaceTime"], urlPatterns: [], iconSlug: null, brandColor: "#34C759", platforms: ["mac"], linuxIds: [] },
  { id: "x", name: "X", aliases: ["Twitter"], category: "social", bundleIds: [], urlPatterns: ["x.com", "twitter.com"], iconSlug: "x", brandColor: "#000000", platforms: ["web"], linuxIds: [] },
  { id: "linkedin", name: "LinkedIn", category: "social", bundleIds: [], urlPatterns: ["linkedin.com", "lnkd.in"], iconSlug: null, brandColor: "#0A66C2", platforms: ["web"], linuxIds: [] },
  { id: "bluesky", name: "Bluesky", category: "social", bundleIds: [], urlPatterns: ["bsky.app"], iconSlug: "bluesky", brandColor: "#1185FE", platforms: ["web"], linuxIds: [] },
  { id: "threads", name: "Threads", category: "social", bundleIds: [], urlPatterns: ["threads.net", "threads.com"], iconSlug: "threads", brandColor: "#000000", platforms: ["web"], linuxIds: [] },
  { id: "reddit", name: "Reddit", category: "social", bundleIds: [], urlPatterns: ["reddit.com", "redd.it"], iconSlug: "reddit", brandColor: "#FF4500", platforms: ["web"], linuxIds: [] },
];

/**
 * The forms under which a reported desktop identifier may stand in `linuxIds`: lower case as
 * given, and without a ".desktop" suffix.
 */
export function linuxIdForms(identifier: string): string[] {
  const lower = identifier.trim().toLowerCase();
  return lower.endsWith(".desktop") ? [lower, lower.slice(0, -".desktop".length)] : [lower];
}

const BY_ID = new Map<string, AppCatalogEntry>(APP_CATALOG.map((entry) => [entry.id, entry]));
const BY_BUNDLE_ID = new Map<string, AppCatalogEntry>();
const BY_LINUX_ID = new Map<string, AppCatalogEntry>();
for (const entry of APP_CATALOG) {
  for (const bundleId of entry.bundleIds) {
    BY_BUNDLE_ID.set(bundleId, entry);
  }
  for (const linuxId of entry.linuxIds) {
    BY_LINUX_ID.set(linuxId, entry);
  }
}

export function findAppById(id: string): AppCatalogEntry | undefined {
  return BY_ID.get(id);
}

/**
 * What a profile's matcher app id names: a catalogue id, or one Linux identifier of an entry
 * (a matcher written on Linux may hold "thunderbird"). Nothing for an id no entry knows.
 */
export function findMatcherApp(appId: string): { entry: AppCatalogEntry; linuxId?: string } | undefined {
  const entry = BY_ID.get(appId);
  if (entry !== undefined) {
    return { entry };
  }
  for (const form of linuxIdForms(appId)) {
    const owner = BY_LINUX_ID.get(form);
    if (owner !== undefined) {
      return { entry: owner, linuxId: form };
    }
  }
  return undefined;
}

/** The name shown for a matcher app id: the entry's name, or the Linux identifier itself. */
export function matcherAppName(appId: string): string | undefined {
  const found = findMatcherApp(appId);
  if (found === undefined) return undefined;
  if (found.linuxId === undefined) return found.entry.name;
  // A plain program name reads as a name ("thunderbird" → "Thunderbird"); dotted ids stay as they are.
  return /^[a-z][a-z0-9_-]*$/.test(found.linuxId) ? found.linuxId.charAt(0).toUpperCase() + found.linuxId.slice(1) : found.linuxId;
}

/**
 * Whether a matcher app id selects the focused application's desktop identifier: any identifier
 * of the entry for a catalogue id, only that identifier for a Linux one.
 */
export function matcherAppSelects(appId: string, bundleId: string): boolean {
  const found = findMatcherApp(appId);
  if (found === undefined || bundleId === "") return false;
  if (found.linuxId === undefined) return entryHasBundleId(found.entry, bundleId);
  return linuxIdForms(bundleId).includes(found.linuxId);
}

/** Whether the picker's search text (lower case, trimmed) finds the entry: names, aliases, Linux ids. */
export function entryMatchesSearch(entry: AppCatalogEntry, needle: string): boolean {
  return (
    needle === "" ||
    [entry.name, ...(entry.aliases ?? [])].some((name) => name.toLowerCase().includes(needle)) ||
    entry.linuxIds.some((id) => id.includes(needle))
  );
}

/**
 * The entry of a desktop identifier: a macOS bundle id as written, else a Linux identifier
 * (desktop-file id or WM_CLASS class, compared in lower case). Nothing for an empty one.
 */
export function findAppByBundleId(bundleId: string | null | undefined): AppCatalogEntry | undefined {
  if (bundleId === null || bundleId === undefined || bundleId === "") {
    return undefined;
  }
  const exact = BY_BUNDLE_ID.get(bundleId);
  if (exact !== undefined) {
    return exact;
  }
  for (const form of linuxIdForms(bundleId)) {
    const entry = BY_LINUX_ID.get(form);
    if (entry !== undefined) {
      return entry;
    }
  }
  return undefined;
}

/** Whether the desktop identifier belongs to the entry (macOS or Linux form). */
export function entryHasBundleId(entry: AppCatalogEntry, bundleId: string): boolean {
  if (bundleId === "") {
    return false;
  }
  return entry.bundleIds.includes(bundleId) || linuxIdForms(bundleId).some((form) => entry.linuxIds.includes(form));
}

/**
 * The desktop identifiers of every entry whose category's source is in `sources`, in table
 * order: each entry's bundle ids, then its Linux ids (what the Linux host reports).
 */
export function bundleIdsOfSources(sources: ReadonlySet<HistorySource>): string[] {
  return APP_CATALOG.filter((entry) => sources.has(HISTORY_SOURCE_OF_CATEGORY[entry.category])).flatMap(
    (entry) => [...entry.bundleIds, ...entry.linuxIds],
  );
}

/** The history grouping of a desktop identifier; "other" when no entry has it. */
export function historySourceOf(bundleId: string | null | undefined): HistorySource {
  const entry = findAppByBundleId(bundleId);
  return entry === undefined ? "other" : HISTORY_SOURCE_OF_CATEGORY[entry.category];
}
