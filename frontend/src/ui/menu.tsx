import type { ComponentProps, ReactNode } from "react";
import { ContextMenu as ContextPrimitive, DropdownMenu as MenuPrimitive } from "radix-ui";
import { Check, ChevronRight } from "lucide-react";
import { cn } from "./cn";

// Closed, a menu has no animation: radix keeps content mounted until an animation it sees ends, and one that
// already ended before the close (as WebKit reports it) would leave the menu on the page, over what it covers.
const content =
  "animate-pop-in data-[state=closed]:animate-none z-[80] min-w-44 max-w-80 overflow-hidden rounded-lg border border-border bg-popover p-1 text-sm text-popover-foreground shadow-lg";
const item =
  "relative flex h-8 cursor-default items-center gap-2 rounded-md px-2 outline-none select-none data-[disabled]:pointer-events-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground";

export const Menu = MenuPrimitive.Root;
export const MenuTrigger = MenuPrimitive.Trigger;
export const MenuGroup = MenuPrimitive.Group;
export const MenuSub = MenuPrimitive.Sub;

/**
 * A closed menu gives the keyboard back to its button, unless the chosen item moved it on (a field it opened for
 * typing, a dialog): taking it back would blur that field at once.
 */
function keepMovedFocus(event: Event): void {
  const active = document.activeElement;
  if (!event.defaultPrevented && active instanceof HTMLElement && active !== document.body && active.isConnected && !active.closest('[role="menu"]')) event.preventDefault();
}

export function MenuContent({ className, align = "start", sideOffset = 4, onCloseAutoFocus, ...props }: ComponentProps<typeof MenuPrimitive.Content>) {
  return (
    <MenuPrimitive.Portal>
      <MenuPrimitive.Content
        align={align}
        sideOffset={sideOffset}
        collisionPadding={8}
        className={cn(content, className)}
        onCloseAutoFocus={(event) => {
          onCloseAutoFocus?.(event);
          keepMovedFocus(event);
        }}
        {...props}
      />
    </MenuPrimitive.Portal>
  );
}

export function MenuItem({ className, destructive, ...props }: ComponentProps<typeof MenuPrimitive.Item> & { destructive?: boolean }) {
  return <MenuPrimitive.Item className={cn(item, destructive && "text-destructive data-[highlighted]:text-destructive [&_svg]:text-destructive", className)} {...props} />;
}

export function MenuCheckboxItem({ className, children, ...props }: ComponentProps<typeof MenuPrimitive.CheckboxItem>) {
  return (
    <MenuPrimitive.CheckboxItem className={cn(item, "pl-8", className)} {...props}>
      <MenuPrimitive.ItemIndicator className="absolute left-2 flex">
        <Check />
      </MenuPrimitive.ItemIndicator>
      {children}
    </MenuPrimitive.CheckboxItem>
  );
}

export const MenuRadioGroup = MenuPrimitive.RadioGroup;
export function MenuRadioItem({ className, children, ...props }: ComponentProps<typeof MenuPrimitive.RadioItem>) {
  return (
    <MenuPrimitive.RadioItem className={cn(item, "pl-8", className)} {...props}>
      <MenuPrimitive.ItemIndicator className="absolute left-2 flex">
        <Check />
      </MenuPrimitive.ItemIndicator>
      {children}
    </MenuPrimitive.RadioItem>
  );
}

export function MenuLabel({ className, ...props }: ComponentProps<typeof MenuPrimitive.Label>) {
  return <MenuPrimitive.Label className={cn("truncate px-2 py-1.5 text-xs font-medium text-muted-foreground", className)} {...props} />;
}

export function MenuSeparator({ className, ...props }: ComponentProps<typeof MenuPrimitive.Separator>) {
  return <MenuPrimitive.Separator className={cn("-mx-1 my-1 h-px bg-border", className)} {...props} />;
}

export function MenuSubTrigger({ className, children, ...props }: ComponentProps<typeof MenuPrimitive.SubTrigger>) {
  return (
    <MenuPrimitive.SubTrigger className={cn(item, "data-[state=open]:bg-accent", className)} {...props}>
      {children}
      <ChevronRight className="ml-auto" />
    </MenuPrimitive.SubTrigger>
  );
}

export function MenuSubContent({ className, ...props }: ComponentProps<typeof MenuPrimitive.SubContent>) {
  return (
    <MenuPrimitive.Portal>
      <MenuPrimitive.SubContent collisionPadding={8} className={cn(content, className)} {...props} />
    </MenuPrimitive.Portal>
  );
}

export const ContextMenu = ContextPrimitive.Root;
export const ContextMenuTrigger = ContextPrimitive.Trigger;
export function ContextMenuContent({ className, ...props }: ComponentProps<typeof ContextPrimitive.Content>) {
  return (
    <ContextPrimitive.Portal>
      <ContextPrimitive.Content collisionPadding={8} className={cn(content, className)} {...props} />
    </ContextPrimitive.Portal>
  );
}
export function ContextMenuItem({ className, destructive, ...props }: ComponentProps<typeof ContextPrimitive.Item> & { destructive?: boolean }) {
  return <ContextPrimitive.Item className={cn(item, destructive && "text-destructive data-[highlighted]:text-destructive", className)} {...props} />;
}
export function ContextMenuSeparator({ className, ...props }: ComponentProps<typeof ContextPrimitive.Separator>) {
  return <ContextPrimitive.Separator className={cn("-mx-1 my-1 h-px bg-border", className)} {...props} />;
}

/** A keyboard shortcut shown at the end of a menu item. */
export function MenuShortcut({ children }: { children: ReactNode }) {
  return <span className="ml-auto pl-4 text-xs text-muted-foreground">{children}</span>;
}
