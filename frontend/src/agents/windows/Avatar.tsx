import { useEffect, useRef, useState } from "react";
import { motion, useReducedMotionConfig } from "motion/react";
import type { Clock } from "../subagents/scheduler";
import { avatarSeed, MoodDriver, type AvatarShape, type MoodFacts } from "./avatar";

const OUTLINES: Record<AvatarShape, string> = {
  cercle: "M20 4a16 16 0 1 1 0 32a16 16 0 1 1 0-32z",
  galet: "M6 18c0-9 7-14 15-14s13 6 13 15s-6 17-15 17S6 27 6 18z",
  squircle: "M20 4c13 0 16 3 16 16s-3 16-16 16S4 33 4 20S7 4 20 4z",
  capsule: "M12 8h16a12 12 0 0 1 0 24H12a12 12 0 0 1 0-24z",
  triangle: "M20 4l17 30H3z",
  hexagone: "M20 3l15 8.5v17L20 37L5 28.5v-17z",
  nuage: "M11 32a7 7 0 0 1-1-14a10 10 0 0 1 19-3a8 8 0 0 1 2 17z",
  goutte: "M20 3c6 9 13 15 13 22a13 13 0 0 1-26 0c0-7 7-13 13-22z",
};

// Eyes squint and the mouth bends with the mood; only the choice of mood is fixed, not its drawing.
const MOUTHS: Record<string, string> = {
  heureux: "M14 25q6 5 12 0",
  hilare: "M13 24q7 8 14 0z",
  fier: "M14 25q6 4 12 0",
  excite: "M14 24q6 7 12 0z",
  triste: "M14 28q6-5 12 0",
  colere: "M14 28q6-3 12 0",
  effraye: "M17 25a3 3 0 1 0 6 0a3 3 0 1 0-6 0",
  surpris: "M18 25a2 2 0 1 0 4 0a2 2 0 1 0-4 0",
  confus: "M14 26q3-2 6 0t6 0",
  mefiant: "M15 26h10",
  blase: "M15 26h10",
  somnolent: "M16 26q4 2 8 0",
};

const sleepy = new Set(["somnolent", "blase", "mefiant"]);

export function Avatar({ seed, mood = "neutre", size = 28, label }: { seed: string; mood?: string; size?: number; label?: string }) {
  const reduced = useReducedMotionConfig() ?? false;
  const { colour, shape } = avatarSeed(seed);
  const lively = !reduced && !sleepy.has(mood) && mood !== "neutre";
  return (
    <motion.svg
      role="img"
      aria-label={label ?? "Agent"}
      data-shape={shape}
      data-mood={mood}
      width={size}
      height={size}
      viewBox="0 0 40 40"
      animate={lively ? { y: [0, -1.5, 0] } : { y: 0 }}
      transition={lively ? { duration: 1.2, repeat: Infinity, ease: "easeInOut" } : { duration: 0 }}
    >
      <path d={OUTLINES[shape]} fill={colour} />
      <g fill="#fff">
        <ellipse cx="15" cy="18" rx="2" ry={sleepy.has(mood) ? 0.8 : 2} />
        <ellipse cx="25" cy="18" rx="2" ry={sleepy.has(mood) ? 0.8 : 2} />
      </g>
      <path d={MOUTHS[mood] ?? "M15 26h10"} stroke="#fff" strokeWidth="1.6" fill="none" strokeLinecap="round" />
    </motion.svg>
  );
}

/** The avatar's mood for a conversation's facts, changing on its own while the agent works. */
export function useMood(facts: MoodFacts, options: { clock?: Clock; random?: () => number; onMood?(mood: string): void } = {}): string {
  const [mood, setMood] = useState("neutre");
  const onMood = useRef(options.onMood);
  onMood.current = options.onMood;
  const driver = useRef<MoodDriver | null>(null);
  if (!driver.current) {
    driver.current = new MoodDriver({
      clock: options.clock,
      random: options.random,
      onMood: (m) => {
        setMood(m);
        onMood.current?.(m);
      },
    });
  }
  useEffect(() => {
    driver.current!.follow(facts);
  }, [facts.phase, facts.outcome, facts.toolErrors]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => driver.current!.dispose(), []);
  return mood;
}
