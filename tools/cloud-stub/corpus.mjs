// A small patent corpus made up on the spot: a few dozen documents in six
// fields of technology, each with an abstract, a numbered description that
// refers to its figures, independent and dependent claims, citations of other
// documents of the corpus and of one paper, parties and classifications, and
// two drawn figures as PNG files. The loopback stub of the development start
// serves it as the patent-document host and puts it in its search, so that
// searching, importing, patent pages and claim charts work with no network.
import { crc32, deflateSync } from "node:zlib";

const FIELDS = [
  {
    word: "battery",
    title: ["Battery cell housing", "Cooled battery module", "Battery pack with venting", "Battery tab welding", "Battery cell spacer", "Battery terminal cover"],
    parts: ["a housing", "a cell stack", "a cooling plate", "a vent valve"],
    cpc: "H01M 50/20",
    applicant: "Voltaic Works GmbH",
  },
  {
    word: "hinge",
    title: ["Concealed furniture hinge", "Soft-closing hinge", "Hinge with lift-off pin", "Hinge cup for thin doors", "Adjustable hinge plate", "Hinge damper"],
    parts: ["a hinge cup", "a mounting plate", "a link arm", "a damper"],
    cpc: "E05D 3/16",
    applicant: "Scharnier Systems AG",
  },
  {
    word: "sensor",
    title: ["Humidity sensor element", "Capacitive proximity sensor", "Sensor with self-test", "Gas sensor heater", "Strain sensor patch", "Sensor housing seal"],
    parts: ["a sensing layer", "a substrate", "an electrode pair", "a readout circuit"],
    cpc: "G01N 27/22",
    applicant: "Meridian Sensing Ltd",
  },
  {
    word: "valve",
    title: ["Check valve for pumps", "Proportional valve spool", "Valve seat insert", "Valve with flow limiter", "Pressure relief valve", "Valve actuator coupling"],
    parts: ["a valve body", "a seat", "a closing member", "a spring"],
    cpc: "F16K 15/02",
    applicant: "Hydra Flow Inc",
  },
  {
    word: "clip",
    title: ["Fastening clip for panels", "Cable clip with latch", "Clip for trim strips", "Spring clip retainer", "Clip with sealing lip", "Two-part clip"],
    parts: ["a base", "a spring tongue", "a latch", "a head"],
    cpc: "F16B 2/22",
    applicant: "Fixture Parts SA",
  },
  {
    word: "antenna",
    title: ["Patch antenna array", "Antenna with tuning stub", "Foldable antenna mast", "Antenna radome", "Dual-band antenna", "Antenna feed network"],
    parts: ["a radiator", "a ground plane", "a feed line", "a dielectric layer"],
    cpc: "H01Q 1/38",
    applicant: "Skyline Radio Oy",
  },
];

const INVENTORS = ["Ada Keller", "Bo Lindqvist", "Chiara Conti", "Dev Patel", "Eun-ji Park", "Farid Haddad", "Greta Novak", "Hiro Tanaka"];
const FIRST = 1_000_001;

/** The publication numbers of the corpus, in order. */
export const corpusNumber = (i) => `EP${FIRST + i}`;

const text = (value) => ({ type: "text", text: value });
const paragraph = (num, id, content) => ({ type: "paragraph", num, id, content });

function claimsOf(field, number) {
  const [first, ...others] = field.parts;
  const id = (n) => `c-en-${String(n).padStart(4, "0")}`;
  const independent = {
    number: 1,
    id: id(1),
    content: [
      { type: "claimText", content: [text(`A ${field.word} assembly comprising ${first},`)] },
      { type: "claimText", depth: 1, content: [text(`${others[0]} arranged on ${first.replace(/^an? /, "the ")}, and`)] },
      { type: "claimText", depth: 1, content: [text(`${others[1]} holding ${others[0].replace(/^an? /, "the ")} in place.`)] },
    ],
  };
  const dependent = (n, on, wherein) => ({
    number: n,
    id: id(n),
    content: [
      {
        type: "claimText",
        content: [text(`The ${field.word} assembly of `), { type: "claimref", ids: [id(on)], content: [text(`claim ${on}`)] }, text(`, wherein ${wherein}.`)],
      },
    ],
  });
  return [
    independent,
    dependent(2, 1, `${others[2]} is joined to ${first.replace(/^an? /, "the ")}`),
    dependent(3, 2, `${others[2].replace(/^an? /, "the ")} is made of steel`),
    dependent(4, 1, `the assembly of ${number} has two of ${first.replace(/^an? /, "")}`),
    {
      number: 5,
      id: id(5),
      content: [{ type: "claimText", content: [text(`A method of making a ${field.word} assembly, comprising placing ${others[0]} on ${first} and fixing it with ${others[1]}.`)] }],
    },
  ];
}

function claimsText(claims) {
  const flat = (nodes) => nodes.map((n) => (n.type === "text" ? n.text : flat(n.content ?? []))).join("");
  return claims.map((c) => `${c.number}. ${c.content.map((part) => flat(part.content)).join(" ")}`).join("\n");
}

// ---- figures: small black-on-white drawings as PNG ----

function png(width, height, ink) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3, 255);
    row[0] = 0;
    for (let x = 0; x < width; x++) if (ink(x, y)) row.fill(0, 1 + x * 3, 4 + x * 3);
    rows.push(row);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A box with a smaller box inside and a leader line: a part and its housing.
function drawing(seed, variant) {
  const w = 320;
  const h = 240;
  const inset = 30 + ((seed * 7 + variant * 11) % 30);
  const line = (x, y, x0, y0, x1, y1) => {
    const inX = x >= Math.min(x0, x1) - 1 && x <= Math.max(x0, x1) + 1;
    const inY = y >= Math.min(y0, y1) - 1 && y <= Math.max(y0, y1) + 1;
    if (!inX || !inY) return false;
    const dx = x1 - x0;
    const dy = y1 - y0;
    const len = Math.hypot(dx, dy) || 1;
    return Math.abs(dy * (x - x0) - dx * (y - y0)) / len < 1.5;
  };
  const frame = (x, y, x0, y0, x1, y1) =>
    line(x, y, x0, y0, x1, y0) || line(x, y, x1, y0, x1, y1) || line(x, y, x1, y1, x0, y1) || line(x, y, x0, y1, x0, y0);
  return png(w, h, (x, y) => frame(x, y, 20, 20, w - 20, h - 20) || frame(x, y, 20 + inset, 20 + inset, w - 60, h - 50) || line(x, y, w - 60, h - 50, w - 25, h - 25));
}

/**
 * The corpus: `documents` (publication number to the document JSON), `files`
 * (server path below the host to the bytes and media type) and `records` (the
 * rows the search previews, each with the terms its filters match).
 */
export function patentCorpus() {
  const documents = new Map();
  const files = new Map();
  const records = [];
  const count = FIELDS.length * 6;
  for (let i = 0; i < count; i++) {
    const field = FIELDS[i % FIELDS.length];
    const title = field.title[Math.floor(i / FIELDS.length)];
    const number = corpusNumber(i);
    const inventors = [INVENTORS[i % INVENTORS.length], INVENTORS[(i + 3) % INVENTORS.length]];
    const year = 2015 + (i % 8);
    const month = String(1 + (i % 12)).padStart(2, "0");
    const status = i % 5 === 4 ? "Expired" : "In-force";
    const claims = claimsOf(field, number);
    const abstract = `${title}: ${field.parts[0]} with ${field.parts[1]} and ${field.parts[2]}, held by ${field.parts[3]} so that the ${field.word} assembly is easy to make and lasts.`;
    // Earlier documents of the same field are the prior art it cites.
    const cited = records.filter((r) => r.field === field.word).slice(-2).map((r) => r.publication_number);
    const figures = [
      { id: "f0001", file: `${number}-D00001.png`, num: "1", width: 320, height: 240, is_representative: true },
      { id: "f0002", file: `${number}-D00002.png`, num: "2", width: 320, height: 240 },
    ];
    const document = {
      publication_number: number,
      country: "EP",
      doc_number: String(FIRST + i),
      kind: "B1",
      status,
      title,
      language: "en",
      publication_date: `${year + 2}-${month}-15`,
      application_number: `EP${year}${String(700000 + i)}`,
      application_date: `${year}-${month}-03`,
      earliest_priority_date: `${year}-${month}-01`,
      grant_date: `${year + 2}-${month}-15`,
      cpc: [field.cpc],
      ipc: [field.cpc.split("/")[0]],
      applicants: [{ name: field.applicant }],
      assignees: [{ name: field.applicant }],
      inventors: inventors.map((name) => ({ name })),
      citations: [
        ...cited.map((publication_number) => ({ type: "patent", publication_number, category: "X", relevant_claims: "1-3", cited_phase: "search" })),
        { type: "npl", text: `Smith J., "Advances in ${field.word} design", Journal of Applied Engineering, ${year - 1}`, category: "A", cited_phase: "search" },
      ],
      figures,
      figure_count: 2,
      drawing_sheet_count: 2,
      abstract_language: "en",
      abstract: [paragraph(undefined, "a1", [text(abstract)])],
      description_language: "en",
      description: [
        { type: "heading", level: 1, content: [text("Technical field")] },
        paragraph("0001", "p0001", [text(`The invention relates to a ${field.word} assembly, in particular ${title.toLowerCase()}.`)]),
        { type: "heading", level: 1, content: [text("Summary")] },
        paragraph("0002", "p0002", [text(`The assembly comprises ${field.parts[0]} (10) and ${field.parts[1]} (12) arranged on it.`)]),
        paragraph("0003", "p0003", [text(`${field.parts[2][0].toUpperCase()}${field.parts[2].slice(1)} (14) holds ${field.parts[1].replace(/^an? /, "the ")} in place, and ${field.parts[3]} (16) is joined to the housing.`)]),
        { type: "heading", level: 1, content: [text("Brief description of the drawings")] },
        paragraph("0004", "p0004", [{ type: "figref", ids: ["f0001"], content: [text("Fig. 1")] }, text(" shows the assembly in a side view.")]),
        paragraph("0005", "p0005", [{ type: "figref", ids: ["f0002"], content: [text("Fig. 2")] }, text(" shows a detail of the assembly.")]),
        { type: "heading", level: 1, content: [text("Description of embodiments")] },
        paragraph("0006", "p0006", [text(`In the embodiment of `), { type: "figref", ids: ["f0001"], content: [text("Fig. 1")] }, text(`, ${field.parts[0]} (10) is made of steel and ${field.parts[2]} (14) is joined to it by welding.`)]),
      ],
      claims_language: "en",
      claim_count: claims.length,
      claims,
      sources: { docdb: { last_updated: "2026-01-05" } },
    };
    documents.set(number, document);
    for (const [k, figure] of figures.entries()) files.set(`${number}/${figure.file}`, { body: drawing(i, k), type: "image/png" });
    const words = (s) => s.toLowerCase().match(/[a-z0-9-]+/g) ?? [];
    records.push({
      field: field.word,
      publication_number: number,
      title,
      status,
      family: String(50_000_000 + i),
      earliest_priority_date: document.earliest_priority_date,
      application_date: document.application_date,
      publication_date: document.publication_date,
      country: "EP",
      abstract,
      claims: claimsText(claims),
      inventors: inventors.join("; "),
      assignees: field.applicant,
      applicants: field.applicant,
      cpc: field.cpc,
      terms: {
        Text: [...new Set([...words(title), ...words(abstract)])],
        Claims: [...new Set(words(claimsText(claims)))],
        Status: [status.toLowerCase()],
        Territory: ["ep"],
        "Kind code": ["b1"],
        Classifications: [field.cpc.toLowerCase()],
        Assignees: [field.applicant.toLowerCase()],
        Inventors: inventors.map((n) => n.toLowerCase()),
        Number: [number.toLowerCase()],
      },
    });
  }
  return { documents, files, records: records.map(({ field: _field, ...row }) => row) };
}
