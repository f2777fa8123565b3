import Markdown, { type Components } from "react-markdown";
import { usePlatform } from "../../platform";

// The base layer resets every margin and list marker; a reply reads as prose again, compact enough for a side window.
const REPLY = [
  "min-w-0 text-base break-words text-foreground",
  "[&>*:first-child]:mt-0 [&>*:last-child]:mb-0 [&_p]:my-2 [&_p]:leading-relaxed",
  "[&_ul]:my-2 [&_ul]:list-disc [&_ul]:pl-5 [&_ol]:my-2 [&_ol]:list-decimal [&_ol]:pl-5 [&_li]:my-0.5",
  "[&_h1]:mt-3 [&_h1]:mb-1.5 [&_h1]:text-lg [&_h2]:mt-3 [&_h2]:mb-1.5 [&_h2]:text-base [&_h3]:mt-2 [&_h3]:mb-1 [&_h4]:mt-2 [&_h4]:mb-1",
  "[&_code]:rounded-sm [&_code]:bg-muted [&_code]:px-1 [&_code]:py-px [&_code]:font-mono [&_code]:text-[0.85em]",
  "[&_pre]:my-2 [&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-muted [&_pre]:p-2 [&_pre]:text-xs [&_pre_code]:bg-transparent [&_pre_code]:p-0",
  "[&_blockquote]:my-2 [&_blockquote]:border-l-2 [&_blockquote]:border-border-strong [&_blockquote]:pl-3 [&_blockquote]:text-muted-foreground",
  "[&_table]:my-2 [&_table]:block [&_table]:overflow-x-auto [&_table]:text-sm [&_td]:border [&_td]:border-border [&_td]:px-2 [&_td]:py-1 [&_th]:border [&_th]:border-border [&_th]:px-2 [&_th]:py-1 [&_th]:text-left",
  "[&_hr]:my-3 [&_hr]:border-border [&_a]:text-link [&_a]:underline-offset-2 hover:[&_a]:underline",
].join(" ");

/**
 * An agent's text as markdown. Raw HTML in a reply stays text (no HTML plugin), and links leave the window
 * for the system browser instead of navigating the application away.
 */
export function Reply({ text }: { text: string }) {
  const platform = usePlatform();
  const components: Components = {
    a: ({ href, children }) => (
      <a
        href={href}
        onClick={(e) => {
          e.preventDefault();
          if (href && /^(https?:|mailto:)/i.test(href)) void platform.openExternal(href).catch((error) => console.warn("[agent] could not open a link", error));
        }}
      >
        {children}
      </a>
    ),
  };
  return (
    <div data-reply dir="auto" className={REPLY}>
      <Markdown components={components}>
        {text}
      </Markdown>
    </div>
  );
}
