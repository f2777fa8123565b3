// Runs in the page: walks what is visible (open shadow roots and same-origin
// frames included) and answers a tree of the elements worth listing. The
// elements behind the indexes stay on the window for later actions.
(function (opts) {
  const ROLES = new Set(["button", "link", "checkbox", "radio", "tab", "menuitem", "menuitemcheckbox", "menuitemradio", "option", "switch", "textbox", "combobox", "searchbox", "slider", "spinbutton", "treeitem"]);
  const KEPT = ["type", "name", "href", "placeholder", "role", "value", "alt", "aria-expanded", "aria-checked", "aria-selected", "checked", "disabled", "selected"];
  const els = [];
  const fps = [];
  let walked = 0;
  let frames = opts.frame || 0;
  let truncated = false;
  let hiddenBehind = 0;
  const cut = (s, n) => (s.length > n ? s.slice(0, n) : s);
  const clean = (s) => (s || "").replace(/\s+/g, " ").trim();

  function visible(el) {
    const view = el.ownerDocument.defaultView;
    const s = view.getComputedStyle(el);
    if (s.display === "none" || s.visibility === "hidden" || s.visibility === "collapse" || Number(s.opacity) === 0) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function interactive(el) {
    const tag = el.tagName;
    if (el.disabled && tag !== "A") return true;
    if (tag === "A") return el.hasAttribute("href");
    if (tag === "BUTTON" || tag === "SELECT" || tag === "TEXTAREA" || tag === "SUMMARY") return true;
    if (tag === "INPUT") return el.type !== "hidden";
    const role = el.getAttribute("role");
    if (role && ROLES.has(role)) return true;
    if (el.isContentEditable && (!el.parentElement || !el.parentElement.isContentEditable)) return true;
    return el.hasAttribute("onclick") || (el.hasAttribute("tabindex") && el.getAttribute("tabindex") !== "-1");
  }
  function textOf(el) {
    if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") return "";
    if (el.tagName === "SELECT") {
      const o = el.options[el.selectedIndex];
      return o ? clean(o.textContent) : "";
    }
    return clean(el.innerText !== undefined ? el.innerText : el.textContent);
  }
  function ownText(el) {
    let t = "";
    for (const n of el.childNodes) if (n.nodeType === 3) t += n.textContent;
    return clean(t);
  }
  function byIds(el, attr) {
    const ids = (el.getAttribute(attr) || "").split(/\s+/).filter(Boolean);
    return clean(ids.map((id) => { const x = el.ownerDocument.getElementById(id); return x ? x.textContent : ""; }).join(" "));
  }
  function nameOf(el) {
    const aria = clean(el.getAttribute("aria-label"));
    if (aria) return aria;
    const by = byIds(el, "aria-labelledby");
    if (by) return by;
    if (el.labels && el.labels.length) return clean(el.labels[0].textContent);
    const alt = clean(el.getAttribute("alt") || el.getAttribute("title") || "");
    if (alt) return alt;
    if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") return clean(el.getAttribute("placeholder"));
    return "";
  }
  function attrsOf(el) {
    const out = [];
    for (const k of KEPT) {
      let v;
      if (k === "value" && (el.tagName === "INPUT" || el.tagName === "TEXTAREA")) v = el.type === "password" ? (el.value ? "••••" : "") : el.value;
      else if (k === "checked" && el.tagName === "INPUT" && (el.type === "checkbox" || el.type === "radio")) v = el.checked ? "true" : "";
      else v = el.getAttribute(k);
      if (v === null || v === undefined || v === "") continue;
      if (k === "type" && el.tagName !== "INPUT" && el.tagName !== "BUTTON") continue;
      out.push([k, cut(String(v), opts.textChars)]);
    }
    return out;
  }
  function describe(el) {
    if (!el) return "";
    let d = el.tagName.toLowerCase();
    if (el.id) d += "#" + el.id;
    else if (typeof el.className === "string" && el.className.trim()) d += "." + el.className.trim().split(/\s+/)[0];
    return d;
  }
  function fingerprint(el, frame) {
    const attrs = attrsOf(el).filter(([k]) => k !== "value" && k !== "checked").map(([k, v]) => k + "=" + v).sort();
    return [frame, el.tagName.toLowerCase(), attrs.join("&"), nameOf(el), textOf(el).slice(0, 50)].join("|");
  }
  function deepHit(doc, x, y) {
    let hit = doc.elementFromPoint(x, y);
    while (hit && hit.shadowRoot) {
      const inner = hit.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === hit) break;
      hit = inner;
    }
    return hit;
  }
  function covering(el) {
    const doc = el.ownerDocument;
    const view = doc.defaultView;
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= view.innerWidth || y >= view.innerHeight) return null;
    const hit = deepHit(doc, x, y);
    if (!hit || hit === el || el.contains(hit) || hit.contains(el)) return null;
    const root = el.getRootNode();
    if (root && root.host && (root.host === hit || root.host.contains(hit))) return null;
    if (el.labels && [...el.labels].some((l) => l === hit || l.contains(hit))) return null;
    return hit;
  }
  function modalOf(doc) {
    const found = [...doc.querySelectorAll("dialog[open], [role=dialog], [role=alertdialog], [aria-modal=true]")].filter(visible);
    if (found.length) {
      const m = found[found.length - 1];
      const heading = m.querySelector("h1, h2, h3, h4, [role=heading]");
      return { el: m, kind: "Modal", name: nameOf(m) || byIds(m, "aria-labelledby") || (heading ? clean(heading.textContent) : describe(m)) };
    }
    const view = doc.defaultView;
    for (const el of doc.body ? doc.body.children : []) {
      const s = view.getComputedStyle(el);
      if (s.position !== "fixed" || !visible(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width * r.height >= 0.5 * view.innerWidth * view.innerHeight && Number(s.zIndex) > 0) {
        const heading = el.querySelector("h1, h2, h3, h4, [role=heading]");
        return { el, kind: "Overlay", name: nameOf(el) || (heading ? clean(heading.textContent) : describe(el)) };
      }
    }
    return null;
  }

  const modal = modalOf(document);
  const blockers = new Map();
  let blocked = 0;

  function walk(node, frame, out, inModal) {
    for (const child of node.children || []) {
      if (walked >= opts.maxElements) { truncated = true; return; }
      walked++;
      visit(child, frame, out, inModal || (modal && child === modal.el));
    }
  }
  function visit(el, frame, out, inModal) {
    const tag = el.tagName.toLowerCase();
    if (tag === "script" || tag === "style" || tag === "noscript" || tag === "template" || tag === "head") return;
    if (!visible(el)) return;
    const node = { tag, attrs: [], children: [] };
    let shown = false;
    if (tag === "img" || tag === "svg" && el.getAttribute("role") === "img") {
      const r = el.getBoundingClientRect();
      const alt = clean(el.getAttribute("alt") || el.getAttribute("aria-label"));
      if (alt || r.width >= opts.imageMinSide || r.height >= opts.imageMinSide) {
        node.kind = "img";
        if (alt) node.attrs.push(["alt", cut(alt, opts.textChars)]);
        shown = true;
      }
    }
    let behind = false;
    if (!shown && interactive(el)) {
      if (modal && !inModal && frame === 0) { hiddenBehind++; behind = true; }
      else {
        node.kind = "el";
        node.index = (opts.offset || 0) + els.length;
        node.name = cut(nameOf(el), opts.textChars);
        node.text = cut(textOf(el), opts.textChars);
        node.attrs = attrsOf(el);
        node.frame = frame !== 0;
        if (tag === "select") {
          const options = [...el.options].map((o) => clean(o.textContent));
          const samples = options.slice(0, 3);
          node.compound = "count=" + options.length + "|" + samples.join("|") + (options.length > 3 ? "|... " + (options.length - 3) + " more" : "");
        }
        const cover = frame === 0 ? covering(el) : null;
        if (cover) {
          const d = describe(cover);
          node.blockedBy = d;
          blocked++;
          blockers.set(d, (blockers.get(d) || 0) + 1);
        }
        const fp = fingerprint(el, frame);
        node.fp = fp;
        els.push(el);
        fps.push(fp);
        shown = true;
      }
    }
    if (!shown && !behind) {
      const t = ownText(el);
      if (t) { node.kind = "text"; node.text = cut(t, opts.textChars); node.attrs = attrsOf(el).filter(([k]) => k === "role"); shown = true; }
    }
    const into = shown ? node.children : out;
    if (shown) out.push(node);
    if (el.shadowRoot) {
      const sh = { kind: "shadow", tag: "", attrs: [], children: [] };
      walk(el.shadowRoot, frame, sh.children, inModal);
      into.push(sh);
    }
    if (tag === "iframe" || tag === "frame") {
      let inner = null;
      try { inner = el.contentDocument; } catch (e) { inner = null; }
      if (inner && inner.body) walk(inner.body, ++frames, into, inModal);
      return;
    }
    if (tag !== "select") walk(el, frame, into, inModal);
  }

  const roots = [];
  if (document.body) walk(document.body, opts.frame || 0, roots, false);

  let modalInfo = null;
  if (modal) {
    const inside = els.map((e, i) => [e, i]).filter(([e]) => modal.el.contains(e)).map(([, i]) => i);
    modalInfo = { kind: modal.kind, name: cut(modal.name, opts.textChars), first: inside.length ? inside[0] : -1, last: inside.length ? inside[inside.length - 1] : -1, hidden: hiddenBehind };
  }
  let top = "";
  let topCount = 0;
  for (const [d, n] of blockers) if (n > topCount) { top = d; topCount = n; }
  window.__zentrovaEls = els;
  window.__zentrovaFp = (el) => fingerprint(el, 0);
  window.__zentrovaCover = covering;
  window.__zentrovaDescribe = describe;
  return {
    url: location.href,
    title: document.title,
    viewport: { width: window.innerWidth, height: window.innerHeight },
    count: els.length,
    tree: roots,
    fingerprints: fps,
    modal: modalInfo,
    blocked: blocked ? { n: blocked, by: top } : null,
    truncated,
  };
})
