import { cva, type VariantProps } from "class-variance-authority";
import { Dialog as DialogPrimitive } from "radix-ui";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

export function Dialog(props: ComponentProps<typeof DialogPrimitive.Root>) {
  return <DialogPrimitive.Root data-slot="dialog" {...props} />;
}

export function DialogTrigger(props: ComponentProps<typeof DialogPrimitive.Trigger>) {
  return <DialogPrimitive.Trigger data-slot="dialog-trigger" {...props} />;
}

export function DialogClose(props: ComponentProps<typeof DialogPrimitive.Close>) {
  return <DialogPrimitive.Close data-slot="dialog-close" {...props} />;
}

function DialogPortal(props: ComponentProps<typeof DialogPrimitive.Portal>) {
  return <DialogPrimitive.Portal data-slot="dialog-portal" {...props} />;
}

function DialogOverlay({ className, ...props }: ComponentProps<typeof DialogPrimitive.Overlay>) {
  return (
    <DialogPrimitive.Overlay
      data-slot="dialog-overlay"
      className={mergeClasses(
        "fixed inset-0 z-50 bg-black/55 backdrop-blur-[2px] data-[state=closed]:animate-fade-out data-[state=open]:animate-fade-in",
        className,
      )}
      {...props}
    />
  );
}

export const dialogContentVariants = cva(
  [
    "fixed top-1/2 left-1/2 z-50 flex -translate-1/2 flex-col overflow-hidden",
    "max-w-[calc(100vw-32px)] rounded-lg border-3 border-border bg-surface text-foreground",
    "shadow-[10px_10px_0_0_var(--border-color)]",
    "data-[state=closed]:animate-kit-out data-[state=open]:animate-kit-in",
  ],
  {
    variants: {
      size: { sm: "w-[360px]", default: "w-[440px]", lg: "w-[560px]", xl: "w-[720px]" },
      height: {
        auto: "max-h-[calc(100vh-32px)]",
        sm: "max-h-[80vh] min-h-[320px]",
        default: "max-h-[80vh] min-h-[480px]",
        lg: "max-h-[80vh] min-h-[600px]",
        tall: "h-[80vh]",
      },
    },
    defaultVariants: { size: "default", height: "auto" },
  },
);

export type DialogContentProps = ComponentProps<typeof DialogPrimitive.Content> &
  VariantProps<typeof dialogContentVariants>;

export function DialogContent({ className, size, height, children, ...props }: DialogContentProps) {
  return (
    <DialogPortal>
      <DialogOverlay />
      <DialogPrimitive.Content
        data-slot="dialog-content"
        className={mergeClasses(dialogContentVariants({ size, height }), className)}
        {...props}
      >
        {children}
      </DialogPrimitive.Content>
    </DialogPortal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="dialog-header"
      className={mergeClasses(
        "flex flex-row items-center justify-between border-b-2 border-border-subtle px-3.5 py-3",
        className,
      )}
      {...props}
    />
  );
}

export function DialogBody({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="dialog-body"
      className={mergeClasses("flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-3.5 pb-1", className)}
      {...props}
    />
  );
}

export function DialogFooter({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="dialog-footer"
      className={mergeClasses(
        "flex flex-row items-center justify-between gap-2 border-t-2 border-border-subtle bg-canvas px-3.5 py-2.5",
        className,
      )}
      {...props}
    />
  );
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return (
    <DialogPrimitive.Title
      data-slot="dialog-title"
      className={mergeClasses("text-lg font-extrabold tracking-[-0.01em]", className)}
      {...props}
    />
  );
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof DialogPrimitive.Description>) {
  return (
    <DialogPrimitive.Description
      data-slot="dialog-description"
      className={mergeClasses("text-sm text-muted-foreground", className)}
      {...props}
    />
  );
}
