import { isPlainObject } from "../messages/text";
import { realClock, type Clock } from "../subagents/scheduler";

export const AVATAR_COLOURS = ["#2563eb", "#ea580c", "#059669", "#7c3aed", "#e11d48", "#0891b2", "#d97706", "#c026d3", "#65a30d", "#4f46e5"] as const;
export const AVATAR_SHAPES = ["cercle", "galet", "squircle", "capsule", "triangle", "hexagone", "nuage", "goutte"] as const;
export type AvatarShape = (typeof AVATAR_SHAPES)[number];

/** The same conversation always looks the same, on every computer: a string hash of its seed picks both. */
export function avatarSeed(text: string): { h: number; colour: string; shape: AvatarShape } {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = text.charCodeAt(i) + (((h | 0) << 5) - h);
  h = Math.abs(h);
  return { h, colour: AVATAR_COLOURS[h % 10], shape: AVATAR_SHAPES[Math.floor(h / 10) % 8] };
}

export const MOODS = {
  working: ["attentif", "curieux", "surpris", "heureux", "mefiant", "hilare"],
  hurt: ["effraye", "confus", "colere"],
  after: ["neutre", "blase", "somnolent"],
} as const;

export const MOOD_TIMES = { workingEvery: 3_000, workingJitter: 2_500, hurt: 2_500, sad: 3_000, proud: 1_500, excited: 1_500 } as const;

export type Phase = "working" | "waiting" | "resting" | "idle";
export type Outcome = "stopped" | "failed" | "done";

export interface MoodFacts {
  phase: Phase;
  outcome?: Outcome;
  /** Tool errors in the last reply; a rise while working startles the avatar. */
  toolErrors: number;
}

/** Tool parts of a reply that ended in an error, or whose result says it failed. */
export function toolErrors(parts: readonly unknown[]): number {
  let n = 0;
  for (const p of parts) {
    if (!isPlainObject(p) || typeof p.type !== "string") continue;
    if (!p.type.startsWith("tool-") && p.type !== "dynamic-tool") continue;
    const out = p.output;
    if (p.state === "output-error" || (isPlainObject(out) && ((typeof out.error === "string" && out.error !== "") || out.ok === false))) n += 1;
  }
  return n;
}

/** Turns a conversation's phase into the avatar's mood over time. */
export class MoodDriver {
  readonly #clock: Clock;
  readonly #random: () => number;
  readonly #onMood: (mood: string) => void;
  #mood = "neutre";
  #situation = "";
  #errors = 0;
  #timer: unknown;

  constructor(options: { onMood(mood: string): void; clock?: Clock; random?: () => number }) {
    this.#clock = options.clock ?? realClock;
    this.#random = options.random ?? Math.random;
    this.#onMood = options.onMood;
  }

  get mood(): string {
    return this.#mood;
  }

  follow(facts: MoodFacts): void {
    const situation = facts.outcome && facts.phase === "idle" ? facts.outcome : facts.phase;
    const hurt = situation === "working" && facts.toolErrors > this.#errors;
    this.#errors = facts.toolErrors;
    if (situation === this.#situation && !hurt) return;
    this.#situation = situation;
    this.#cancel();
    if (hurt) {
      this.#set(this.#pick(MOODS.hurt));
      this.#later(MOOD_TIMES.hurt, () => this.#working());
      return;
    }
    switch (situation) {
      case "working":
        return this.#working();
      case "waiting":
        return this.#set("attentif");
      case "resting":
        return this.#set("somnolent");
      case "stopped":
        return this.#set("blase");
      case "failed":
        this.#set("triste");
        return this.#later(MOOD_TIMES.sad, () => this.#set(this.#pick(MOODS.after)));
      case "done":
        this.#set("fier");
        return this.#later(MOOD_TIMES.proud, () => {
          this.#set("excite");
          this.#later(MOOD_TIMES.excited, () => this.#set(this.#pick(MOODS.after)));
        });
      default:
        return this.#set("neutre");
    }
  }

  dispose(): void {
    this.#cancel();
  }

  #working(): void {
    this.#set(this.#pick(MOODS.working.filter((m) => m !== this.#mood)));
    this.#later(MOOD_TIMES.workingEvery + this.#random() * MOOD_TIMES.workingJitter, () => this.#working());
  }

  #pick(list: readonly string[]): string {
    return list[Math.min(list.length - 1, Math.floor(this.#random() * list.length))];
  }

  #set(mood: string): void {
    if (mood === this.#mood) return;
    this.#mood = mood;
    this.#onMood(mood);
  }

  #later(ms: number, fn: () => void): void {
    this.#timer = this.#clock.setTimeout(() => {
      this.#timer = undefined;
      fn();
    }, ms);
  }

  #cancel(): void {
    if (this.#timer !== undefined) this.#clock.clearTimeout(this.#timer);
    this.#timer = undefined;
  }
}
