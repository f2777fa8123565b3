// The one layout every record page (patent, paper, standard, product) is built from: a header with the
// record's identifiers, title and actions, a list of facts, and sections under clear headings.
import type { HTMLAttributes, ReactNode } from "react";
import { FileQuestion, TriangleAlert } from "lucide-react";
import { cn, EmptyState, ErrorState, Loading } from "../ui";

/** The page itself: a readable column that scrolls in the main pane. */
export function RecordArticle({ className, ...props }: HTMLAttributes<HTMLElement>) {
  return <article className={cn("mx-auto flex w-full min-w-0 max-w-5xl flex-col gap-8 px-8 pt-6 pb-16", className)} {...props} />;
}

/** Identifiers above the title, the title (the page's h1, given whole), lines under it and the page's actions. */
export function RecordHeader({ identifiers, title, children, actions }: { identifiers?: ReactNode; title: ReactNode; children?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="flex min-w-0 flex-col gap-2 border-b border-border pb-5">
      {identifiers && <div className="flex min-w-0 flex-wrap items-center gap-2 text-sm text-muted-foreground">{identifiers}</div>}
      {title}
      {children}
      {actions && <div className="mt-2 flex flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}

/** The h1 of a record page. */
export function RecordTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return <h1 dir="auto" className={cn("m-0 text-2xl leading-tight font-semibold tracking-tight break-words", className)} {...props} />;
}

/** A monospaced identifier (a publication number, a DOI) as a quiet tag. */
export function Identifier({ children }: { children: ReactNode }) {
  return <span className="inline-flex max-w-full items-center truncate rounded-md border border-border bg-surface px-1.5 py-0.5 font-mono text-xs text-foreground">{children}</span>;
}

/** One part of the page under its heading; its label names the region. */
export function Section({ title, children, lang, actions, className }: { title: string; children: ReactNode; lang?: string; actions?: ReactNode; className?: string }) {
  return (
    <section aria-label={title} lang={lang} className={cn("min-w-0", className)}>
      <div className="mb-3 flex min-w-0 items-center gap-3">
        <h2 dir="auto" className="m-0 min-w-0 truncate text-lg font-semibold" title={title}>
          {title}
        </h2>
        {actions && <div className="ml-auto flex shrink-0 items-center gap-2">{actions}</div>}
      </div>
      {children}
    </section>
  );
}

/** Named values of a record, one a line, names in a column of their own. */
export function Facts({ label, facts }: { label: string; facts: readonly [string, string][] }) {
  return (
    <dl aria-label={label} className="m-0 grid grid-cols-[minmax(7rem,max-content)_minmax(0,1fr)] gap-x-8 gap-y-2 rounded-lg border border-border bg-surface px-4 py-3 text-sm">
      {facts.map(([name, value]) => (
        <div key={name} className="contents">
          <dt className="text-muted-foreground">{name}</dt>
          <dd dir="auto" className="m-0 min-w-0 break-words">
            {value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

/** The page while its record loads: after a moment, blocks in the shape of a header and text. */
export function RecordLoading() {
  return (
    <div aria-busy="true" className="mx-auto w-full max-w-5xl px-8 pt-6">
      <Loading>
        <div aria-hidden className="flex flex-col gap-3">
          <div className="skeleton h-4 w-32" />
          <div className="skeleton h-8 w-3/4" />
          <div className="skeleton h-4 w-1/2" />
          <div className="mt-6 flex flex-col gap-2">
            {[92, 86, 95, 70, 88, 60].map((w) => (
              <div key={w} className="skeleton h-4" style={{ width: `${w}%` }} />
            ))}
          </div>
        </div>
      </Loading>
    </div>
  );
}

/** A record that failed to load: the failure's text and, where it can be, another try. */
export function RecordFailed({ text, onRetry }: { text: string; onRetry?: () => void }) {
  return <ErrorState icon={<TriangleAlert />} title={text} onRetry={onRetry} />;
}

/** A record that is not there. */
export function RecordMissing({ text, description, action }: { text: string; description?: ReactNode; action?: ReactNode }) {
  return <EmptyState icon={<FileQuestion />} title={text} description={description} action={action} />;
}
