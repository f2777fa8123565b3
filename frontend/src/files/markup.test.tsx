import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { inlineMarkup } from "./markup";

const shown = (markdown: string) => render(<Markdown remarkPlugins={[remarkGfm, inlineMarkup]}>{markdown}</Markdown>).container;

describe("the converters' inline markup", () => {
  it.each([
    ["### 1. <u>Ouverture de la séance</u>", "h3 > u", "Ouverture de la séance"],
    ["Water is H<sub>2</sub>O and x<sup>2</sup> grows.", "p > sub", "2"],
    ["<s>withdrawn</s> **now <u>granted</u>**", "p > strong > u", "granted"],
    ["| a | b |\n| - | - |\n| <u>x</u> | y |", "td > u", "x"],
    ["<u>outer <u>inner</u> rest</u>", "p > u > u", "inner"],
  ])("%j shows its marked run as an element", (markdown, selector, text) => {
    const element = shown(markdown).querySelector(selector);
    expect(element?.textContent).toBe(text);
    expect(shown(markdown).textContent).not.toMatch(/<\/?(u|s|sup|sub)>/);
  });

  it.each([
    ["an <u>unclosed tag", "an <u>unclosed tag"],
    ["a </u> closing one alone", "a </u> closing one alone"],
    ['other <span style="color:red">tags</span> stay text', 'other <span style="color:red">tags</span> stay text'],
    ["<script>alert(1)</script>", "<script>alert(1)</script>"],
  ])("%j keeps what is not a balanced pair as text", (markdown, text) => {
    const container = shown(markdown);
    expect(container.textContent?.trim()).toBe(text);
    expect(container.querySelector("u, span, script")).toBeNull();
  });
});
