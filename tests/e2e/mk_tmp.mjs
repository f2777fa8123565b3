import { PDFDocument, StandardFonts } from "pdf-lib";
import { writeFileSync } from "node:fs";
const doc = await PDFDocument.create();
const font = await doc.embedFont(StandardFonts.Helvetica);
for (let n = 1; n <= 3; n++) {
  const page = doc.addPage([612, 792]);
  page.drawText(`Section ${n} of the gear housing`, { x: 72, y: 700, size: 18, font });
  for (let line = 0; line < 6; line++) page.drawText(`Page ${n} line ${line + 1}: the shaft turns in two bearings.`, { x: 72, y: 640 - line * 16, size: 11, font });
}
writeFileSync("/tmp/gears2.pdf", Buffer.from(await doc.save()));
