// The UI kit: the components and hooks every screen of the main window is built from.
export { mergeClasses } from "./merge-classes.ts";
export { Button, buttonVariants, type ButtonProps } from "./button.tsx";
export { Card, CardHeader, CardTitle, CardContent, cardVariants, type CardProps } from "./card.tsx";
export {
  Dialog,
  DialogTrigger,
  DialogClose,
  DialogContent,
  DialogHeader,
  DialogBody,
  DialogFooter,
  DialogTitle,
  DialogDescription,
  dialogContentVariants,
  type DialogContentProps,
} from "./dialog.tsx";
export { ConfirmDialog, type ConfirmDialogProps } from "./confirm-dialog.tsx";
export { Badge, badgeVariants, type BadgeProps } from "./badge.tsx";
export { Input, Textarea, MetaLabel, inputVariants, type InputProps } from "./input.tsx";
export { Kbd, KbdCombo, KbdComboPlus, kbdVariants, type KbdProps, type KbdComboProps } from "./kbd.tsx";
export { Skeleton } from "./skeleton.tsx";
export { Tag, TagIcon, TagLabel, TagClose, tagVariants, type TagProps, type TagIconProps, type TagCloseProps } from "./tag.tsx";
export { Alert, AlertIcon, AlertTitle, AlertDescription, alertVariants, type AlertProps } from "./alert.tsx";
export {
  SectionBlock,
  SectionBlockHead,
  SectionBlockTitle,
  SectionBlockBody,
  FieldRow,
  FieldRowLabel,
  FieldRowTitle,
  FieldRowHint,
  FieldRowControl,
  Header,
  HeaderLeft,
  HeaderTitle,
  HeaderSubtitle,
  HeaderActions,
  HeaderBack,
  ScreenHeader,
  PageBody,
  EmptyState,
  EmptyStateTitle,
  EmptyStateDescription,
  EmptyStateActions,
  EmptyStateHint,
  type HeaderBackProps,
} from "./layout.tsx";
export {
  Label,
  Select,
  SelectTrigger,
  SelectValue,
  SelectContent,
  SelectItem,
  RadioGroup,
  RadioGroupItem,
  Checkbox,
  Switch,
  type SelectTriggerProps,
} from "./controls.tsx";
export {
  DropdownMenu,
  DropdownMenuTrigger,
  DropdownMenuContent,
  DropdownMenuItem,
  Popover,
  PopoverTrigger,
  PopoverContent,
  PopoverSeparator,
  type DropdownMenuItemProps,
} from "./menus.tsx";
export { LanguageMultiSelect, type LanguageMultiSelectProps } from "./language-multi-select.tsx";
export { useDebouncedValue, useCmdKey, useLoadMoreSentinel } from "./hooks.ts";
export { bucketByDay, type DayBucket, type DayBucketLabels } from "./bucket-by-day.ts";
