import type { ComponentProps } from "react";
import { ScrollArea as ScrollPrimitive } from "radix-ui";
import { cn } from "./cn";

/** A scrolling region with thin overlay scroll bars that never cover its content's controls. */
export function ScrollArea({ className, children, viewportClassName, ...props }: ComponentProps<typeof ScrollPrimitive.Root> & { viewportClassName?: string }) {
  return (
    <ScrollPrimitive.Root className={cn("relative overflow-hidden", className)} {...props}>
      <ScrollPrimitive.Viewport className={cn("size-full [&>div]:!block", viewportClassName)}>{children}</ScrollPrimitive.Viewport>
      {(["vertical", "horizontal"] as const).map((orientation) => (
        <ScrollPrimitive.Scrollbar
          key={orientation}
          orientation={orientation}
          className={cn("flex touch-none p-px select-none", orientation === "vertical" ? "h-full w-2" : "h-2 flex-col")}
        >
          <ScrollPrimitive.Thumb className="relative flex-1 rounded-full bg-border-strong" />
        </ScrollPrimitive.Scrollbar>
      ))}
      <ScrollPrimitive.Corner />
    </ScrollPrimitive.Root>
  );
}
