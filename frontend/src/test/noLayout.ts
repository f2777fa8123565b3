// jsdom lays nothing out, but the editor measures the selection to scroll it
// into view (also from a frame after a test's last step). Importing this
// module gives the measuring calls empty answers.
const noRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Element.prototype.getClientRects ??= noRects;
Range.prototype.getClientRects ??= noRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
document.elementFromPoint ??= () => null;
