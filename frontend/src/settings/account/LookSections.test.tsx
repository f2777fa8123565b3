import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ThemeProvider } from "next-themes";
import { LOCAL_STORAGE } from "../keys";
import { renderInSettingsHost } from "../../test/settingsHost";
import { AppearanceSection, ModelsSection, setModelsProviderView } from "./LookSections";
import { useSuggestedFilters } from "./suggestedFilters";

const KEY = LOCAL_STORAGE.suggestedFilters;
beforeEach(() => localStorage.clear());
afterEach(() => setModelsProviderView(null));

function Reader() {
  return <span data-testid="reader">{useSuggestedFilters() ? "on" : "off"}</span>;
}

describe("the appearance section", () => {
  it("sets the theme and marks the current one", async () => {
    render(
      <ThemeProvider attribute="class" defaultTheme="dark" enableSystem>
        <AppearanceSection />
      </ThemeProvider>,
    );
    expect(screen.getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(screen.getByRole("button", { name: "Light" }).getAttribute("aria-pressed")).toBe("true");
    expect(document.documentElement.classList.contains("light")).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "System" }));
    expect(screen.getByRole("button", { name: "System" }).getAttribute("aria-pressed")).toBe("true");
  });
});

describe("the suggested filters switch", () => {
  it("stores off, removes the key when on, and readers follow", async () => {
    renderInSettingsHost(
      <>
        <ModelsSection />
        <Reader />
      </>,
    );
    const toggle = screen.getByRole("switch", { name: "Suggested filters" }) as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    await userEvent.click(toggle);
    expect(localStorage.getItem(KEY)).toBe("off");
    expect(screen.getByTestId("reader").textContent).toBe("off");
    await userEvent.click(toggle);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(screen.getByTestId("reader").textContent).toBe("on");
  });

  it("re-reads on storage events from elsewhere and when the page becomes visible", () => {
    render(<Reader />);
    localStorage.setItem(KEY, "off");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: KEY })));
    expect(screen.getByTestId("reader").textContent).toBe("off");
    localStorage.removeItem(KEY);
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(screen.getByTestId("reader").textContent).toBe("on");
  });

  it("shows the provider view that was set above the switch", () => {
    setModelsProviderView(() => <p>Providers here</p>);
    renderInSettingsHost(<ModelsSection />);
    expect(screen.getByText("Providers here")).toBeTruthy();
  });
});
