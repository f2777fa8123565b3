// The reference signs a patent description names ("the housing 12", "arm
// 14a'") and the paragraphs that name them, so that a numeral read in a
// drawing can be explained. Numbers that are quantities, dates, figure or
// claim numbers, or measurements are not signs; the word lists below say
// which words around a number make it one of those.

/** One sign and where the description names it. */
export interface ReferenceSign {
  sign: string;
  /** The word before its first mention ("housing"), when there is one. */
  name: string | null;
  /** The ids of the paragraphs that name it, in order, each once. */
  paragraphs: string[];
}

/** A section line such as "line A-A" or "Schnitt II-II". */
export interface SectionLine {
  from: string;
  to: string;
  paragraphs: string[];
}

export interface DescriptionSigns {
  signs: Map<string, ReferenceSign>;
  sections: SectionLine[];
}

export interface TextParagraph {
  id: string;
  text: string;
}

// Figure, claim and table words, articles, prepositions, conjunctions and
// months in English, German and French. A number after one of these counts
// something or names a figure, a claim or a date.
const STOP_WORDS = `
fig figs figure figures drawing drawings sheet sheets view views claim claims table tables page pages
paragraph paragraphs example examples embodiment embodiments step steps item items section sections
chapter equation equations formula formulas formulae col column columns line lines row rows no nr num number
numbers ref reference references part parts group groups type types version versions series class claimed
the a an of to in on at by for from with without into onto over under between among about above below
and or nor but than then as per via each every all any some both either neither no not only least most
about approx approximately around nearly over up down out off within beyond this that these those such
is are was were be been being has have had having can may might must shall should will would do does did
first second third one two three four five six seven eight nine ten
january february march april may june july august september october november december
jan feb mar apr jun jul aug sep sept oct nov dec year years day days month months week weeks
der die das den dem des ein eine einer eines einem einen und oder aber als im in am an auf aus bei bis durch
für gegen mit nach ohne seit über um unter von vor zu zur zum zwischen je pro etwa ca ungefähr mindestens
höchstens wenigstens ist sind war waren wird werden wurde wurden hat haben kann können soll sollen
abbildung abbildungen figur figuren zeichnung zeichnungen anspruch ansprüche ansprüchen tabelle tabellen seite
seiten absatz beispiel beispiele ausführungsform ausführungsformen schritt schritte teil nummer
januar februar märz juni juli oktober dezember jahr jahre jahren tag tage tagen monat monate woche wochen
le la les un une des du de au aux et ou mais que qui dans sur sous par pour avec sans entre vers chez
environ moins plus au-dessus chaque tout tous toute toutes est sont était étaient être été a ont avait
peut peuvent doit doivent selon fois
revendication revendications tableau tableaux dessin dessins exemple exemples mode étape étapes partie numéro
janvier février mars avril mai juin juillet août septembre octobre novembre décembre an ans année années
jour jours mois semaine semaines
`;

// Units and measures: a number before one of these is a measurement.
const UNIT_WORDS = `
mm cm dm m km µm um nm pm mil mils inch inches ft foot feet yd yard yards mi mile miles
mg g kg t ton tons tonne tonnes lb lbs pound pounds oz ounce ounces gram grams kilogram kilograms
ml l cl dl liter liters litre litres gal gallon gallons cc
s sec secs second seconds ms µs us ns min mins minute minutes h hr hrs hour hours
hz khz mhz ghz thz rpm rps bpm
v mv kv µv ma µa ka w mw kw gw mwh kwh wh j kj mj cal kcal ev kev mev
ohm ohms kohm mohm ω kω mω µf uf nf pf mh µh mt gs
pa kpa mpa gpa hpa bar mbar psi atm torr mmhg
n kn mn nm dyn
°c °f deg degree degrees ° rad mrad sr
db dbm dbi lm lx cd
mol mmol µmol mm% ppm ppb ppt wt% vol% percent per cent pct %
dpi ppi lpi bit bits byte bytes kb mb gb tb kbit mbit gbit bps kbps mbps gbps
times fold layers cycles revolutions
stunde stunden minuten sekunde sekunden tag tage grad prozent meter metern millimeter zentimeter kilometer
gramm kilogramm liter milliliter volt ampere watt sekunden mal
heure heures seconde secondes minute minutes degré degrés pour-cent mètre mètres millimètre millimètres
centimètre centimètres kilomètre kilomètres gramme grammes kilogramme kilogrammes litre litres fois
`;

const SECTION_WORDS = new Set(["line", "lines", "arrow", "arrows", "section", "sections", "plane", "planes", "cut", "cuts", "linie", "linien", "schnitt", "schnitte", "schnittlinie", "ebene", "pfeil", "ligne", "lignes", "coupe", "coupes", "plan", "flèche"]);

const wordSet = (text: string) => new Set(text.split(/\s+/).filter(Boolean));
export const STOP_LIST: ReadonlySet<string> = wordSet(STOP_WORDS);
export const UNIT_LIST: ReadonlySet<string> = wordSet(UNIT_WORDS);

// One pattern per token class, tried in this order at each position.
const PRIMES = "'’′″‴";
const SIGN = new RegExp(
  `^(?:[A-Z]{1,3}\\d{1,4}[a-z]?[${PRIMES}]{0,3}` + `|\\d{1,4}(?:[a-z]{1,2})?(?:\\.\\d{1,2})?[${PRIMES}]{0,3}(?:[-–]\\d{1,4}[a-z]?)?)(?![\\p{L}\\d])`,
  "u",
);
const SECTION = new RegExp(`^([A-Z]{1,3}|[IVX]{1,4}|\\d{1,3})([${PRIMES}]{0,2})\\s?[-–]\\s?([A-Z]{1,3}|[IVX]{1,4}|\\d{1,3})([${PRIMES}]{0,2})(?![\\p{L}\\d])`, "u");
const WORD = /^[\p{L}][\p{L}\p{M}°%µ-]*/u;
const SPACE = /^\s+/u;

type Token = { kind: "sign" | "word" | "punct"; text: string };

function tokens(text: string): Token[] {
  const out: Token[] = [];
  let rest = text;
  while (rest.length > 0) {
    const space = SPACE.exec(rest);
    if (space) {
      rest = rest.slice(space[0].length);
      continue;
    }
    const sign = SIGN.exec(rest);
    const word = sign ? null : WORD.exec(rest);
    const match = sign ?? word;
    const length = match ? match[0].length : [...rest][0].length;
    out.push({ kind: sign ? "sign" : word ? "word" : "punct", text: rest.slice(0, length) });
    rest = rest.slice(length);
  }
  return out;
}

/** A sign as labels are compared: primes written as "'". */
export function normaliseSign(sign: string): string {
  return sign.replace(/[’′]/g, "'").replace(/″/g, "''").replace(/‴/g, "'''").replace(/–/g, "-");
}

const lower = (text: string) => text.toLowerCase();

// Whether a sign-like token names a part: the word it follows is a noun (not
// a stop word, not a section word), or it continues a list of signs
// ("12, 14 and 16"); and no unit follows it.
function signsOf(list: Token[]): { sign: string; name: string | null }[] {
  const found: { sign: string; name: string | null }[] = [];
  let lastWasSign = false;
  for (let i = 0; i < list.length; i++) {
    const token = list[i];
    if (token.kind !== "sign") {
      if (token.kind === "word" && !["and", "or", "und", "oder", "et", "ou"].includes(lower(token.text))) lastWasSign = false;
      if (token.kind === "punct" && ![",", ";", "(", ")", "/"].includes(token.text)) lastWasSign = false;
      continue;
    }
    const next = list[i + 1];
    const unit = next && next.kind !== "sign" && UNIT_LIST.has(lower(next.text));
    let back = i - 1;
    while (back >= 0 && list[back].kind === "punct" && list[back].text === "(") back--;
    const before = back >= 0 ? list[back] : null;
    const noun = before !== null && before.kind === "word" && !STOP_LIST.has(lower(before.text)) && !SECTION_WORDS.has(lower(before.text)) && !UNIT_LIST.has(lower(before.text));
    const counts: boolean = !unit && (noun || lastWasSign);
    if (counts) found.push({ sign: normaliseSign(token.text), name: noun ? before!.text : null });
    lastWasSign = counts;
  }
  return found;
}

function sectionsOf(text: string): { from: string; to: string }[] {
  const out: { from: string; to: string }[] = [];
  const words = /[\p{L}]+/gu;
  for (let m = words.exec(text); m; m = words.exec(text)) {
    if (!SECTION_WORDS.has(lower(m[0]))) continue;
    const after = text.slice(m.index + m[0].length);
    const gap = /^\s+/u.exec(after);
    if (!gap) continue;
    const section = SECTION.exec(after.slice(gap[0].length));
    if (section) out.push({ from: normaliseSign(section[1] + section[2]), to: normaliseSign(section[3] + section[4]) });
  }
  return out;
}

/** The reference signs and section lines of a description's paragraphs. */
export function descriptionSigns(paragraphs: readonly TextParagraph[]): DescriptionSigns {
  const signs = new Map<string, ReferenceSign>();
  const sections = new Map<string, SectionLine>();
  for (const paragraph of paragraphs) {
    const text = typeof paragraph.text === "string" ? paragraph.text : "";
    const sectionSigns = new Set<string>();
    for (const s of sectionsOf(text)) {
      const key = `${s.from}\u0000${s.to}`;
      const line = sections.get(key) ?? { ...s, paragraphs: [] };
      if (!line.paragraphs.includes(paragraph.id)) line.paragraphs.push(paragraph.id);
      sections.set(key, line);
      sectionSigns.add(s.from).add(s.to);
    }
    for (const { sign, name } of signsOf(tokens(text))) {
      const known = signs.get(sign);
      if (known) {
        if (!known.paragraphs.includes(paragraph.id)) known.paragraphs.push(paragraph.id);
        if (known.name === null) known.name = name;
      } else {
        signs.set(sign, { sign, name, paragraphs: [paragraph.id] });
      }
    }
  }
  return { signs, sections: [...sections.values()] };
}
