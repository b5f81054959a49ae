// Page anatomy and the blocks screens are laid out with: the header bar, the
// scrolling body, section blocks, settings rows and empty states.
import { ChevronLeft } from "lucide-react";
import { Slot } from "radix-ui";
import type { ComponentProps, ReactNode } from "react";
import { useI18n } from "../frame/i18n.tsx";
import { mergeClasses } from "./merge-classes.ts";

export function SectionBlock({ className, ...props }: ComponentProps<"section">) {
  return (
    <section
      data-slot="section-block"
      className={mergeClasses(
        "flex flex-col rounded-md border-3 border-border bg-surface px-3.5 py-3 shadow-[5px_5px_0_0_var(--border-color)]",
        className,
      )}
      {...props}
    />
  );
}

export function SectionBlockHead({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="section-block-head"
      className={mergeClasses("mb-2.5 flex flex-row items-center justify-between", className)}
      {...props}
    />
  );
}

export function SectionBlockTitle({ className, ...props }: ComponentProps<"h2">) {
  return (
    <h2
      data-slot="section-block-title"
      className={mergeClasses("m-0 text-[10px] font-bold tracking-[0.1em] text-foreground uppercase", className)}
      {...props}
    />
  );
}

export function SectionBlockBody({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="section-block-body" className={mergeClasses("flex flex-col gap-3", className)} {...props} />;
}

export function FieldRow({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="field-row"
      className={mergeClasses(
        "flex flex-row items-center justify-between gap-3 py-2",
        "[[data-slot=field-row]+&]:border-t [[data-slot=field-row]+&]:border-border-subtle",
        className,
      )}
      {...props}
    />
  );
}

export function FieldRowLabel({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="field-row-label" className={mergeClasses("flex min-w-0 flex-col gap-0.5", className)} {...props} />;
}

export function FieldRowTitle({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="field-row-title" className={mergeClasses("text-base font-bold", className)} {...props} />;
}

export function FieldRowHint({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="field-row-hint" className={mergeClasses("text-sm text-muted-foreground", className)} {...props} />;
}

export function FieldRowControl({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="field-row-control"
      className={mergeClasses("flex min-w-40 shrink-0 flex-row items-center justify-end", className)}
      {...props}
    />
  );
}

export function Header({ className, ...props }: ComponentProps<"header">) {
  return (
    <header
      data-slot="header"
      className={mergeClasses(
        "flex h-fit shrink-0 flex-row items-center justify-between gap-3 border-b-2 border-border bg-surface px-5 py-3.5",
        className,
      )}
      {...props}
    />
  );
}

export function HeaderLeft({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="header-left" className={mergeClasses("flex flex-row items-center gap-2.5", className)} {...props} />;
}

export function HeaderTitle({ className, ...props }: ComponentProps<"h1">) {
  return (
    <h1
      data-slot="header-title"
      className={mergeClasses("m-0 text-xl leading-tight font-extrabold tracking-[-0.02em]", className)}
      {...props}
    />
  );
}

export function HeaderSubtitle({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="header-subtitle" className={mergeClasses("mt-0.5 text-sm text-muted-foreground", className)} {...props} />;
}

export function HeaderActions({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="header-actions" className={mergeClasses("flex flex-row items-center gap-2", className)} {...props} />;
}

/**
 * A screen's header bar: its title with the subtitle under it, a back button before them when
 * `onBack` is given, and the actions at the right.
 */
export function ScreenHeader({
  title,
  subtitle,
  actions,
  onBack,
}: {
  title: ReactNode;
  subtitle: ReactNode;
  actions?: ReactNode;
  onBack?: () => void;
}) {
  return (
    <Header>
      <HeaderLeft>
        {onBack !== undefined && <HeaderBack onClick={onBack} />}
        <div>
          <HeaderTitle>{title}</HeaderTitle>
          <HeaderSubtitle>{subtitle}</HeaderSubtitle>
        </div>
      </HeaderLeft>
      {actions !== undefined && <HeaderActions>{actions}</HeaderActions>}
    </Header>
  );
}

const headerBackLook = [
  "inline-flex size-[26px] shrink-0 cursor-pointer items-center justify-center rounded-[3px] border-2 border-border bg-elevated text-foreground",
  "shadow-[1.5px_1.5px_0_0_var(--border-color)] transition-[transform,box-shadow] duration-100 ease-brutal",
  "hover:-translate-px hover:shadow-[2.5px_2.5px_0_0_var(--border-color)] active:translate-[2px] active:shadow-none",
];

export type HeaderBackProps = ComponentProps<"button"> & { asChild?: boolean };

export function HeaderBack({ className, asChild = false, children, ...props }: HeaderBackProps) {
  const { t } = useI18n();
  if (asChild) {
    return <Slot.Root data-slot="header-back" className={mergeClasses(headerBackLook, className)} {...props}>{children}</Slot.Root>;
  }
  return (
    <button
      type="button"
      data-slot="header-back"
      aria-label={t.chrome.headerBack}
      className={mergeClasses(headerBackLook, className)}
      {...props}
    >
      <ChevronLeft className="size-3" strokeWidth={3} />
    </button>
  );
}

export function PageBody({ className, children, ...props }: ComponentProps<"div">) {
  return (
    <div data-slot="page-body" className={mergeClasses("min-h-0 flex-1 overflow-y-auto", className)} {...props}>
      <div className="flex flex-col gap-3.5 px-5 py-3.5">{children}</div>
    </div>
  );
}

export function EmptyState({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="empty-state"
      className={mergeClasses("flex flex-col items-center gap-1.5 px-5 py-[60px] text-center", className)}
      {...props}
    />
  );
}

export function EmptyStateTitle({ className, ...props }: ComponentProps<"h3">) {
  return (
    <h3
      data-slot="empty-state-title"
      className={mergeClasses("m-0 text-md font-extrabold tracking-[-0.02em]", className)}
      {...props}
    />
  );
}

export function EmptyStateDescription({ className, ...props }: ComponentProps<"p">) {
  return (
    <p
      data-slot="empty-state-description"
      className={mergeClasses("m-0 max-w-[420px] text-md leading-relaxed text-muted-foreground", className)}
      {...props}
    />
  );
}

export function EmptyStateActions({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="empty-state-actions" className={mergeClasses("mt-3 flex flex-row gap-2", className)} {...props} />;
}

export function EmptyStateHint({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="empty-state-hint"
      className={mergeClasses(
        "mt-3 inline-flex items-center gap-2.5 rounded-full border-3 border-border px-3 py-1.5 text-base shadow-[2px_2px_0_0_var(--border-color)]",
        className,
      )}
      {...props}
    />
  );
}
