// A file's reading where the user looks at the file: its state as a badge, and beside it why it failed or what
// of it could not be read.
import { CircleAlert, CircleCheck, Clock, LoaderCircle, TriangleAlert } from "lucide-react";
import { Badge, cn } from "../ui";
import { readingLook, type FileReading, type ReadingTone } from "./reading";

const ICONS = {
  waiting: Clock,
  reading: LoaderCircle,
  unread: Clock,
  missing: CircleAlert,
  read: CircleCheck,
  failed: TriangleAlert,
} as const;

const DETAIL: Record<ReadingTone, string> = {
  neutral: "text-muted-foreground",
  success: "text-muted-foreground",
  warning: "text-warning",
  destructive: "text-destructive",
};

export function ReadingState({ reading, className }: { reading: FileReading; className?: string }) {
  const { label, tone, detail } = readingLook(reading);
  const Icon = reading.state === "read" && tone === "warning" ? TriangleAlert : ICONS[reading.state];
  return (
    <span role="status" className={cn("inline-flex min-w-0 flex-wrap items-center gap-x-2 gap-y-1", className)}>
      <Badge variant={tone}>
        <Icon aria-hidden className={cn("size-3", reading.state === "reading" && "animate-spin")} />
        {label}
      </Badge>
      {detail !== undefined && (
        <>
          {" "}
          <span className={cn("min-w-0 text-sm [overflow-wrap:anywhere]", DETAIL[tone])} dir="auto">
            {detail}
          </span>
        </>
      )}
    </span>
  );
}
