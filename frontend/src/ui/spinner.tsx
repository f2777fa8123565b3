import { useEffect, useState, type ReactNode } from "react";
import { LoaderCircle } from "lucide-react";
import { cn } from "./cn";

/** Past this long, a view still waiting shows that it is loading; sooner, a flash would only distract. */
export const LOADING_DELAY_MS = 200;

export function Spinner({ className, label }: { className?: string; label?: string }) {
  return <LoaderCircle role={label ? "status" : undefined} aria-label={label} aria-hidden={label ? undefined : true} className={cn("size-4 animate-spin text-muted-foreground", className)} />;
}

/** True once `delay` has passed since mount. */
export function useDelayed(delay = LOADING_DELAY_MS): boolean {
  const [passed, setPassed] = useState(delay <= 0);
  useEffect(() => {
    if (delay <= 0) return;
    const timer = setTimeout(() => setPassed(true), delay);
    return () => clearTimeout(timer);
  }, [delay]);
  return passed;
}

/** A view's loading state: nothing for the first moment, then a spinner with its text (or the given skeleton). */
export function Loading({ label = "Loading…", children, className }: { label?: string; children?: ReactNode; className?: string }) {
  const shown = useDelayed();
  if (!shown) return null;
  return (
    children ?? (
      <div className={cn("animate-fade-in flex items-center justify-center gap-2 py-12 text-sm text-muted-foreground", className)}>
        <Spinner />
        <span>{label}</span>
      </div>
    )
  );
}

/** Grey bars in the shape of a list while it loads. */
export function SkeletonRows({ rows = 6, className }: { rows?: number; className?: string }) {
  return (
    <div aria-hidden className={cn("flex flex-col gap-2 p-4", className)}>
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="skeleton h-6" style={{ width: `${90 - ((i * 17) % 35)}%` }} />
      ))}
    </div>
  );
}
