// Runs in the page: the text of the main content, else of the body.
(function (max) {
  const main = document.querySelector("main, article, [role=main]") || document.body;
  const text = main ? (main.innerText || main.textContent || "").replace(/\n{3,}/g, "\n\n").trim() : "";
  return { text: text.length > max ? text.slice(0, max) : text, total: text.length };
})
