// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { handMade, type HandMade } from "./handMade";

const SRC = fileURLToPath(new URL("..", import.meta.url));

// Views that still hold hand-made pieces, each at most as many as listed: moving them onto `ui/` only ever
// lowers a figure, and a file not listed has none. A new hand-made button, dialog, menu or fixed style fails here.
const LEFT: Record<string, Partial<HandMade>> = {
  "agents/windows/AgentWindowView.tsx": { buttons: 1 },
  "agents/windows/Lists.tsx": { buttons: 2 },
  "agents/windows/MessageView.tsx": { buttons: 1 },
  "agents/windows/QuestionCard.tsx": { buttons: 1 },
  "agents/windows/RecordViews.tsx": { buttons: 1 },
  "agents/windows/pages.tsx": { buttons: 1, fixedStyles: 3 },
  "ai/KeyForm.tsx": { buttons: 1, fixedStyles: 5 },
  "ai/ModelPicker.tsx": { buttons: 2, roles: 1 },
  "drawing/DrawingCanvas.tsx": { buttons: 4, fixedStyles: 2 },
  "drawing/DrawingPanel.tsx": { buttons: 1 },
  "drawing/views.tsx": { buttons: 3 },
  "frame/Sidebar.tsx": { buttons: 2 },
  "library/FinderView.tsx": { fixedStyles: 2 },
  "library/LibraryView.tsx": { buttons: 4 },
  "memories/MemoriesSection.tsx": { buttons: 1 },
  "molecules/MoleculeFigure.tsx": { fixedStyles: 1 },
  "navigation/RecordRoutes.tsx": { buttons: 1, fixedStyles: 4 },
  "notes/Presentation.tsx": { roles: 1 },
  "notes/media.tsx": { fixedStyles: 2 },
  "patent/MappingView.tsx": { buttons: 2, roles: 2 },
  "patent/PatentPage.tsx": { buttons: 1 },
  "patent/figures.tsx": { buttons: 1, roles: 1 },
  "record-pages/StandardPage.tsx": { buttons: 1 },
  "record-pages/common.tsx": { buttons: 1 },
  "search/FilterRow.tsx": { buttons: 2 },
  "search/SearchScreen.tsx": { buttons: 1 },
  "session/SessionGate.tsx": { fixedStyles: 1 },
  "settings/DeleteCloudDatabases.tsx": { roles: 1 },
  "settings/FirstRunSetup.tsx": { buttons: 1, fixedStyles: 9 },
  "settings/PoliciesSection.tsx": { buttons: 1, fixedStyles: 6 },
  "settings/SettingsDialog.tsx": { buttons: 1 },
  "settings/account/AppsSection.tsx": { buttons: 15, fixedStyles: 5, roles: 11 },
  "settings/account/LinkedSections.tsx": { buttons: 4, fixedStyles: 7 },
  "settings/account/OrganizationSection.tsx": { buttons: 9, fixedStyles: 4, roles: 3 },
  "share/SharePanel.tsx": { buttons: 3, fixedStyles: 12, roles: 1 },
  "skills/SkillEditor.tsx": { buttons: 1, roles: 2 },
  "skills/SkillsSection.tsx": { buttons: 1 },
  "startup/RouteError.tsx": { buttons: 1, fixedStyles: 4 },
  "startup/StartupFailureScreen.tsx": { fixedStyles: 3 },
  "titlebar/TitleBar.tsx": { buttons: 6 },
  "workspace/AppPage.tsx": { buttons: 1, fixedStyles: 7 },
  "workspace/WorkspaceView.tsx": { buttons: 2 },
  "workspace/dashboard/ChartEditor.tsx": { buttons: 2, fixedStyles: 1 },
  "workspace/dashboard/DashboardPage.tsx": { buttons: 2 },
};

function views(): string[] {
  return (readdirSync(SRC, { recursive: true }) as string[])
    .filter((f) => f.endsWith(".tsx") && !f.includes(".test.") && !f.startsWith(`ui/`) && !f.startsWith(`test/`))
    .sort();
}

describe("the design system", () => {
  it("finds a hand-made button, dialog or menu role and a fixed inline style, and passes computed geometry", () => {
    expect(handMade(`<button type="button">x</button><div role="menu"><span role="menuitem" /></div>`)).toEqual({ buttons: 1, roles: 2, fixedStyles: 0 });
    expect(handMade(`<p style={{ padding: 24, fontWeight: "bold" }} /><div style={{ height: total }} /><i style={{ width: \`\${w}px\` }} />`)).toEqual({ buttons: 0, roles: 0, fixedStyles: 1 });
    expect(handMade(`<Button>x</Button><DialogContent role="alertdialog" />`)).toEqual({ buttons: 0, roles: 1, fixedStyles: 0 });
  });

  it("is what every view is built from, but for the pieces still listed", () => {
    const over: string[] = [];
    for (const file of views()) {
      const found = handMade(readFileSync(join(SRC, file), "utf8"));
      const allowed = LEFT[file] ?? {};
      for (const kind of ["buttons", "roles", "fixedStyles"] as const) {
        if (found[kind] > (allowed[kind] ?? 0)) over.push(`${file}: ${found[kind]} ${kind} (at most ${allowed[kind] ?? 0})`);
      }
    }
    expect(over).toEqual([]);
    // A listed file that no longer exists is taken off the list.
    const shown = views();
    expect(Object.keys(LEFT).filter((f) => !shown.includes(f))).toEqual([]);
  });
});
