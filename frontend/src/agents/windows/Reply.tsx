import Markdown, { type Components } from "react-markdown";
import { usePlatform } from "../../platform";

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
    <div data-reply>
      <Markdown components={components}>
        {text}
      </Markdown>
    </div>
  );
}
