// Form controls resting on the accessible primitives: label, select, radio
// group, checkbox and switch.
import { Check, ChevronDown, ChevronUp } from "lucide-react";
import { Checkbox as CheckboxPrimitive, Label as LabelPrimitive, RadioGroup as RadioGroupPrimitive, Select as SelectPrimitive, Switch as SwitchPrimitive } from "radix-ui";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

export function Label({ className, ...props }: ComponentProps<typeof LabelPrimitive.Root>) {
  return (
    <LabelPrimitive.Root
      data-slot="label"
      className={mergeClasses(
        "inline-flex items-center gap-2 text-sm font-bold tracking-[0.06em] uppercase select-none",
        "group-data-[disabled=true]:opacity-45 peer-disabled:opacity-45",
        className,
      )}
      {...props}
    />
  );
}

/** The frame of the menus, the popover and the select list. */
export const floatingFrame = [
  "z-50 overflow-x-hidden overflow-y-auto rounded-md border-3 border-border bg-popover p-1 text-foreground",
  "shadow-[7px_7px_0_0_var(--border-color)] data-[state=closed]:animate-kit-out data-[state=open]:animate-kit-in",
];

/** The look of an item in the select list and the menus. */
export const listItem = [
  "relative flex cursor-pointer items-center gap-2 rounded-[3px] py-[5px] pr-7 pl-2.5 text-base font-semibold outline-none select-none",
  "data-[highlighted]:bg-raised data-[disabled]:pointer-events-none data-[disabled]:opacity-45",
  "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-3",
];

export function Select(props: ComponentProps<typeof SelectPrimitive.Root>) {
  return <SelectPrimitive.Root data-slot="select" {...props} />;
}

export function SelectValue(props: ComponentProps<typeof SelectPrimitive.Value>) {
  return <SelectPrimitive.Value data-slot="select-value" {...props} />;
}

export type SelectTriggerProps = ComponentProps<typeof SelectPrimitive.Trigger> & { size?: "sm" | "default" };

export function SelectTrigger({ className, size = "default", children, ...props }: SelectTriggerProps) {
  return (
    <SelectPrimitive.Trigger
      data-slot="select-trigger"
      data-size={size}
      className={mergeClasses(
        "flex w-full min-w-0 cursor-pointer items-center justify-between gap-2 rounded-sm border-border bg-canvas font-semibold whitespace-nowrap text-foreground outline-none",
        "shadow-[2px_2px_0_0_var(--border-color)] transition-[transform,box-shadow,border-color,background-color] duration-100 ease-brutal",
        "hover:-translate-px hover:shadow-[3px_3px_0_0_var(--border-color)]",
        "focus:-translate-px focus:border-primary focus:shadow-[3px_3px_0_0_var(--accent-color)]",
        "data-[state=open]:-translate-px data-[state=open]:border-primary data-[state=open]:shadow-[3px_3px_0_0_var(--accent-color)]",
        "aria-invalid:border-crimson aria-invalid:shadow-[3px_3px_0_0_var(--crimson)]",
        "disabled:pointer-events-none disabled:opacity-45 data-[placeholder]:text-muted-foreground",
        "*:data-[slot=select-value]:truncate",
        size === "sm" ? "h-[22px] border-2 px-2 text-sm" : "h-[26px] border-3 px-2.5 text-base",
        className,
      )}
      {...props}
    >
      {children}
      <SelectPrimitive.Icon asChild>
        <ChevronDown className="size-3 opacity-70" strokeWidth={3} />
      </SelectPrimitive.Icon>
    </SelectPrimitive.Trigger>
  );
}

export function SelectContent({
  className,
  children,
  position = "popper",
  ...props
}: ComponentProps<typeof SelectPrimitive.Content>) {
  return (
    <SelectPrimitive.Portal>
      <SelectPrimitive.Content
        data-slot="select-content"
        position={position}
        sideOffset={6}
        className={mergeClasses(
          floatingFrame,
          "relative max-h-[200px] min-w-(--radix-select-trigger-width)",
          position === "popper" && "max-h-[min(200px,var(--radix-select-content-available-height))]",
          className,
        )}
        {...props}
      >
        <SelectPrimitive.ScrollUpButton
          data-slot="select-scroll-up-button"
          className="flex cursor-default items-center justify-center py-0.5"
        >
          <ChevronUp className="size-3" strokeWidth={3} />
        </SelectPrimitive.ScrollUpButton>
        <SelectPrimitive.Viewport>{children}</SelectPrimitive.Viewport>
        <SelectPrimitive.ScrollDownButton
          data-slot="select-scroll-down-button"
          className="flex cursor-default items-center justify-center py-0.5"
        >
          <ChevronDown className="size-3" strokeWidth={3} />
        </SelectPrimitive.ScrollDownButton>
      </SelectPrimitive.Content>
    </SelectPrimitive.Portal>
  );
}

export function SelectItem({ className, children, ...props }: ComponentProps<typeof SelectPrimitive.Item>) {
  return (
    <SelectPrimitive.Item
      data-slot="select-item"
      className={mergeClasses(
        listItem,
        "data-[state=checked]:bg-primary data-[state=checked]:font-bold data-[state=checked]:text-primary-foreground",
        className,
      )}
      {...props}
    >
      <SelectPrimitive.ItemText>{children}</SelectPrimitive.ItemText>
      <span data-slot="select-item-indicator" className="absolute right-2 flex size-3 items-center justify-center">
        <SelectPrimitive.ItemIndicator>
          <Check className="size-3" strokeWidth={3} />
        </SelectPrimitive.ItemIndicator>
      </span>
    </SelectPrimitive.Item>
  );
}

const smallControlFrame = [
  "peer shrink-0 cursor-pointer border-3 border-border bg-canvas outline-none",
  "shadow-[1.5px_1.5px_0_0_var(--border-color)] transition-[transform,box-shadow,border-color,background-color] duration-100 ease-brutal",
  "hover:-translate-px hover:shadow-[2.5px_2.5px_0_0_var(--border-color)]",
  "focus-visible:shadow-[2.5px_2.5px_0_0_var(--accent-color)]",
  "disabled:pointer-events-none disabled:opacity-45",
];

export function RadioGroup({ className, ...props }: ComponentProps<typeof RadioGroupPrimitive.Root>) {
  return <RadioGroupPrimitive.Root data-slot="radio-group" className={mergeClasses("grid gap-2", className)} {...props} />;
}

export function RadioGroupItem({ className, ...props }: ComponentProps<typeof RadioGroupPrimitive.Item>) {
  return (
    <RadioGroupPrimitive.Item
      data-slot="radio-group-item"
      className={mergeClasses(smallControlFrame, "size-4 rounded-full data-[state=checked]:bg-primary", className)}
      {...props}
    >
      <RadioGroupPrimitive.Indicator data-slot="radio-group-indicator" className="flex items-center justify-center">
        <span className="size-1.5 rounded-full bg-primary-foreground" />
      </RadioGroupPrimitive.Indicator>
    </RadioGroupPrimitive.Item>
  );
}

export function Checkbox({ className, ...props }: ComponentProps<typeof CheckboxPrimitive.Root>) {
  return (
    <CheckboxPrimitive.Root
      data-slot="checkbox"
      className={mergeClasses(
        smallControlFrame,
        "inline-flex size-4 items-center justify-center rounded-[3px] p-0",
        "data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground",
        "aria-invalid:border-crimson aria-invalid:shadow-[1.5px_1.5px_0_0_var(--crimson)]",
        className,
      )}
      {...props}
    >
      <CheckboxPrimitive.Indicator data-slot="checkbox-indicator" className="flex items-center justify-center">
        <Check className="size-3" strokeWidth={3.5} />
      </CheckboxPrimitive.Indicator>
    </CheckboxPrimitive.Root>
  );
}

export function Switch({ className, ...props }: ComponentProps<typeof SwitchPrimitive.Root>) {
  return (
    <SwitchPrimitive.Root
      data-slot="switch"
      className={mergeClasses(
        "peer inline-flex h-5 w-9 shrink-0 cursor-pointer items-center rounded-full border-3 border-border bg-canvas p-0 outline-none",
        "shadow-[1.5px_1.5px_0_0_var(--border-color)] transition-[background-color,box-shadow] duration-150 ease-brutal",
        "focus-visible:shadow-[1.5px_1.5px_0_0_var(--accent-color)] data-[state=checked]:bg-primary",
        "disabled:pointer-events-none disabled:opacity-45",
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        data-slot="switch-thumb"
        className={mergeClasses(
          "pointer-events-none block size-3 rounded-full bg-(--border-color) transition-[transform,background-color] duration-150 ease-brutal",
          "translate-x-px data-[state=checked]:translate-x-[14px] data-[state=checked]:bg-primary-foreground",
        )}
      />
    </SwitchPrimitive.Root>
  );
}
