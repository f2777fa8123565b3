// Runs in the page (or one of its consent frames) after a load: declines a
// consent dialog. A known platform first, by its own controls or page API;
// else a text heuristic that picks decline controls and never accepting,
// agreeing, allowing or settings controls; a notice with only a close control
// is closed. Answers {declined, how} or null.
(function (platforms, inFrame) {
  const DECLINE = /(continue without|weiter ohne|continuer sans|continuar sin|continua senza|doorgaan zonder|reject|decline|deny|refuse|disagree|do not (consent|accept|agree)|don't (consent|accept|agree)|necessary only|only (necessary|essential|required)|essential only|use necessary|ablehnen|alle ablehnen|nur notwendige|nur essenzielle|tout refuser|refuser|rechazar|rifiuta|rifiutare|weigeren|afwijzen|odrzuć|recusar|rejeitar|avvisa|afvis|hylkää|odmítnout)/i;
  const CONTINUE_WITHOUT = /(continue without|weiter ohne|continuer sans|continuar sin|continua senza|doorgaan zonder)/i;
  const ACCEPTING = /(accept|agree|allow|consent|ok\b|okay|got it|akzeptieren|zustimmen|einverstanden|alle erlauben|accepter|j'accepte|aceptar|accetta|accetto|akkoord|accepteren|aceitar|settings|preferences|customi[sz]e|manage|options|einstellungen|paramètres|configurar|impostazioni|more info|learn more)/i;
  const CLOSE = /^(close|×|✕|x|dismiss|schließen|fermer|cerrar|chiudi|sluiten)$/i;
  const BANNER = /(cookie|consent|privacy|gdpr|tracking|datenschutz|confidentialité|privacidad)/i;
  const clean = (s) => (s || "").replace(/\s+/g, " ").trim();
  const visible = (el) => {
    const s = getComputedStyle(el);
    if (s.display === "none" || s.visibility === "hidden") return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const click = (el) => { el.click(); return true; };
  const framed = (p) => Array.isArray(p.frames) && p.frames.length > 0;

  for (const p of platforms) {
    if (inFrame && !framed(p)) continue;
    if (!inFrame && framed(p) && !document.querySelector(p.detect)) continue;
    const host = document.querySelector(p.detect);
    if (!host && !inFrame) continue;
    const scope = host && host.shadowRoot ? host.shadowRoot : document;
    for (const sel of p.reject) {
      const btn = scope.querySelector(sel);
      if (btn && visible(btn)) {
        click(btn);
        for (const c of p.confirm || []) { const b = document.querySelector(c); if (b) click(b); }
        return { declined: true, how: p.name };
      }
    }
    if (p.api) {
      try { if (new Function("return (" + p.api + ")")()) return { declined: true, how: p.name }; } catch (e) {}
    }
  }

  const controls = [...document.querySelectorAll("button, a, [role=button], input[type=button], input[type=submit]")].filter(visible);
  const inBanner = (el) => {
    for (let n = el; n && n !== document.body; n = n.parentElement) {
      const s = getComputedStyle(n);
      const label = clean(n.id + " " + (typeof n.className === "string" ? n.className : "") + " " + (n.getAttribute("aria-label") || ""));
      if (BANNER.test(label) || ((s.position === "fixed" || s.position === "sticky" || n.getAttribute("role") === "dialog") && BANNER.test(n.textContent || ""))) return true;
    }
    return inFrame;
  };
  const label = (el) => clean(el.innerText || el.value || el.getAttribute("aria-label") || "");
  const candidates = controls.filter(inBanner);
  const declines = candidates.filter((el) => DECLINE.test(label(el)) && label(el).length <= 60);
  const pick = declines.find((el) => CONTINUE_WITHOUT.test(label(el))) || declines.find((el) => !ACCEPTING.test(label(el)) || CONTINUE_WITHOUT.test(label(el))) || declines[0];
  if (pick) { const l = label(pick); click(pick); return { declined: true, how: '"' + l + '"' }; }
  const others = candidates.filter((el) => !ACCEPTING.test(label(el)));
  const closer = others.find((el) => CLOSE.test(label(el)) || /close|dismiss/i.test(el.getAttribute("aria-label") || ""));
  if (closer && candidates.every((el) => closer === el || ACCEPTING.test(label(el)) || CLOSE.test(label(el)))) { click(closer); return { declined: false, closed: true, how: "closed the notice" }; }
  return null;
})
