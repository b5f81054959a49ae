// A page showing the UI kit's components, for screenshots in light and dark.
// Query: ?theme=light|dark&accent=<name>&lang=fr|en&view=page|dialog|languages|menu
import { Bell, Check, Info, Mic, Plus, Trash2, TriangleAlert } from "lucide-react";
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { I18nProvider } from "../frame/i18n.tsx";
import { ThemeProvider } from "../frame/theme.tsx";
import {
  Alert,
  AlertDescription,
  AlertIcon,
  AlertTitle,
  Badge,
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  Checkbox,
  ConfirmDialog,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateHint,
  EmptyStateTitle,
  FieldRow,
  FieldRowControl,
  FieldRowHint,
  FieldRowLabel,
  FieldRowTitle,
  Header,
  HeaderActions,
  HeaderBack,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  Input,
  Kbd,
  KbdCombo,
  Label,
  LanguageMultiSelect,
  MetaLabel,
  PageBody,
  RadioGroup,
  RadioGroupItem,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Skeleton,
  Switch,
  Tag,
  TagClose,
  TagIcon,
  TagLabel,
  Textarea,
} from "../ui/index.ts";

const params = new URLSearchParams(location.search);
localStorage.setItem("orvane:theme:mode", params.get("theme") ?? "dark");
localStorage.setItem("orvane:theme:accent", params.get("accent") ?? "terracotta");
localStorage.setItem("orvane:lang", params.get("lang") ?? "en");
const view = params.get("view") ?? "page";

const accents = ["terracotta", "aegean", "olive", "gold", "crimson", "hyacinth", "patina"] as const;
const sizes = ["xs", "sm", "default", "md", "lg", "xl"] as const;

function Kit() {
  const [languages, setLanguages] = useState(["fr", "en", "de"]);
  const [on, setOn] = useState(true);
  useEffect(() => {
    const target = view === "languages" ? "Dictation languages" : view === "menu" ? "More" : null;
    if (target !== null) document.querySelector<HTMLElement>(`[aria-label="${target}"]`)?.click();
    if (view === "menu") {
      const trigger = document.querySelector<HTMLElement>('[aria-label="More"]');
      trigger?.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }));
    }
  }, []);

  return (
    <div className="flex h-full flex-col">
      <Header>
        <HeaderLeft>
          <HeaderBack />
          <div>
            <HeaderTitle>UI kit</HeaderTitle>
            <HeaderSubtitle>Every component of the kit, in the current theme.</HeaderSubtitle>
          </div>
        </HeaderLeft>
        <HeaderActions>
          <Button variant="ghost" size="sm">
            Ghost
          </Button>
          <Button variant="primary" size="sm">
            <Plus /> New profile
          </Button>
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button size="icon-sm" aria-label="More">
                ⋯
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              <DropdownMenuItem>Duplicate</DropdownMenuItem>
              <DropdownMenuItem inset>Inset item</DropdownMenuItem>
              <DropdownMenuItem variant="destructive">
                <Trash2 /> Delete
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </HeaderActions>
      </Header>
      <PageBody>
        <div className="flex flex-wrap items-end gap-3">
          {sizes.map((size) => (
            <Button key={size} size={size}>
              {size}
            </Button>
          ))}
          <Button size="icon">
            <Mic />
          </Button>
          <Button size="icon-md" variant="primary">
            <Bell />
          </Button>
          <Button pill variant="primary">
            Pill
          </Button>
          <Button disabled>Disabled</Button>
        </div>
        <div className="flex flex-wrap items-end gap-3">
          <Button variant="danger" size="sm">
            Danger sm
          </Button>
          <Button variant="danger">Danger</Button>
          <Button variant="danger" size="xl">
            Danger xl
          </Button>
          <Button variant="danger" size="icon">
            <Trash2 />
          </Button>
          {accents.map((accent) => (
            <Button key={accent} variant={accent} size="sm">
              {accent}
            </Button>
          ))}
        </div>
        <div className="grid grid-cols-3 gap-4">
          <Card>
            <CardHeader>
              <span>Today</span>
              <span>3</span>
            </CardHeader>
            <CardContent>
              <CardTitle>Default card</CardTitle>
              <span className="text-muted-foreground">Muted text in a card.</span>
            </CardContent>
          </Card>
          <Card variant="primary" interactive>
            <CardTitle>Primary, interactive</CardTitle>
          </Card>
          <Card variant="solid-accent">
            <CardTitle>Solid accent</CardTitle>
          </Card>
          <Card variant="inset">
            <CardTitle>Inset</CardTitle>
          </Card>
          <Card variant="aegean">
            <CardTitle>Aegean</CardTitle>
          </Card>
          <Card variant="flat">
            <CardTitle>Flat</CardTitle>
          </Card>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <Badge>Default</Badge>
          <Badge variant="primary">Primary</Badge>
          {accents.map((accent) => (
            <Badge key={accent} variant={accent}>
              {accent}
            </Badge>
          ))}
          <Badge variant="ghost">Ghost</Badge>
          <Badge variant="serif">Serif</Badge>
          <KbdCombo keys={["⌘", "N"]} />
          <Kbd size="default">Esc</Kbd>
          <Kbd size="lg">⌥</Kbd>
          <Tag size="sm">
            <TagIcon size="sm" color="#2d6e8e">
              S
            </TagIcon>
            <TagLabel>Slack</TagLabel>
            <TagClose size="sm" />
          </Tag>
          <Tag>
            <TagIcon color="#c5613b">M</TagIcon>
            <TagLabel>Mail</TagLabel>
            <TagClose />
          </Tag>
          <Tag variant="add" size="sm">
            <Plus className="size-3" /> Add app
          </Tag>
        </div>
        <div className="grid grid-cols-2 gap-4">
          <Alert variant="ok">
            <AlertIcon>
              <Check />
            </AlertIcon>
            <AlertTitle>Key validated</AlertTitle>
            <AlertDescription>Transcription runs on your own key.</AlertDescription>
          </Alert>
          <Alert variant="warn">
            <AlertIcon>
              <TriangleAlert />
            </AlertIcon>
            <AlertTitle>Anthropic key required</AlertTitle>
            <AlertDescription>Your choice is saved.</AlertDescription>
          </Alert>
          <Alert variant="err">
            <AlertIcon>
              <TriangleAlert />
            </AlertIcon>
            <AlertTitle>Save failed</AlertTitle>
          </Alert>
          <Alert variant="info">
            <AlertIcon>
              <Info />
            </AlertIcon>
            <AlertTitle>Information</AlertTitle>
            <AlertDescription>An update is available.</AlertDescription>
          </Alert>
        </div>
        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>Appearance</SectionBlockTitle>
            <MetaLabel>meta label</MetaLabel>
          </SectionBlockHead>
          <SectionBlockBody>
            <div>
              <FieldRow>
                <FieldRowLabel>
                  <FieldRowTitle>Dictation languages</FieldRowTitle>
                  <FieldRowHint>Profiles set to “Automatic” detect the language among this list.</FieldRowHint>
                </FieldRowLabel>
                <FieldRowControl>
                  <LanguageMultiSelect value={languages} onChange={setLanguages} ariaLabel="Dictation languages" />
                </FieldRowControl>
              </FieldRow>
              <FieldRow>
                <FieldRowLabel>
                  <FieldRowTitle>UI language</FieldRowTitle>
                  <FieldRowHint>A select.</FieldRowHint>
                </FieldRowLabel>
                <FieldRowControl>
                  <Select defaultValue="en">
                    <SelectTrigger className="w-40">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      <SelectItem value="fr">Français</SelectItem>
                      <SelectItem value="en">English</SelectItem>
                    </SelectContent>
                  </Select>
                </FieldRowControl>
              </FieldRow>
              <FieldRow>
                <FieldRowLabel>
                  <FieldRowTitle>Play sound on record</FieldRowTitle>
                  <FieldRowHint>Switches, checkbox and radios.</FieldRowHint>
                </FieldRowLabel>
                <FieldRowControl className="gap-3">
                  <Switch checked={on} onCheckedChange={setOn} aria-label="on" />
                  <Switch aria-label="off" />
                  <Checkbox defaultChecked aria-label="checked" />
                  <Checkbox aria-label="unchecked" aria-invalid />
                  <RadioGroup defaultValue="a" className="grid-flow-col">
                    <RadioGroupItem value="a" aria-label="a" />
                    <RadioGroupItem value="b" aria-label="b" />
                  </RadioGroup>
                </FieldRowControl>
              </FieldRow>
            </div>
            <div className="grid grid-cols-3 gap-3">
              <div className="flex flex-col gap-1">
                <Label htmlFor="kit-name">Profile name</Label>
                <Input id="kit-name" placeholder="Profile name" />
              </div>
              <Input size="sm" defaultValue="small input" />
              <Input size="lg" aria-invalid defaultValue="invalid" />
            </div>
            <Textarea placeholder="Tell the model how to rewrite your dictation…" />
            <div className="flex gap-2">
              <Skeleton className="h-10 flex-1" />
              <Skeleton className="h-10 flex-1" />
            </div>
          </SectionBlockBody>
        </SectionBlock>
        <Card variant="flat">
          <EmptyState>
            <EmptyStateTitle>No dictations yet</EmptyStateTitle>
            <EmptyStateDescription>Press your shortcut anywhere to start your first dictation.</EmptyStateDescription>
            <EmptyStateActions>
              <Button variant="primary">Create your first profile</Button>
            </EmptyStateActions>
            <EmptyStateHint>
              Hold <KbdCombo keys={["Alt", "D"]} /> anywhere
            </EmptyStateHint>
          </EmptyState>
        </Card>
      </PageBody>
      <ConfirmDialog
        open={view === "dialog"}
        title="Quit Orvane?"
        body="Dictation in progress. Quitting now will end the current session."
        confirmLabel="Quit"
        cancelLabel="Stay"
        destructive
        onConfirm={() => {}}
        onCancel={() => {}}
      />
    </div>
  );
}

const container = document.getElementById("root");
if (container === null) throw new Error("kit.html has no #root element");
createRoot(container).render(
  <StrictMode>
    <I18nProvider>
      <ThemeProvider>
        <Kit />
      </ThemeProvider>
    </I18nProvider>
  </StrictMode>,
);
