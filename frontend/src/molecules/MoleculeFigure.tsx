import { useEffect, useState } from "react";
import { smilesSvg, type StructureSvg } from "./rdkit";

// RDKit's SVG is shown as a picture, never put into the page as markup: whatever it holds cannot run or
// reach the document.
const svgUrl = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

/** A structure drawn from SMILES, or why it could not be. */
export function MoleculeFigure({ smiles }: { smiles: string }) {
  const [drawn, setDrawn] = useState<{ smiles: string; result: StructureSvg } | null>(null);
  useEffect(() => {
    let live = true;
    void smilesSvg(smiles).then((result) => live && setDrawn({ smiles, result }));
    return () => {
      live = false;
    };
  }, [smiles]);
  if (!drawn || drawn.smiles !== smiles) return <span aria-busy="true">Drawing structure…</span>;
  if ("error" in drawn.result) return <span role="alert">{drawn.result.error}</span>;
  return <img src={svgUrl(drawn.result.svg)} alt={`Structure of ${smiles}`} style={{ maxWidth: "100%" }} />;
}
