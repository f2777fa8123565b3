// LibreOffice's binary presentations carry a preview picture of several hundred KB in their summary stream;
// the reader never looks at it, so the fixture is kept without that stream.
const fs = require("fs");
const CFB = require(process.argv[2]);
const file = process.argv[3];
const container = CFB.read(fs.readFileSync(file), { type: "buffer" });
const at = container.FileIndex.findIndex((e) => /^\x05?SummaryInformation$/.test(e.name));
if (at >= 0) CFB.utils.cfb_del(container, container.FullPaths[at]);
CFB.utils.cfb_gc(container);
fs.writeFileSync(file, CFB.write(container, { type: "buffer" }));
