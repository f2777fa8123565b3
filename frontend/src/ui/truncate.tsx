import type { ElementType, HTMLAttributes } from "react";
import { cn } from "./cn";

/**
 * Text of any length and direction on one line: cut with an ellipsis, shown whole on hover. `dir="auto"`
 * lets right-to-left names read the right way round without turning the row around them.
 */
export function Truncate({ text, as: Component = "span", className, ...props }: { text: string; as?: ElementType } & Omit<HTMLAttributes<HTMLElement>, "children">) {
  return (
    <Component dir="auto" title={text} className={cn("block min-w-0 truncate", className)} {...props}>
      {text}
    </Component>
  );
}
