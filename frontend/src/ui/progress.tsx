import type { ReactNode } from "react";
import { Progress as ProgressPrimitive } from "radix-ui";
import { X } from "lucide-react";
import { cn } from "./cn";

/** A progress bar; `value` null is work of unknown length. */
export function ProgressBar({ value, max = 100, label, className }: { value: number | null; max?: number; label?: string; className?: string }) {
  const fraction = value === null || max <= 0 ? null : Math.max(0, Math.min(1, value / max));
  return (
    <ProgressPrimitive.Root value={value === null ? null : Math.min(value, max)} max={max} aria-label={label} className={cn("relative h-1.5 w-full overflow-hidden rounded-full bg-muted", className)}>
      <ProgressPrimitive.Indicator
        className={cn("h-full rounded-full bg-primary transition-[width] duration-300", fraction === null && "skeleton w-1/3 bg-primary/60")}
        style={fraction === null ? undefined : { width: `${fraction * 100}%` }}
      />
    </ProgressPrimitive.Root>
  );
}

/** Long work: what is happening, the counts so far, the bar, and a cancel where the work allows it. */
export function ProgressPanel({ title, detail, done, total, percent, onCancel, cancelLabel = "Cancel", className }: { title: ReactNode; detail?: ReactNode; done?: number; total?: number; /** A bar's place for work that has no counts to show. */ percent?: number; onCancel?: () => void; cancelLabel?: string; className?: string }) {
  const counted = typeof done === "number" && typeof total === "number" && total > 0;
  return (
    <div className={cn("flex flex-col gap-1.5 rounded-lg border border-border bg-surface-raised px-3 py-2.5 shadow-sm", className)}>
      <div className="flex min-w-0 items-center gap-2 text-sm">
        <span className="min-w-0 flex-1 truncate font-medium">{title}</span>
        {counted && <span className="shrink-0 text-xs text-muted-foreground tabular-nums">{`${done!.toLocaleString("en-US")} / ${total!.toLocaleString("en-US")}`}</span>}
        {onCancel && (
          <button type="button" aria-label={cancelLabel} onClick={onCancel} className="inline-flex size-6 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground">
            <X className="size-3.5" />
          </button>
        )}
      </div>
      <ProgressBar value={counted ? done! : (percent ?? null)} max={counted ? total : 100} label={typeof title === "string" ? title : undefined} />
      {detail && <div className="truncate text-xs text-muted-foreground">{detail}</div>}
    </div>
  );
}
