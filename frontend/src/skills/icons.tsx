/** Our small icon set for skills: ids, search keywords and simple line drawings on a 24-unit grid. */
interface IconDef {
  keywords: readonly string[];
  path: string;
}

const ICONS: Record<string, IconDef> = {
  flag: { keywords: ["mark", "alert", "report"], path: "M5 21V4h11l-2 4 2 4H5" },
  tasks: { keywords: ["list", "check", "todo"], path: "M4 6h2M9 6h11M4 12h2M9 12h11M4 18h2M9 18h11" },
  "clipboard-check": { keywords: ["chart", "review", "done"], path: "M8 4h8v3H8zM6 5H5v16h14V5h-1M9 14l2 2 4-4" },
  "folder-search": { keywords: ["prior art", "find", "look"], path: "M3 6h6l2 2h10v11H3zM14 13a2 2 0 1 0 .01 0M16 15l2 2" },
  "abstract-intersection": { keywords: ["combine", "overlap", "venn"], path: "M9 12a5 5 0 1 0 .01 0M15 12a5 5 0 1 0 .01 0" },
  "award-certificate": { keywords: ["standard", "badge", "quality"], path: "M12 3a5 5 0 1 0 .01 0M9 12l-2 9 5-3 5 3-2-9" },
  "atomic-orbits": { keywords: ["science", "paper", "research"], path: "M12 12h.01M3 12c0-2 4-4 9-4s9 2 9 4-4 4-9 4-9-2-9-4M12 3c2 0 4 4 4 9s-2 9-4 9-4-4-4-9 2-9 4-9" },
  "greek-temple": { keywords: ["law", "court", "legal"], path: "M3 9l9-5 9 5zM5 10v8M10 10v8M14 10v8M19 10v8M3 20h18" },
  signal: { keywords: ["monitor", "watch", "alert"], path: "M4 20v-4M9 20v-8M14 20v-12M19 20V4" },
  shapes: { keywords: ["classify", "categories", "labels"], path: "M4 4h7v7H4zM17 7.5a3.5 3.5 0 1 0 .01 0M8 14l4 7H4z" },
  cube: { keywords: ["product", "box", "package"], path: "M12 3l8 4.5v9L12 21l-8-4.5v-9zM4 7.5l8 4.5 8-4.5M12 12v9" },
  "open-in-browser": { keywords: ["web", "website", "link"], path: "M3 5h18v14H3zM3 9h18M12 17v-5M9.5 14.5L12 12l2.5 2.5" },
  book: { keywords: ["read", "manual", "guide"], path: "M4 4h7a2 2 0 0 1 2 2v14a2 2 0 0 0-2-2H4zM20 4h-7v16" },
  lightbulb: { keywords: ["idea", "invention", "insight"], path: "M9 18h6M10 21h4M12 3a6 6 0 0 0-3 11v2h6v-2a6 6 0 0 0-3-11" },
};

export const ICON_IDS: readonly string[] = Object.keys(ICONS);

/** Icons whose id (a dash read as a blank) or keywords hold the trimmed, lower-cased query. */
export function searchIcons(query: string): string[] {
  const needle = query.trim().toLowerCase();
  return ICON_IDS.filter((id) => [id.replace(/-/g, " "), ...ICONS[id].keywords].some((k) => k.includes(needle)));
}

export function SkillIcon({ id, size = 16 }: { id?: string; size?: number }) {
  const def = (id && ICONS[id]) || ICONS.book;
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={def.path} />
    </svg>
  );
}
