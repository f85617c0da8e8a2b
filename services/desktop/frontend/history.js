// The "Geçmiş" page: a folder's delivery history (what was sent to Kavra, when, and the MD5 it
// had), newest first, with a search box over the paths. Reached from the window's menu; it uses
// the same bridge as the folders page: "Overview" for the folders, "History" (folder ID) for the
// records.
(() => {
  "use strict";

  const byId = (id) => document.getElementById(id);
  const ui = {
    folder: byId("history-folder"),
    search: byId("history-search"),
    summary: byId("history-summary"),
    error: byId("history-error"),
    table: byId("history-table"),
  };
  let rows = [];
  let reach = "";
  let total = 0;

  async function call(method, ...params) {
    const bridge = window.kavra;
    if (!bridge || typeof bridge.call !== "function") throw new Error("köprü yok");
    return bridge.call(method, ...params);
  }

  // The App's texts start in lower case; the first letter is raised by Turkish rules.
  function message(err) {
    const text = (err && err.message) || "geçmiş okunamadı";
    const first = String.fromCodePoint(text.codePointAt(0));
    return first.toLocaleUpperCase("tr-TR") + text.slice(first.length);
  }

  function showError(text) {
    ui.error.textContent = text;
    ui.error.hidden = text === "";
  }

  function sizeText(bytes) {
    const one = { maximumFractionDigits: 1 };
    if (bytes >= 1e6) return (bytes / 1e6).toLocaleString("tr-TR", one) + " MB";
    if (bytes >= 1e3) return (bytes / 1e3).toLocaleString("tr-TR", one) + " KB";
    return bytes + " B";
  }

  const fold = (text) => String(text).toLocaleLowerCase("tr-TR");

  function draw() {
    const words = fold(ui.search.value).split(/\s+/).filter(Boolean);
    const shown = rows.filter((d) => words.every((w) => fold(d.path).includes(w)));
    ui.table.tBodies[0].replaceChildren(
      ...shown.map((d) => {
        const tr = document.createElement("tr");
        for (const text of [d.finished_local, d.path, sizeText(d.size), d.md5]) {
          const td = document.createElement("td");
          td.textContent = text;
          tr.append(td);
        }
        return tr;
      }),
    );
    let summary;
    if (ui.folder.options.length === 0) summary = "Bağlı klasör yok.";
    else if (total === 0) summary = "Bu klasörden henüz dosya gönderilmedi.";
    else if (words.length > 0) summary = shown.length + " gönderim aramaya uyuyor.";
    else summary = total + " gönderim.";
    if (total > 0 && reach) summary += " Geçmiş " + reach + " tarihine kadar uzanıyor.";
    ui.summary.textContent = summary;
    ui.table.hidden = shown.length === 0;
  }

  async function load() {
    rows = [];
    total = 0;
    reach = "";
    showError("");
    if (ui.folder.value) {
      try {
        const got = await call("History", ui.folder.value);
        rows = Array.isArray(got && got.deliveries) ? got.deliveries : [];
        total = Number(got && got.total) || rows.length;
        reach = (got && got.since) || "";
      } catch (err) {
        showError(message(err));
      }
    }
    draw();
  }

  async function start() {
    try {
      const overview = await call("Overview");
      const folders = Array.isArray(overview && overview.folders) ? overview.folders : [];
      ui.folder.replaceChildren(
        ...folders.map((f) => {
          const o = document.createElement("option");
          o.value = f.id;
          o.textContent = f.name;
          return o;
        }),
      );
      const wanted = new URLSearchParams(window.location.search).get("folder");
      if (wanted && folders.some((f) => f.id === wanted)) ui.folder.value = wanted;
    } catch (err) {
      showError(message(err));
    }
    await load();
    ui.search.focus();
  }

  ui.folder.addEventListener("change", load);
  ui.search.addEventListener("input", draw);
  start();
})();

// The page in another language, when the window gives one (translate.js). What came through the
// bridge (the folders' names, the rows, the App's errors) is never translated.
window.kavraTranslatePage("option, tbody, #history-error");
