import { cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { I18nProvider } from "../frame/i18n.tsx";
import {
  Alert,
  AlertDescription,
  AlertIcon,
  AlertTitle,
  Badge,
  Button,
  buttonVariants,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  Checkbox,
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
  KbdCombo,
  Label,
  mergeClasses,
  MetaLabel,
  PageBody,
  PopoverSeparator,
  RadioGroup,
  RadioGroupItem,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
  Skeleton,
  Switch,
  Tag,
  TagClose,
  TagIcon,
  TagLabel,
  Textarea,
} from "./index.ts";
import { installBrowserShims } from "./test-support.ts";

beforeAll(installBrowserShims);
afterEach(cleanup);

function slots(element: ReactElement): string[] {
  const { container } = render(<I18nProvider>{element}</I18nProvider>);
  return [...container.querySelectorAll("[data-slot]")].map((el) => el.getAttribute("data-slot") ?? "");
}

describe("data-slot of every part", () => {
  it.each<[string, ReactElement, string[]]>([
    ["Button", <Button>Go</Button>, ["button"]],
    [
      "Card",
      <Card>
        <CardHeader />
        <CardTitle />
        <CardContent />
      </Card>,
      ["card", "card-header", "card-title", "card-content"],
    ],
    ["Badge", <Badge variant="gold">New</Badge>, ["badge"]],
    ["Input, Textarea, MetaLabel", <><Input /><Textarea /><MetaLabel /></>, ["input", "textarea", "meta-label"]],
    ["KbdCombo", <KbdCombo keys={["⌘", "N"]} />, ["kbd-combo", "kbd", "kbd-combo-plus", "kbd"]],
    ["Skeleton", <Skeleton />, ["skeleton"]],
    [
      "Tag",
      <Tag size="sm">
        <TagIcon color="#000">S</TagIcon>
        <TagLabel>Slack</TagLabel>
        <TagClose />
      </Tag>,
      ["tag", "tag-icon", "tag-label", "tag-close"],
    ],
    [
      "Alert",
      <Alert variant="warn">
        <AlertIcon />
        <AlertTitle />
        <AlertDescription />
      </Alert>,
      ["alert", "alert-icon", "alert-title", "alert-description"],
    ],
    [
      "SectionBlock",
      <SectionBlock>
        <SectionBlockHead>
          <SectionBlockTitle />
        </SectionBlockHead>
        <SectionBlockBody />
      </SectionBlock>,
      ["section-block", "section-block-head", "section-block-title", "section-block-body"],
    ],
    [
      "FieldRow",
      <FieldRow>
        <FieldRowLabel>
          <FieldRowTitle />
          <FieldRowHint />
        </FieldRowLabel>
        <FieldRowControl />
      </FieldRow>,
      ["field-row", "field-row-label", "field-row-title", "field-row-hint", "field-row-control"],
    ],
    [
      "Header and PageBody",
      <>
        <Header>
          <HeaderLeft>
            <HeaderBack />
            <HeaderTitle />
            <HeaderSubtitle />
          </HeaderLeft>
          <HeaderActions />
        </Header>
        <PageBody />
      </>,
      ["header", "header-left", "header-back", "header-title", "header-subtitle", "header-actions", "page-body"],
    ],
    [
      "EmptyState",
      <EmptyState>
        <EmptyStateTitle />
        <EmptyStateDescription />
        <EmptyStateActions />
        <EmptyStateHint />
      </EmptyState>,
      ["empty-state", "empty-state-title", "empty-state-description", "empty-state-actions", "empty-state-hint"],
    ],
    ["Label", <Label>Name</Label>, ["label"]],
    ["Checkbox", <Checkbox defaultChecked />, ["checkbox", "checkbox-indicator"]],
    ["Switch", <Switch />, ["switch", "switch-thumb"]],
    [
      "RadioGroup",
      <RadioGroup defaultValue="a">
        <RadioGroupItem value="a" />
      </RadioGroup>,
      ["radio-group", "radio-group-item", "radio-group-indicator"],
    ],
    ["PopoverSeparator", <PopoverSeparator />, ["popover-separator"]],
  ])("%s", (_name, element, expected) => {
    expect(slots(element)).toEqual(expected);
  });

  it("labels the back button in the interface language and the badge with its variant", () => {
    localStorage.setItem("orvane:lang", "fr");
    const { container } = render(
      <I18nProvider>
        <HeaderBack />
        <Badge variant="olive">x</Badge>
      </I18nProvider>,
    );
    expect(container.querySelector('[data-slot="header-back"]')?.getAttribute("aria-label")).toBe("Retour");
    expect(container.querySelector('[data-slot="badge"]')?.getAttribute("data-variant")).toBe("olive");
    localStorage.clear();
  });
});

describe("Button look", () => {
  it.each([
    ["xs", true],
    ["sm", true],
    ["default", true],
    ["md", true],
    ["lg", true],
    ["xl", false],
    ["icon", false],
    ["icon-lg", false],
  ] as const)("a danger button of size %s has a crimson shadow: %s", (size, crimson) => {
    const classes = buttonVariants({ variant: "danger", size });
    expect(mergeClasses(classes).includes("[--kit-shadow:var(--crimson)]")).toBe(crimson);
  });

  it("a ghost button neither lifts nor moves when pressed", () => {
    const classes = mergeClasses(buttonVariants({ variant: "ghost", size: "md" })).split(" ");
    expect(classes).toEqual(expect.arrayContaining(["hover:translate-0", "active:translate-0", "shadow-none"]));
    expect(classes).not.toContain("hover:-translate-[2px]");
    expect(classes).not.toContain("active:translate-[4px]");
  });

  it("lets the caller's class win over the component's own for the same property", () => {
    const { container } = render(<Button className="rounded-xs text-md">x</Button>);
    const classes = container.querySelector("button")?.className.split(" ") ?? [];
    expect(classes).toContain("rounded-xs");
    expect(classes).not.toContain("rounded-sm");
    expect(classes).toContain("text-md");
    expect(classes).not.toContain("text-base");
    expect(classes).toContain("text-foreground");
  });

  it("renders a plain button by default and the caller's element with asChild", () => {
    const { container } = render(
      <>
        <Button>a</Button>
        <Button asChild>
          <a href="/x">b</a>
        </Button>
      </>,
    );
    expect(container.querySelector("button")?.getAttribute("type")).toBe("button");
    expect(container.querySelector("a")?.getAttribute("data-slot")).toBe("button");
    expect(container.querySelector("a")?.hasAttribute("type")).toBe(false);
  });
});
