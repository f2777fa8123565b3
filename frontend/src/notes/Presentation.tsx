import { generateHTML, type Extensions, type JSONContent } from "@tiptap/core";
import { useMemo, useState } from "react";
import { usePlatform } from "../platform";
import { useWindowKeyDown } from "../windowKeys";

/**
 * A note cut into slides: a new slide starts at every first- or second-level heading and at
 * every divider (which itself is not shown). Empty slides drop out.
 */
export function slidesOf(doc: JSONContent): JSONContent[][] {
  const slides: JSONContent[][] = [[]];
  for (const block of doc.content ?? []) {
    const heading = block.type === "heading" && Number(block.attrs?.level ?? 1) <= 2;
    if (block.type === "horizontalRule" || heading) slides.push([]);
    if (block.type !== "horizontalRule") slides[slides.length - 1].push(block);
  }
  return slides.filter((s) => s.some((b) => (b.content?.length ?? 0) > 0 || (b.type !== "paragraph" && b.type !== "heading")));
}

const NEXT = new Set(["ArrowRight", "ArrowDown", "PageDown", " "]);
const PREVIOUS = new Set(["ArrowLeft", "ArrowUp", "PageUp"]);

export function Presentation({ title, doc, extensions, onExit }: { title: string; doc: JSONContent; extensions: Extensions; onExit(): void }) {
  const platform = usePlatform();
  const slides = useMemo(() => slidesOf(doc), [doc]);
  const [index, setIndex] = useState(0);
  const [fullscreen, setFullscreen] = useState(false);
  const last = Math.max(0, slides.length - 1);
  // The markup comes from the document through the editor's own schema, which escapes its text.
  const html = useMemo(() => (slides.length > 0 ? generateHTML({ type: "doc", content: slides[Math.min(index, last)] }, extensions) : ""), [slides, index, last, extensions]);

  const toggleFullscreen = async (on: boolean) => {
    try {
      await platform.fullscreen.setFullscreen(on);
      setFullscreen(on);
    } catch (error) {
      console.warn("[notes] fullscreen failed", error);
    }
  };
  const exit = () => {
    if (fullscreen) void toggleFullscreen(false);
    onExit();
  };

  useWindowKeyDown((event) => {
    if (NEXT.has(event.key)) setIndex((i) => Math.min(last, i + 1));
    else if (PREVIOUS.has(event.key)) setIndex((i) => Math.max(0, i - 1));
    else if (event.key === "Escape") exit();
    else return;
    event.preventDefault();
  });

  return (
    <div role="dialog" aria-label={`Presentation: ${title}`} style={{ position: "fixed", inset: 0, background: "#fff", zIndex: 50, display: "flex", flexDirection: "column" }}>
      <div className="slide" aria-label={`Slide ${Math.min(index, last) + 1} of ${slides.length}`} style={{ flex: 1, padding: 48, fontSize: 24, overflow: "auto" }} dangerouslySetInnerHTML={{ __html: html }} />
      <nav style={{ display: "flex", gap: 8, padding: 12 }}>
        <button type="button" disabled={index <= 0} onClick={() => setIndex((i) => Math.max(0, i - 1))}>
          Previous slide
        </button>
        <button type="button" disabled={index >= last} onClick={() => setIndex((i) => Math.min(last, i + 1))}>
          Next slide
        </button>
        <button type="button" onClick={() => void toggleFullscreen(!fullscreen)}>
          {fullscreen ? "Exit fullscreen" : "Enter fullscreen"}
        </button>
        <button type="button" onClick={exit}>
          Exit presentation
        </button>
      </nav>
    </div>
  );
}
