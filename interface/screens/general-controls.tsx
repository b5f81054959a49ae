// The two controls of the settings page: a joined bar of single-choice items and a striped
// slider with one round thumb.

import { Slider as SliderPrimitive, ToggleGroup as ToggleGroupPrimitive } from "radix-ui";
import type { ComponentProps } from "react";
import { mergeClasses } from "../ui/index.ts";

type ToggleSize = "sm" | "default" | "lg";

const itemSizes: Record<ToggleSize, string> = {
  sm: "h-[22px] px-2 text-sm [&_svg]:size-3",
  default: "h-[26px] px-2.5 text-base [&_svg]:size-3.5",
  lg: "h-8 px-3 text-md [&_svg]:size-4",
};

export type ToggleGroupProps = Omit<
  ComponentProps<typeof ToggleGroupPrimitive.Root>,
  "type" | "value" | "defaultValue" | "onValueChange"
> & {
  value: string;
  /** Called with the newly chosen item; choosing the current item again does nothing. */
  onValueChange: (value: string) => void;
  size?: ToggleSize;
};

/** Items side by side in one bar; exactly one is chosen and cannot be deselected. */
export function ToggleGroup({ className, value, onValueChange, size = "default", ...props }: ToggleGroupProps) {
  return (
    <ToggleGroupPrimitive.Root
      data-slot="toggle-group"
      data-size={size}
      type="single"
      value={value}
      onValueChange={(next) => {
        if (next !== "") onValueChange(next);
      }}
      className={mergeClasses(
        "group/toggle inline-flex w-fit items-stretch overflow-hidden rounded-sm border-3 border-border bg-canvas",
        "shadow-[2px_2px_0_0_var(--border-color)] has-[:disabled]:opacity-45",
        className,
      )}
      {...props}
    />
  );
}

export function ToggleGroupItem({
  className,
  size = "default",
  ...props
}: ComponentProps<typeof ToggleGroupPrimitive.Item> & { size?: ToggleSize }) {
  return (
    <ToggleGroupPrimitive.Item
      data-slot="toggle-group-item"
      className={mergeClasses(
        "inline-flex cursor-pointer items-center justify-center gap-1 font-bold whitespace-nowrap outline-none",
        "border-l-2 border-border first:border-l-0 text-foreground transition-colors duration-100",
        "hover:bg-elevated focus-visible:bg-raised disabled:pointer-events-none",
        "data-[state=on]:bg-primary data-[state=on]:text-primary-foreground",
        itemSizes[size],
        className,
      )}
      {...props}
    />
  );
}

/** A track 8 px high whose filled part is striped in the primary colour, and one 18 px thumb. */
export function Slider({ className, ...props }: ComponentProps<typeof SliderPrimitive.Root>) {
  return (
    <SliderPrimitive.Root
      data-slot="slider"
      className={mergeClasses(
        "relative flex h-[18px] w-full touch-none items-center select-none data-[disabled]:opacity-45",
        className,
      )}
      {...props}
    >
      <SliderPrimitive.Track
        data-slot="slider-track"
        className="relative h-2 w-full grow overflow-hidden rounded-full border-3 border-border bg-canvas"
      >
        <SliderPrimitive.Range
          data-slot="slider-range"
          className="absolute h-full bg-primary bg-[repeating-linear-gradient(135deg,transparent_0_4px,rgb(0_0_0/0.18)_4px_8px)]"
        />
      </SliderPrimitive.Track>
      <SliderPrimitive.Thumb
        data-slot="slider-thumb"
        aria-label={props["aria-label"]}
        className={mergeClasses(
          "block size-[18px] cursor-grab rounded-full border-3 border-border bg-surface outline-none",
          "shadow-[1.5px_1.5px_0_0_var(--border-color)] focus-visible:shadow-[2px_2px_0_0_var(--accent-color)]",
          "data-[disabled]:cursor-default",
        )}
      />
    </SliderPrimitive.Root>
  );
}
