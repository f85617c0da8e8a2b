// Another language, when the window gives one: `window.kavraLanguage` = {lang, texts, patterns}
// before the page's scripts run. `texts` maps a Turkish text to its translation; `patterns` is a
// list of [regular expression source, replacement] for texts with numbers or names in them
// ("3 klasör bağlı"). Each page calls `kavraTranslatePage(kept)` once: every text it shows, now or
// later, is looked up as a whole, and one without a translation stays Turkish. What lies inside
// an element matching the selector `kept` came through the bridge (names, paths, addresses, the
// App's errors) and is never translated. Without the object the page is untouched.
window.kavraTranslatePage = (kept) => {
  const given = window.kavraLanguage;
  if (!given || typeof given !== "object" || !given.texts || typeof given.texts !== "object") return;
  const texts = given.texts;
  const patterns = (Array.isArray(given.patterns) ? given.patterns : [])
    .filter((p) => Array.isArray(p) && typeof p[0] === "string" && typeof p[1] === "string")
    .map(([from, to]) => [new RegExp("^" + from + "$", "u"), to]);
  const translated = new Set(Object.values(texts));

  function translate(text) {
    const trimmed = text.trim();
    if (trimmed === "" || translated.has(trimmed)) return text;
    let out = Object.prototype.hasOwnProperty.call(texts, trimmed) ? texts[trimmed] : null;
    if (out === null) {
      const hit = patterns.find(([re]) => re.test(trimmed));
      if (!hit) return text;
      out = trimmed.replace(hit[0], hit[1]);
      translated.add(out);
    }
    return text.replace(trimmed, out);
  }

  const ATTRIBUTES = ["aria-label", "title", "placeholder"];
  function visit(node) {
    if (node.nodeType === Node.TEXT_NODE) {
      const out = translate(node.data);
      if (out !== node.data) node.data = out;
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE || node.tagName === "SCRIPT" || node.tagName === "STYLE") return;
    for (const name of ATTRIBUTES) {
      const value = node.getAttribute(name);
      if (value !== null) {
        const out = translate(value);
        if (out !== value) node.setAttribute(name, out);
      }
    }
    if (node.matches(kept)) return;
    for (const child of node.childNodes) visit(child);
  }
  const inKept = (node) => {
    const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
    return !element || element.closest(kept) !== null;
  };

  if (typeof given.lang === "string" && given.lang) document.documentElement.lang = given.lang;
  visit(document.documentElement);
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "childList") r.addedNodes.forEach((n) => inKept(n) || visit(n));
      else if (r.type === "characterData" && !inKept(r.target)) visit(r.target);
      else if (r.type === "attributes") {
        // A placeholder set on a field already shown ("değişmedi").
        const value = r.target.getAttribute(r.attributeName);
        const out = value === null ? value : translate(value);
        if (out !== value) r.target.setAttribute(r.attributeName, out);
      }
    }
  }).observe(document.documentElement, {
    childList: true,
    characterData: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["placeholder"],
  });

  const confirm = window.confirm.bind(window);
  window.confirm = (question) => confirm(translate(String(question)));
};
