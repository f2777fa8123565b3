#pragma once
// pdfk probe STAGE FIXTURE.json: runs one layout stage over a fixture of items and prints
// its result as JSON in a fixed key order.

namespace pdfk {

int run_probe(int argc, char** argv);

}  // namespace pdfk
