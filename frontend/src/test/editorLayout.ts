// jsdom lays nothing out; the editor measures the selection to scroll it into
// view. Files that type into an editor give it empty measurements.
export function measureNothing(): void {
  const noRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Element.prototype.getClientRects ??= noRects;
  Range.prototype.getClientRects ??= noRects;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  document.elementFromPoint ??= () => null;
}
