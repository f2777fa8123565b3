// Runs in the page before a full capture: opens closed details and the
// sections that collapsed controls point at; answers how many were opened.
(function () {
  let opened = 0;
  for (const d of document.querySelectorAll("details:not([open])")) {
    d.open = true;
    opened++;
  }
  for (const c of document.querySelectorAll("[aria-expanded=false][aria-controls]")) {
    const target = document.getElementById(c.getAttribute("aria-controls"));
    if (!target) continue;
    if (target.hidden) target.hidden = false;
    if (getComputedStyle(target).display === "none") target.style.setProperty("display", "block", "important");
    c.setAttribute("aria-expanded", "true");
    opened++;
  }
  return opened;
})
