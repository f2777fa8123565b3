import { CdpClient } from "./cdp";
import type { BrowserCommands } from "./commands";
import { ENDED, IDLE_MS, NO_BROWSER, cannotConnect, cannotStart, errorText, log } from "./constants";
import { BrowserPage } from "./page";
import type { PageSnapshot } from "./snapshot";
import { ChannelTransport } from "./transport";

/** One open browser on this computer, owned by the agent that opened it. */
export class BrowserSession {
  lastSnapshot: PageSnapshot | null = null;
  previousFingerprints: Set<string> | null = null;
  screenshotCounter = 0;
  lastUsed = Date.now();
  ended = false;
  /** Downloads already filed or reported, by guid. */
  handled = new Set<string>();
  #queue: Promise<unknown> = Promise.resolve();
  #running = 0;
  #idle: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly id: string,
    readonly agent: string | undefined,
    readonly turn: string | undefined,
    readonly cdp: CdpClient,
    public page: BrowserPage,
    readonly sessions: BrowserSessions,
  ) {
    cdp.onClose((error) => {
      if (this.ended) return;
      log("browser closed", id, error.message);
      void this.sessions.close(id);
    });
  }

  /** Runs one call after the calls before it on this browser. */
  run<T>(work: () => Promise<T>): Promise<T> {
    const next = this.#queue.then(async () => {
      this.#running++;
      this.touch();
      try {
        return await work();
      } finally {
        this.#running--;
        this.touch();
      }
    });
    this.#queue = next.catch(() => {});
    return next;
  }

  /** Every use pushes the idle close further out; a running call keeps it from firing. */
  touch() {
    this.lastUsed = Date.now();
    if (this.#idle) clearTimeout(this.#idle);
    if (this.ended) return;
    this.#idle = setTimeout(() => {
      if (this.#running > 0) this.touch();
      else void this.sessions.close(this.id);
    }, this.sessions.idleMs);
  }

  /** The page went away under an action: attach to what the browser shows now. */
  async reattach() {
    if (this.ended) throw new Error(ENDED);
    this.page.dispose();
    const page = new BrowserPage(this.cdp, this.id, this.page.owner);
    page.downloads = this.page.downloads;
    await page.attach();
    await page.prepare();
    await page.startScreencast().catch(() => {});
    this.page = page;
    this.lastSnapshot = null;
  }

  stopIdle() {
    if (this.#idle) clearTimeout(this.#idle);
    this.#idle = null;
  }
}

/** The browsers this window opened, by id. */
export class BrowserSessions {
  #open = new Map<string, BrowserSession>();
  #closed = new Set<string>();

  constructor(
    readonly commands: BrowserCommands,
    readonly idleMs = IDLE_MS,
  ) {}

  get(id: string): BrowserSession | undefined {
    return this.#open.get(id);
  }

  /** Whether this window once had that browser and closed it. */
  wasClosed(id: string) {
    return this.#closed.has(id);
  }

  ids(): string[] {
    return [...this.#open.keys()];
  }

  /** The agent's most recently used open browser, when it has one. */
  latest(agent: string | undefined): BrowserSession | undefined {
    let found: BrowserSession | undefined;
    for (const s of this.#open.values()) if (s.agent === agent && !s.ended && (!found || s.lastUsed >= found.lastUsed)) found = s;
    return found;
  }

  /** Opens a browser for an agent: detect, launch, attach and prepare, then the live view. */
  async open(agent: string | undefined, turn: string | undefined): Promise<BrowserSession> {
    const found = await this.commands.detect().catch(() => ({ found: false }));
    if (!found.found) throw new Error(NO_BROWSER);
    const transport = new ChannelTransport();
    let launched;
    try {
      launched = await this.commands.launch((record) => transport.receive(record));
    } catch (error) {
      const reason = errorText(error);
      throw new Error(/no-browser/.test(reason) ? NO_BROWSER : cannotStart(reason));
    }
    const id = launched.id;
    transport.sender = (text) => this.commands.send(id, text);
    const cdp = new CdpClient(transport);
    const page = new BrowserPage(cdp, id, { agent, downloadPath: launched.downloadPath, checkUrl: (url) => this.commands.checkUrl(url) });
    try {
      await page.attach();
      await page.prepare();
    } catch (error) {
      page.dispose();
      await this.commands.close(id);
      throw new Error(cannotConnect(errorText(error)));
    }
    const session = new BrowserSession(id, agent, turn, cdp, page, this);
    this.#open.set(id, session);
    await page.startScreencast().catch((error: unknown) => log("live view did not start", errorText(error)));
    session.touch();
    return session;
  }

  /** Closes one browser: the live view stops, the page is let go, the back end ends the process. */
  async close(id: string) {
    const session = this.#open.get(id);
    if (!session) return;
    this.#open.delete(id);
    this.#closed.add(id);
    session.ended = true;
    session.stopIdle();
    await session.page.stopScreencast();
    session.page.dispose();
    await this.commands.close(id);
  }

  /** Closes the browsers of an agent, of one of its turns when given. */
  async closeAgent(agent: string, turn?: string) {
    const mine = [...this.#open.values()].filter((s) => s.agent === agent && (turn === undefined || s.turn === turn));
    await Promise.all(mine.map((s) => this.close(s.id)));
  }

  async closeAll() {
    await Promise.all(this.ids().map((id) => this.close(id)));
  }
}
