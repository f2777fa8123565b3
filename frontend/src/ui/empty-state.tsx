import type { ReactNode } from "react";
import { RotateCw } from "lucide-react";
import { Button } from "./button";
import { cn } from "./cn";

/** What a view shows with nothing to list: an icon, a title, a line of help and the next step. */
export function EmptyState({ icon, title, description, action, className }: { icon?: ReactNode; title: ReactNode; description?: ReactNode; action?: ReactNode; className?: string }) {
  return (
    <div className={cn("mx-auto flex max-w-md flex-col items-center gap-2 px-6 py-12 text-center", className)}>
      {icon && <div className="mb-1 flex size-11 items-center justify-center rounded-xl border border-border bg-surface text-muted-foreground [&_svg]:size-5">{icon}</div>}
      <p className="m-0 text-base font-semibold break-words">{title}</p>
      {description && <p className="m-0 text-sm break-words text-muted-foreground">{description}</p>}
      {action && <div className="mt-2 flex flex-wrap justify-center gap-2">{action}</div>}
    </div>
  );
}

/** An error in place of a view's content: its text and, when it can be retried, a way to. */
export function ErrorState({ title, description, onRetry, retryLabel = "Try again", icon, className }: { title: ReactNode; description?: ReactNode; onRetry?: () => void; retryLabel?: string; icon?: ReactNode; className?: string }) {
  return (
    <div className={cn("mx-auto flex max-w-md flex-col items-center gap-2 px-6 py-12 text-center", className)}>
      {icon && <div aria-hidden className="mb-1 flex size-11 items-center justify-center rounded-xl border border-destructive/30 bg-destructive/10 text-destructive [&_svg]:size-5">{icon}</div>}
      {/* The alert is the text alone, so that it is read out without the button's name. */}
      <div role="alert" className="flex flex-col gap-1">
        <div className="text-base font-semibold break-words">{title}</div>
        {description && <div className="text-sm break-words text-muted-foreground">{description}</div>}
      </div>
      {onRetry && (
        <Button className="mt-2" onClick={onRetry}>
          <RotateCw aria-hidden className="!size-3.5" />
          {retryLabel}
        </Button>
      )}
    </div>
  );
}
