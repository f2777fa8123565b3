import type { ComponentProps, ReactNode } from "react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { X } from "lucide-react";
import { Button } from "./button";
import { cn } from "./cn";

export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;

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
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay className="animate-fade-in fixed inset-0 z-[60] bg-overlay" />
      <DialogPrimitive.Content
        className={cn(
          "animate-pop-in fixed top-1/2 left-1/2 z-[61] flex max-h-[88vh] w-[min(480px,92vw)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-xl border border-border bg-popover text-popover-foreground shadow-lg",
          className,
        )}
        {...props}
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
