/** The standard skills every organisation starts with. Their ids are stable: settings and agents refer to them. */
export interface BuiltinSkill {
  id: string;
  label: string;
  description: string;
  pinned: boolean;
  icon: string;
  placeholder: string;
  instructions: string;
}

const steps = (title: string, list: string[]) => `# ${title}\n\n${list.map((s, i) => `${i + 1}. ${s}`).join("\n")}\n`;

const CHARTING_TAIL = [
  "Split the independent claims into elements, one row per element, keeping the claim's own wording.",
  "For each element, quote the passage of the evidence that discloses it, with its location (page, paragraph, column or figure).",
  "Rate each element as disclosed, partly disclosed or not disclosed, and say in one sentence why.",
  "Repeat for the dependent claims the user asks for, marking which elements they add.",
  "Close with a short summary: the elements that are missing and how strong the chart is overall.",
];

const JURISDICTION_NOTE = "Apply the law that the matching jurisdiction skill supplies; when none fits, say which law you assumed.";

const lawSteps = (court: string, rules: string[]) => [
  `Confirm that the patent is construed before ${court}; otherwise hand back to Claim Interpretation.`,
  ...rules,
  "Cite the rule you apply next to each construed term.",
];

export const BUILTIN_SKILLS: readonly BuiltinSkill[] = [
  {
    id: "infringement-detection", label: "Infringement Detection", description: "Detect products that infringe your patents.", pinned: true, icon: "flag",
    placeholder: "Provide a patent number or describe a patent portfolio...",
    instructions: steps("Infringement Detection", [
      "Read the patents named and note each independent claim's essential features.",
      "Turn the features into product searches: product types, functions and the words vendors use.",
      "Search the web for candidate products and record each in the database with its source.",
      "For each candidate, check the features one by one against public documentation.",
      "Rank the candidates by how many features are shown and how clearly.",
      "Offer to chart the strongest candidates with Infringement Claim Charting.",
    ]),
  },
  {
    id: "freedom-to-operate", label: "Freedom-to-Operate", description: "Clear your product of infringement risks.", pinned: true, icon: "tasks",
    placeholder: "Describe your product, upload files or provide a web URL...",
    instructions: steps("Freedom-to-Operate", [
      "Describe the product as a list of technical features, asking the user where something is unclear.",
      "Agree on the countries and the date range that matter.",
      "Search for patents and applications in force there whose claims could read on the features.",
      "Screen the hits by their independent claims and keep those that might cover the product.",
      "For each kept patent, compare its claims with the product and state the risk as high, medium or low.",
      "Report the risks with the claims and features behind them, and the design-arounds that could avoid them.",
    ]),
  },
  {
    id: "infringement-claim-charting", label: "Infringement Claim Charting", description: "Chart one patent against one product.", pinned: false, icon: "clipboard-check",
    placeholder: "Name a patent and a product to chart...",
    instructions: steps("Infringement Claim Charting", ["Gather the product's documentation: manuals, data sheets, teardown reports and web pages.", ...CHARTING_TAIL]),
  },
  {
    id: "novelty-claim-charting", label: "Novelty Claim Charting", description: "Chart one patent against a prior-art reference.", pinned: false, icon: "folder-search",
    placeholder: "Name a patent and the reference to chart it against...",
    instructions: steps("Novelty Claim Charting", ["Check that the reference was published before the patent's priority date.", ...CHARTING_TAIL]),
  },
  {
    id: "inventive-step-claim-charting", label: "Inventive Step Claim Charting", description: "Chart one patent against a combination of prior-art references.", pinned: false, icon: "abstract-intersection",
    placeholder: "Name a patent and the references to combine against it...",
    instructions: steps("Inventive Step Claim Charting", [
      "Pick the closest prior art as the starting point and name the features it lacks.",
      "Find the secondary references that supply those features and the reason a skilled person would combine them.",
      ...CHARTING_TAIL,
    ]),
  },
  {
    id: "essentiality-claim-charting", label: "Essentiality Claim Charting", description: "Chart one patent against a technical standard.", pinned: false, icon: "award-certificate",
    placeholder: "Name a patent and the standard to chart it against...",
    instructions: steps("Essentiality Claim Charting", ["Identify the standard's release and the clauses that concern the claimed subject matter; mandatory text only.", ...CHARTING_TAIL]),
  },
  {
    id: "npl-novelty-claim-charting", label: "Paper Novelty Claim Charting", description: "Chart one patent against a scientific paper.", pinned: false, icon: "atomic-orbits",
    placeholder: "Name a patent and the paper to chart it against...",
    instructions: steps("Paper Novelty Claim Charting", ["Confirm the paper's publication date against the patent's priority date.", ...CHARTING_TAIL]),
  },
  {
    id: "claim-interpretation", label: "Claim Interpretation", description: "Construe a patent's claim terms.", pinned: false, icon: "greek-temple",
    placeholder: "Name a patent and the chart to interpret...",
    instructions: steps("Claim Interpretation", [
      "Find the patent's jurisdiction and the forum where the construction matters.",
      JURISDICTION_NOTE,
      "List the claim terms whose meaning the chart depends on.",
      "For each term, read the claims, the description and the drawings, then the prosecution history where the law allows it.",
      "Write the construction of each term with the passages that support it.",
      "Show where the construction changes a rating in the chart.",
    ]),
  },
  {
    id: "claim-interpretation-us", label: "Claim Interpretation (US)", description: "US law for claim interpretation, Phillips or BRI.", pinned: false, icon: "greek-temple",
    placeholder: "Name a US patent or application and the chart to interpret...",
    instructions: steps("Claim Interpretation (US)", lawSteps("a US court or the patent office", [
      "In court, give terms their ordinary meaning to a skilled person read in light of the description and the prosecution history.",
      "Before the patent office, use the broadest reasonable interpretation consistent with the description.",
      "Treat dictionaries and expert evidence as secondary to the intrinsic record.",
    ])),
  },
  {
    id: "claim-interpretation-upc", label: "Claim Interpretation (UPC)", description: "UPC law for claim interpretation of granted EP patents.", pinned: false, icon: "greek-temple",
    placeholder: "Name a European patent and the chart to interpret...",
    instructions: steps("Claim Interpretation (UPC)", lawSteps("the Unified Patent Court", [
      "Read the claims as the skilled person would, always with the description and drawings as explanatory aids.",
      "Combine fair protection for the patentee with reasonable certainty for third parties.",
      "Use the prosecution file only where the parties rely on it.",
    ])),
  },
  {
    id: "claim-interpretation-ep", label: "Claim Interpretation (EP)", description: "EPO law for claim interpretation of EP and WO applications.", pinned: false, icon: "greek-temple",
    placeholder: "Name a European application and the chart to interpret...",
    instructions: steps("Claim Interpretation (EP)", lawSteps("the European Patent Office", [
      "Start from the claim wording as the skilled person understands it.",
      "Consult the description and drawings to understand the claims, not to narrow clear claim language.",
      "Give the terms their broadest technically sensible meaning for novelty and inventive step.",
    ])),
  },
  {
    id: "claim-interpretation-de", label: "Claim Interpretation (DE)", description: "German law for claim interpretation of DE and EP patents.", pinned: false, icon: "greek-temple",
    placeholder: "Name a patent and the chart to read as a German court would...",
    instructions: steps("Claim Interpretation (DE)", lawSteps("a German court", [
      "Determine the technical meaning of each feature from the patent as a whole, which serves as its own lexicon.",
      "Read the features by their function in the claimed invention.",
      "Do not use the prosecution history to narrow the claims.",
    ])),
  },
  {
    id: "monitor-competitor", label: "Monitor Competitor", description: "Watch companies for patent activity.", pinned: false, icon: "signal",
    placeholder: "Name the companies to watch and what matters to you...",
    instructions: steps("Monitor Competitor", [
      "Resolve each company to its applicant names, including subsidiaries.",
      "Search their new publications since the last run.",
      "Keep the ones that touch what the user cares about and add them to the database.",
      "Summarise the new filings by topic and flag anything urgent.",
    ]),
  },
  {
    id: "monitor-landscape", label: "Monitor Landscape", description: "Watch a landscape for new developments.", pinned: false, icon: "signal",
    placeholder: "Describe the technology to watch, or watch this database's landscape...",
    instructions: steps("Monitor Landscape", [
      "Write a search for the landscape from the description or from the database's patents.",
      "Run it for publications since the last run.",
      "Add the relevant hits to the database with a note on why each matters.",
      "Report the trends: new applicants, growing topics and notable filings.",
    ]),
  },
  {
    id: "monitor-classifications", label: "Monitor Classifications", description: "Watch cpc classes for new applications.", pinned: false, icon: "signal",
    placeholder: "Name the CPC classes to watch...",
    instructions: steps("Monitor Classifications", [
      "Check the classes named exist and note their titles.",
      "Search new applications in those classes since the last run.",
      "Add them to the database and group them by class.",
      "Summarise what was filed and by whom.",
    ]),
  },
  {
    id: "patent-classification", label: "Patent Classification", description: "Classify patents into hierarchical labels.", pinned: false, icon: "shapes",
    placeholder: "Name the categories or ask for a proposal from the portfolio...",
    instructions: steps("Patent Classification", [
      "Take the user's categories, or propose a hierarchy from a sample of the portfolio and ask for approval.",
      "Define each category in one sentence so it can be applied consistently.",
      "Classify every patent by its claims first, its description second.",
      "Record the label in a column and note the uncertain cases for review.",
    ]),
  },
  {
    id: "product-discovery", label: "Product Discovery", description: "Find products on the web and document each.", pinned: false, icon: "cube",
    placeholder: "Name a product, a website or the features to search for...",
    instructions: steps("Product Discovery", [
      "Turn the request into searches for products, vendors and model names.",
      "Visit each candidate's pages and confirm it is a real, available product.",
      "Add each product to the database with its maker, its pages and the features shown.",
      "List what was found and what could not be confirmed.",
    ]),
  },
  {
    id: "web-browsing", label: "Web Browsing", description: "Browse a website and document it.", pinned: false, icon: "open-in-browser",
    placeholder: "Provide a website and say what you need from it...",
    instructions: steps("Web Browsing", [
      "Open the website and find the pages that answer the request.",
      "Save the relevant pages with their addresses and dates.",
      "Quote the passages that matter rather than paraphrasing them.",
      "Report what you found and where.",
    ]),
  },
];

export const builtinSkill = (id: string): BuiltinSkill | undefined => BUILTIN_SKILLS.find((s) => s.id === id);
export const DEFAULT_PINNED: readonly string[] = BUILTIN_SKILLS.filter((s) => s.pinned).map((s) => s.id);
