// Runs in the page before a full capture: stops animations, transitions and
// videos so the tiles of one capture agree with each other.
(function () {
  if (!document.getElementById("__zentrova_freeze")) {
    const style = document.createElement("style");
    style.id = "__zentrova_freeze";
    style.textContent = "*,*::before,*::after{animation-play-state:paused!important;transition:none!important;caret-color:transparent!important;scroll-behavior:auto!important}";
    (document.head || document.documentElement).appendChild(style);
  }
  for (const v of document.querySelectorAll("video")) try { v.pause(); } catch (e) {}
  return true;
})
