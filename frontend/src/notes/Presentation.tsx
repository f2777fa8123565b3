import { generateHTML, type Extensions, type JSONContent } from "@tiptap/core";
import { useMemo, useState } from "react";
import { ChevronLeft, ChevronRight, Maximize, Minimize, X } from "lucide-react";
import { usePlatform } from "../platform";
import { Button, IconButton } from "../ui";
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
    <div role="dialog" aria-label={`Presentation: ${title}`} className="animate-fade-in fixed inset-0 z-[90] flex flex-col bg-background text-foreground">
      <div className="flex min-h-0 flex-1 overflow-auto">
        <div
          className="slide prose-doc m-auto w-full max-w-5xl px-16 py-12 text-2xl [&_h1]:text-5xl [&_h2]:text-4xl"
          aria-label={`Slide ${Math.min(index, last) + 1} of ${slides.length}`}
          dangerouslySetInnerHTML={{ __html: html }}
        />
      </div>
      <nav aria-label="Slides" className="flex items-center gap-2 border-t border-border bg-surface px-4 py-2">
        <IconButton label="Previous slide" icon={<ChevronLeft />} disabled={index <= 0} onClick={() => setIndex((i) => Math.max(0, i - 1))} />
        <span className="min-w-16 text-center text-sm text-muted-foreground tabular-nums">
          {slides.length === 0 ? 0 : Math.min(index, last) + 1} / {slides.length}
        </span>
        <IconButton label="Next slide" icon={<ChevronRight />} disabled={index >= last} onClick={() => setIndex((i) => Math.min(last, i + 1))} />
        <div className="ml-auto flex items-center gap-2">
          <IconButton label={fullscreen ? "Exit fullscreen" : "Enter fullscreen"} icon={fullscreen ? <Minimize /> : <Maximize />} onClick={() => void toggleFullscreen(!fullscreen)} />
          <Button size="sm" onClick={exit}>
            <X aria-hidden />
            Exit presentation
          </Button>
        </div>
      </nav>
    </div>
  );
}
