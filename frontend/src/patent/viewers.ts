// The outside patent viewers the patent page links to. Only a canonical publication number
// enters these addresses, so a number can never add path or query parts.
const CANONICAL = /^[A-Z0-9]+$/;

export interface OutsideViewer {
  label: string;
  url: string;
}

export function outsideViewers(number: string): OutsideViewer[] {
  if (!CANONICAL.test(number)) return [];
  return [
    { label: "Espacenet", url: `https://worldwide.espacenet.com/patent/search?q=pn%3D${number}` },
    { label: "Google Patents", url: `https://patents.google.com/patent/${number}` },
  ];
}
