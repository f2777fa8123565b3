export const COUNTRY_NAMES: Readonly<Record<string, string>> = {
  AP: "African Regional IP Org.", AR: "Argentina", AT: "Austria", AU: "Australia", BE: "Belgium", BG: "Bulgaria", BR: "Brazil", CA: "Canada",
  CH: "Switzerland", CL: "Chile", CN: "China", CO: "Colombia", CR: "Costa Rica", CU: "Cuba", CY: "Cyprus", CZ: "Czech Republic", DE: "Germany",
  DK: "Denmark", DO: "Dominican Republic", DZ: "Algeria", EA: "Eurasian Patent Org.", EC: "Ecuador", EE: "Estonia", EG: "Egypt",
  EP: "European Patent Office", ES: "Spain", FI: "Finland", FR: "France", GB: "United Kingdom", GC: "Gulf Cooperation Council", GR: "Greece",
  GT: "Guatemala", HK: "Hong Kong", HN: "Honduras", HR: "Croatia", HU: "Hungary", ID: "Indonesia", IE: "Ireland", IL: "Israel", IN: "India",
  IS: "Iceland", IT: "Italy", JP: "Japan", KE: "Kenya", KR: "South Korea", KZ: "Kazakhstan", LT: "Lithuania", LU: "Luxembourg", LV: "Latvia",
  MA: "Morocco", MD: "Moldova", MX: "Mexico", MY: "Malaysia", NI: "Nicaragua", NL: "Netherlands", NO: "Norway", NZ: "New Zealand",
  OA: "African IP Org.", PA: "Panama", PE: "Peru", PH: "Philippines", PL: "Poland", PT: "Portugal", RO: "Romania", RS: "Serbia", RU: "Russia",
  SA: "Saudi Arabia", SE: "Sweden", SG: "Singapore", SI: "Slovenia", SK: "Slovakia", SV: "El Salvador", TH: "Thailand", TN: "Tunisia",
  TR: "Turkey", TW: "Taiwan", UA: "Ukraine", US: "United States", UY: "Uruguay", VN: "Vietnam", WO: "WIPO (PCT)", ZA: "South Africa",
};

/** The offices that grant for several countries; grouping by country keeps them apart. */
export const REGIONAL_OFFICES: ReadonlySet<string> = new Set(["AP", "EA", "EP", "GC", "OA", "WO"]);

export function countryName(code: string): string {
  return COUNTRY_NAMES[code] ?? code;
}

const MS_FROM = 1_000_000_000_000;
const fromNumber = (n: number) => (Number.isFinite(n) ? (Math.abs(n) < MS_FROM ? n * 1000 : n) : null);

/** A corpus date as milliseconds: seconds or milliseconds, YYYYMMDD, or a date text; null for none. */
export function corpusDate(value: unknown): number | null {
  if (typeof value === "number") return fromNumber(value);
  if (typeof value !== "string") return null;
  const text = value.trim();
  if (text === "" || text === "0") return null;
  const ymd = /^([0-9]{4})([0-9]{2})([0-9]{2})$/.exec(text);
  if (ymd) {
    const ms = Date.UTC(Number(ymd[1]), Number(ymd[2]) - 1, Number(ymd[3]));
    const check = new Date(ms);
    return check.getUTCMonth() === Number(ymd[2]) - 1 && check.getUTCDate() === Number(ymd[3]) ? ms : null;
  }
  if (/^[0-9]+$/.test(text)) return fromNumber(Number(text));
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? null : parsed;
}
