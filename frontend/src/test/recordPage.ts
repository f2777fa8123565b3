import { vi } from "vitest";
import { usePageContextStore } from "../agents/pageContext";
import { useCitationTargetStore } from "../record-pages/common";

/**
 * A record page's test start: a clipboard that records what is copied, warnings
 * kept out of the output, and no page context or citation pick left from
 * another test. Answers the clipboard's `writeText`.
 */
export function freshRecordPage() {
  const writeText = vi.fn(async (_text: string) => {});
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  usePageContextStore.setState({ context: null });
  useCitationTargetStore.setState({ target: null });
  return writeText;
}
