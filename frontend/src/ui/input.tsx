import { forwardRef, type InputHTMLAttributes, type SelectHTMLAttributes, type TextareaHTMLAttributes } from "react";
import { ChevronDown } from "lucide-react";
import { cn } from "./cn";

const field =
  "w-full min-w-0 rounded-md border border-input bg-background px-2.5 text-sm text-foreground shadow-sm transition-colors placeholder:text-muted-foreground focus-visible:border-ring focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/30 disabled:opacity-50";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input({ className, ...props }, ref) {
  return <input ref={ref} dir="auto" className={cn(field, "h-8", className)} {...props} />;
});

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaHTMLAttributes<HTMLTextAreaElement>>(function Textarea({ className, ...props }, ref) {
  return <textarea ref={ref} dir="auto" className={cn(field, "min-h-16 py-1.5", className)} {...props} />;
});

/** The platform's own list (keyboard, type-ahead and the form's change events as they are) in the app's look. */
export const NativeSelect = forwardRef<HTMLSelectElement, SelectHTMLAttributes<HTMLSelectElement> & { wrapperClassName?: string }>(function NativeSelect({ className, wrapperClassName, ...props }, ref) {
  return (
    <span className={cn("relative inline-flex min-w-0", wrapperClassName)}>
      <select ref={ref} className={cn(field, "h-8 cursor-pointer appearance-none truncate pr-7", className)} {...props} />
      <ChevronDown aria-hidden className="pointer-events-none absolute top-1/2 right-2 size-4 -translate-y-1/2 text-muted-foreground" />
    </span>
  );
});
