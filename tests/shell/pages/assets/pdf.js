// A PDF import as the front end makes it: the file stored as media of a local
// database, then converted page by page; and the markdown of text spans.
window.pdfScenario = async ({ pdf }) => {
  const ipc = window.__ZENTROVA_IPC__;
  const reject = (p) => p.then(() => "resolved", (e) => e);
  const out = {};
  const db = (await ipc.invoke("local_db_create", { name: "Imports", org: "o" })).id;
  const put = (bytes, name, mime) =>
    ipc.invoke("local_media_put", bytes, { headers: { db, name: btoa(name), mime } });

  const stored = await put(Uint8Array.from(atob(pdf), (c) => c.charCodeAt(0)), "scan.pdf", "application/pdf");
  out.stored = stored;
  out.pages = await ipc.invoke("local_pdf_pages_markdown", { db, key: stored.key });
  out.secondPage = await ipc.invoke("local_pdf_pages_markdown", { db, key: stored.key, pages: [2] });

  const html = new TextEncoder().encode("<!DOCTYPE html><html><body>a saved web page</body></html>");
  const page = await put(html, "page.pdf", "application/pdf");
  out.html = await reject(ipc.invoke("local_pdf_pages_markdown", { db, key: page.key }));

  out.spans = await ipc.invoke("local_markdown_from_spans", {
    pageHeight: 792,
    spans: [
      { text: "first line", x: 72, y: 100, width: 52, height: 12 },
      { text: "second line", x: 72, y: 114, width: 60, height: 12 },
    ],
  });
  return out;
};
