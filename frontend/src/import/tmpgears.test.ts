// @vitest-environment node
import { readFileSync } from "node:fs";
import { it } from "vitest";
import { loadModule } from "../test/pdfKestrel";
import { convertPdf } from "./pdfKestrelWorker";
it("gears", async () => {
  const module = await loadModule();
  const reply = await convertPdf(module, readFileSync("/tmp/gears.pdf"));
  console.log(JSON.stringify(reply).slice(0, 2000));
});
