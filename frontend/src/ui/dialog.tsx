import { useEffect, useRef, type ComponentProps, type ReactNode } from "react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { X } from "lucide-react";
import { Button } from "./button";
import { cn } from "./cn";

export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;

// The control that opens a dialog is often a menu's item, gone by the time the dialog closes, and a click does not
// always focus what it clicks (WebKit leaves a clicked button unfocused): the last control pressed or focused outside
// menus and dialogs (the menu's button) is where the keyboard goes back to.
const TRANSIENT = '[role="menu"], [role="dialog"], [role="alertdialog"], [role="listbox"]';
const CONTROL = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"]), [role="button"]';
let lastSteady: HTMLElement | null = null;
if (typeof document !== "undefined") {
  const note = (event: Event) => {
    const target = event.target instanceof Element ? event.target.closest<HTMLElement>(CONTROL) : null;
    if (target && !target.closest(TRANSIENT)) lastSteady = target;
  };
  document.addEventListener("focusin", note, true);
  document.addEventListener("pointerdown", note, true);
}

function openerOf(active: Element | null): HTMLElement | null {
  if (active instanceof HTMLElement && active !== document.body && !active.closest(TRANSIENT)) return active;
  return lastSteady?.isConnected ? lastSteady : null;
}

/**
 * The dialog's panel over a dimmed page; Escape and a click outside close it, focus stays inside. The panel itself
 * never scrolls: its body does, so the close button over the panel's corner stays in view however long the body is.
 */
export function DialogContent({
  className,
  bodyClassName,
  children,
  closeLabel = "Close",
  hideClose,
  ...props
}: ComponentProps<typeof DialogPrimitive.Content> & { bodyClassName?: string; closeLabel?: string; hideClose?: boolean }) {
  // Taken as the dialog opens, while the control that opened it still has the keyboard.
  const opener = useRef<HTMLElement | null>(null);
  const { onOpenAutoFocus, onCloseAutoFocus } = props;
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay className="animate-fade-in fixed inset-0 z-[60] bg-overlay" />
      <DialogPrimitive.Content
        className={cn(
          "animate-pop-in fixed top-1/2 left-1/2 z-[61] flex max-h-[88vh] w-[min(480px,92vw)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-xl border border-border bg-popover text-popover-foreground shadow-lg",
          className,
        )}
        {...props}
        onOpenAutoFocus={(event) => {
          opener.current = openerOf(document.activeElement);
          onOpenAutoFocus?.(event);
        }}
        onCloseAutoFocus={(event) => {
          onCloseAutoFocus?.(event);
          const back = opener.current;
          if (event.defaultPrevented || !back?.isConnected) return;
          event.preventDefault();
          back.focus();
        }}
      >
        <div data-dialog-body className={cn("flex min-h-0 flex-1 flex-col gap-4 overflow-auto p-5", bodyClassName)}>
          {children}
        </div>
        {!hideClose && <DialogCloseButton label={closeLabel} className="absolute top-3 right-3" />}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}

/** The dialog's close button, for a dialog that lays out its own header. */
export function DialogCloseButton({ label = "Close", className }: { label?: string; className?: string }) {
  return (
    <DialogPrimitive.Close aria-label={label} className={cn("inline-flex size-7 items-center justify-center rounded-md bg-popover text-muted-foreground hover:bg-accent hover:text-foreground", className)}>
      <X className="size-4" aria-hidden />
    </DialogPrimitive.Close>
  );
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return <DialogPrimitive.Title className={cn("m-0 pr-8 text-lg font-semibold break-words", className)} {...props} />;
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof DialogPrimitive.Description>) {
  return <DialogPrimitive.Description className={cn("m-0 text-sm break-words text-muted-foreground", className)} {...props} />;
}

export function DialogFooter({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn("flex flex-wrap justify-end gap-2 pt-1", className)}>{children}</div>;
}

/**
 * A question before an action that cannot be taken back at once: a modal in the middle of the window, so
 * nothing along its edges (a toast, a panel) covers its answers.
 */
export function ConfirmDialog({ title, text, action = "Delete", onConfirm, onCancel }: { title: string; text?: string; action?: string; onConfirm(): void; onCancel(): void }) {
  return (
    <Dialog open onOpenChange={(open) => !open && onCancel()}>
      <DialogContent role="alertdialog" aria-label={title} hideClose {...(text ? {} : { "aria-describedby": undefined })}>
        <DialogTitle>{title}</DialogTitle>
        {text && <DialogDescription>{text}</DialogDescription>}
        <ConfirmAnswers action={action} onConfirm={onConfirm} onCancel={onCancel} />
      </DialogContent>
    </Dialog>
  );
}

/** The two answers of a confirmation: Cancel, and the action itself marked as destructive. */
export function ConfirmAnswers({ action, onConfirm, onCancel }: { action: string; onConfirm(): void; onCancel(): void }) {
  return (
    <DialogFooter>
      <Button onClick={onCancel}>Cancel</Button>
      <Button variant="destructive" onClick={onConfirm}>
        {action}
      </Button>
    </DialogFooter>
  );
}

/** A confirmation in place, over the part of a page it is about: its question, an explanation, and the two answers. */
export function InlineConfirm({ title, text, action = "Delete", onConfirm, onCancel }: { title: string; text?: string; action?: string; onConfirm(): void; onCancel(): void }) {
  const box = useRef<HTMLDivElement>(null);
  // It opens where the question was asked, which may be below the fold of a long section.
  useEffect(() => box.current?.scrollIntoView?.({ block: "nearest" }), []);
  return (
    <div ref={box} role="alertdialog" aria-label={title} className="my-2 rounded-lg border border-border bg-surface-raised p-4 shadow-md">
      <p className="m-0 font-medium">{title}</p>
      {text && <p className="mt-1 mb-0 text-sm text-muted-foreground">{text}</p>}
      <div className="mt-3">
        <ConfirmAnswers action={action} onConfirm={onConfirm} onCancel={onCancel} />
      </div>
    </div>
  );
}
