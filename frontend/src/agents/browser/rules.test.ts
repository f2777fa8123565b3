// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { parseHeal } from "./actions";
import { addressFault, allowLoopbackForTests, isPrivateRemote, isPrivateUrl, letBrowserReach } from "./addresses";
import { parseKey } from "./page";
import { formatSnapshot, type PageSnapshot, type SnapNode } from "./snapshot";

afterEach(() => {
  allowLoopbackForTests(false);
  letBrowserReach([]);
});

describe("agent-chosen addresses", () => {
  const OPEN = "only http(s) URLs can be opened";
  it.each([
    ["https://example.com/a", undefined],
    ["http://93.184.216.34/", undefined],
    ["HTTPS://Example.com", undefined],
    ["file:///etc/hosts", OPEN],
    ["javascript:alert(1)", OPEN],
    ["not a url", OPEN],
    ["http://localhost:8080/", "only public http(s) addresses can be opened"],
    ["http://app.localhost/", "only public http(s) addresses can be opened"],
    ["http://127.0.0.1/", "only public http(s) addresses can be opened"],
    ["http://10.0.0.8/", "only public http(s) addresses can be opened"],
    ["http://172.20.1.1/", "only public http(s) addresses can be opened"],
    ["http://172.32.1.1/", undefined],
    ["http://192.168.1.1/", "only public http(s) addresses can be opened"],
    ["http://169.254.169.254/latest/meta-data", "only public http(s) addresses can be opened"],
    ["http://0.0.0.0/", "only public http(s) addresses can be opened"],
    ["http://[::1]/", "only public http(s) addresses can be opened"],
    ["http://[fe80::1]/", "only public http(s) addresses can be opened"],
    ["http://[fd00::5]/", "only public http(s) addresses can be opened"],
    ["http://[::ffff:10.0.0.1]/", "only public http(s) addresses can be opened"],
    ["http://[::ffff:7f00:1]/", "only public http(s) addresses can be opened"],
    ["http://[2606:4700::1111]/", undefined],
    ["http://0x7f000001/", "only public http(s) addresses can be opened"],
    ["http://2130706433/", "only public http(s) addresses can be opened"],
  ])("%s", (url, fault) => {
    expect(addressFault(url, OPEN)).toBe(fault);
  });

  it("lets the tests' own loopback server through only while they switch it on, and checks remote addresses alike", () => {
    expect(isPrivateRemote("127.0.0.1")).toBe(true);
    expect(isPrivateRemote("::1")).toBe(true);
    expect(isPrivateRemote("10.1.1.1")).toBe(true);
    expect(isPrivateRemote("8.8.8.8")).toBe(false);
    allowLoopbackForTests(true);
    expect(addressFault("http://127.0.0.1:4000/form", OPEN)).toBeUndefined();
    expect(isPrivateRemote("127.0.0.1")).toBe(false);
    expect(addressFault("http://10.0.0.8/", OPEN)).toBe("only public http(s) addresses can be opened");
  });

  // The development program's own pages pass at their address and port only, as its back end lets them through.
  it.each([
    ["http://127.0.0.1:41234/catalogue", false],
    ["https://127.0.0.1:41234/", false],
    ["http://[::1]:8080/a", false],
    ["http://127.0.0.1:41235/", true],
    ["http://127.0.0.1/", true],
    ["http://localhost:41234/", true],
    ["http://127.0.0.2:41234/", true],
    ["http://10.0.0.8:80/", false],
    ["http://10.0.0.8:81/", true],
  ])("with the development pages let through, %s is private: %s", (url, refused) => {
    letBrowserReach(["127.0.0.1:41234", "[::1]:8080", "10.0.0.8:80"]);
    expect(isPrivateUrl(new URL(url))).toBe(refused);
    expect(addressFault(url, OPEN)).toBe(refused ? "only public http(s) addresses can be opened" : undefined);
  });

  it("checks a response's remote address with its port against the development pages", () => {
    letBrowserReach(["127.0.0.1:41234", "[::1]:8080"]);
    expect(isPrivateRemote("127.0.0.1", 41234)).toBe(false);
    expect(isPrivateRemote("::1", 8080)).toBe(false);
    expect(isPrivateRemote("127.0.0.1", 41235)).toBe(true);
    expect(isPrivateRemote("127.0.0.1")).toBe(true);
    letBrowserReach([]);
    expect(isPrivateRemote("127.0.0.1", 41234)).toBe(true);
  });
});

describe("keys", () => {
  it.each([
    ["Enter", { modifiers: 0, key: "Enter", keyCode: 13, text: "\r" }],
    ["Control+Shift+Tab", { modifiers: 10, key: "Tab", keyCode: 9 }],
    ["Meta+a", { modifiers: 4, key: "a", code: "KeyA", keyCode: 65 }],
    ["Shift+a", { modifiers: 8, key: "a", text: "a" }],
    ["PageDown", { key: "PageDown", keyCode: 34 }],
    ["Space", { key: " ", code: "Space", keyCode: 32 }],
    ["Hyper+a", "unknown modifier Hyper"],
    ["Control+", "unknown key Control+"],
    ["F13", "unknown key F13"],
  ])("%s", (spec, expected) => {
    const key = parseKey(spec);
    if (typeof expected === "string") expect(key).toBe(expected);
    else expect(key).toMatchObject(expected);
  });
});

describe("the model's self-heal answer", () => {
  it.each([
    ['{"index": 4, "reason": "same label"}', 4],
    ['Sure: {"index": 2, "reason": "x"}', 2],
    ['{"index": -1, "reason": "none"}', -1],
    ['{"index": 9}', -1],
    ['{"index": 1.5}', -1],
    ["no idea", -1],
  ])("%s", (answer, index) => expect(parseHeal(answer, 5)).toBe(index));
});

describe("the snapshot text", () => {
  const el = (index: number, tag: string, text: string, more: Partial<SnapNode> = {}): SnapNode => ({ kind: "el", tag, attrs: [], children: [], index, text, fp: `${tag}|${text}`, ...more });
  const base = (over: Partial<PageSnapshot> = {}): PageSnapshot => ({
    url: "https://example.com/",
    title: "Example",
    viewport: { width: 1440, height: 900 },
    count: 2,
    tree: [],
    fingerprints: [],
    modal: null,
    blocked: null,
    truncated: false,
    ...over,
  });

  it("writes the header, the tree with two blanks a level, and marks new elements", () => {
    const tree: SnapNode[] = [
      {
        kind: "text",
        tag: "nav",
        attrs: [],
        text: "Menu",
        children: [el(0, "a", "Home", { name: "Go home", attrs: [["href", "/"]] }), { kind: "shadow", tag: "", attrs: [], children: [el(1, "button", "Open", { frame: true })] }],
      },
      { kind: "img", tag: "img", attrs: [["alt", 'Fig "1"']], children: [] },
    ];
    expect(formatSnapshot(base({ tree }), { pending: 0, changing: false }, new Set(["a|Home"]))).toBe(
      [
        "URL: https://example.com/",
        "Title: Example",
        "Viewport: 1440x900",
        "Interactive elements: 2",
        "",
        "<nav>Menu",
        '  [0]<a label="Go home" href="/">Home',
        "  |SHADOW(open)|",
        "    *[1]<button>Open (iframe)",
        '<img alt="Fig \\"1\\"">',
      ].join("\n"),
    );
  });

  it.each([
    [{ modal: { kind: "Modal", name: "Sign up", first: 3, last: 5, hidden: 0 } }, {}, 'Modal: "Sign up" is open; only [3] to [5] can be clicked until it is closed'],
    [{ modal: { kind: "Overlay", name: "Promo", first: -1, last: -1, hidden: 4 } }, {}, 'Overlay: "Promo" is open and offers no control; press Escape or navigate elsewhere; 4 controls behind it are not listed, and read still returns the page\'s text'],
    [{ blocked: { n: 3, by: "div#cover" }, count: 7 }, {}, "Blocked: 3 of 7 by div#cover"],
    [{ truncated: true }, {}, "Truncated: the page has more elements than listed"],
    [{}, { pending: 2 }, "Loading: 2 requests still pending; re-read if the page looks incomplete"],
    [{}, { changing: true }, "Changing: the page kept changing for 3 s after it loaded"],
  ] as [Partial<PageSnapshot>, Partial<{ pending: number; changing: boolean }>, string][])("names the page's state: %j %j", (over, state, line) => {
    const text = formatSnapshot(base(over), { pending: 0, changing: false, ...state }, null);
    expect(text.split("\n")).toContain(line);
  });

  it("says when the page is empty and stops at 600 lines", () => {
    expect(formatSnapshot(base({ tree: [], title: "" }), { pending: 0, changing: false }, null)).toBe("URL: https://example.com/\nViewport: 1440x900\nInteractive elements: 2\n\n[empty page]");
    const many = Array.from({ length: 700 }, (_, i) => el(i, "a", `link ${i}`));
    const lines = formatSnapshot(base({ tree: many }), { pending: 0, changing: false }, null).split("\n");
    expect(lines.at(-1)).toBe("[truncated at 600 lines]");
    expect(lines.at(-2)).toBe("[599]<a>link 599");
  });
});
