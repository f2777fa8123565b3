// The world atlas names its shapes by ISO 3166 numeric code; the record kinds
// name countries by their two-letter office codes. Regional offices (EP, WO, …)
// have no shape of their own and are left out.
export const ATLAS_IDS: Readonly<Record<string, string>> = {
  AR: "032", AT: "040", AU: "036", BE: "056", BG: "100", BR: "076", CA: "124", CH: "756", CL: "152", CN: "156", CO: "170", CR: "188",
  CU: "192", CY: "196", CZ: "203", DE: "276", DK: "208", DO: "214", DZ: "012", EC: "218", EE: "233", EG: "818", ES: "724", FI: "246",
  FR: "250", GB: "826", GR: "300", GT: "320", HK: "344", HN: "340", HR: "191", HU: "348", ID: "360", IE: "372", IL: "376", IN: "356",
  IS: "352", IT: "380", JP: "392", KE: "404", KR: "410", KZ: "398", LT: "440", LU: "442", LV: "428", MA: "504", MD: "498", MX: "484",
  MY: "458", NI: "558", NL: "528", NO: "578", NZ: "554", PA: "591", PE: "604", PH: "608", PL: "616", PT: "620", RO: "642", RS: "688",
  RU: "643", SA: "682", SE: "752", SG: "702", SI: "705", SK: "703", SV: "222", TH: "764", TN: "788", TR: "792", TW: "158", UA: "804",
  US: "840", UY: "858", VN: "704", ZA: "710",
};
