import type { ComponentProps } from "react";
import { Toggle as TogglePrimitive } from "radix-ui";
import { cn } from "./cn";

/** A button that stays pressed; toolbars use it for marks and modes. */
export function Toggle({ className, ...props }: ComponentProps<typeof TogglePrimitive.Root>) {
  return (
    <TogglePrimitive.Root
      className={cn(
        "inline-flex h-7 min-w-7 items-center justify-center gap-1 rounded-md px-1.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground data-[state=on]:bg-selected data-[state=on]:text-selected-foreground [&_svg]:size-4",
        className,
      )}
      {...props}
    />
  );
}
