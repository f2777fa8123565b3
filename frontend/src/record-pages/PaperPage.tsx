import { useState } from "react";
import { usePublishPageContext } from "../agents/pageContext";
import { recordUrl } from "../navigation/urls";
import { usePlatform } from "../platform";
import { authorName, CORPUS_COLUMNS } from "../records";
import { cellText } from "../workspace/tableRows";
import { paperCitation } from "./citation";
import { Copy, Link2, Quote } from "lucide-react";
import { Badge, Button } from "../ui";
import { Sentences, textOf, useCitationTargetStore, useCopy, useRecord } from "./common";
import { heldRecordView, RecordStates, type RecordTexts } from "./frame";
import { Facts, Identifier, RecordArticle, RecordHeader, RecordTitle, Section } from "./layout";

type Row = Record<string, unknown>;

// Shown in the page's head rather than among the columns.
const HEAD_FIELDS = new Set(["title", "abstract", "authors", "venue", "publication_year"]);
const PAPER_TEXTS: RecordTexts = { failed: "Could not load this paper.", missing: { text: "Paper not found.", description: "The corpus has no paper with this id." } };

export interface PaperPageProps {
  id: string;
  /** The database the page is opened in; none for the standalone page. */
  databaseId?: string | null;
  held?: boolean;
}

/** A paper of the corpus: loaded by its id, then shown. */
export function PaperPage({ id, databaseId = null, held = false }: PaperPageProps) {
  const loaded = useRecord("papers:get", id);
  return <RecordStates loaded={loaded} texts={PAPER_TEXTS} page={(paper) => paper && <PaperView id={id} paper={paper} databaseId={databaseId} held={held} />} />;
}

function PaperView({ id, paper, databaseId, held }: { id: string; paper: Row; databaseId: string | null; held: boolean }) {
  const platform = usePlatform();
  const copy = useCopy();
  const title = textOf(paper.title);
  const abstract = textOf(paper.abstract);
  const authors = (Array.isArray(paper.authors) ? paper.authors : []).map(authorName).filter((a) => a.trim() !== "");
  const venue = textOf(paper.venue);
  const year = typeof paper.publication_year === "number" ? paper.publication_year : null;
  const [citing, setCiting] = useState(false);
  const picked = useCitationTargetStore((s) => (s.target?.type === "paper-abstract" && s.target.paper === id ? s.target.quote : null));

  usePublishPageContext({ kind: "paper", database: databaseId, paper: id, held, title: title || id });

  const link = `${platform.config.webAppOrigin}${recordUrl("paper", id)}`;
  const columns = CORPUS_COLUMNS.paper.filter((c) => !HEAD_FIELDS.has(c.id) && paper[c.id] !== undefined && paper[c.id] !== null && cellText(paper[c.id]) !== "");
  const cite = (quote: string) => {
    useCitationTargetStore.setState({ target: { type: "paper-abstract", paper: id, quote } });
    setCiting(false);
  };
  const passage = (text: string) => <Sentences text={text} citing={citing} onPick={cite} picked={picked} />;

  return (
    <RecordArticle data-paper={id}>
      <RecordHeader
        identifiers={
          <>
            <Badge>Paper</Badge>
            <Identifier>{id}</Identifier>
          </>
        }
        title={<RecordTitle>{passage(title || id)}</RecordTitle>}
        actions={
          <>
            <Button size="sm" onClick={() => copy(link, "Error copying link")}>
              <Link2 aria-hidden />
              Copy link
            </Button>
            <Button size="sm" onClick={() => copy(paperCitation(paper), "Error copying citation")}>
              <Copy aria-hidden />
              Copy citation
            </Button>
            <Button size="sm" variant={citing ? "primary" : "secondary"} aria-pressed={citing} onClick={() => setCiting((c) => !c)}>
              <Quote aria-hidden />
              Cite a sentence of the paper's title or abstract
            </Button>
          </>
        }
      >
        {authors.length > 0 && (
          <p aria-label="Authors" dir="auto" className="m-0 text-base break-words">
            {authors.join(", ")}
          </p>
        )}
        {(venue !== "" || year !== null) && (
          <p aria-label="Published" dir="auto" className="m-0 text-sm text-muted-foreground">
            {[venue, year ?? ""].filter((p) => p !== "").join(", ")}
          </p>
        )}
      </RecordHeader>
      {abstract !== "" && (
        <Section title="Abstract">
          <p className="m-0 max-w-[72ch] text-lg leading-relaxed">{passage(abstract)}</p>
        </Section>
      )}
      {columns.length > 0 && (
        <Section title="Details">
          <Facts label="Details" facts={columns.map((c) => [c.label, cellText(paper[c.id])])} />
        </Section>
      )}
    </RecordArticle>
  );
}

/** The paper's record page inside a database. */
export const PaperRecordView = heldRecordView("paper", PaperPage);
