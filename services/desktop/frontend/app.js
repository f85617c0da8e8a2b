// Behaviour of the folders page: draws the App's overview and turns each control into one App call.
//
// The window shell installs the bridge as `window.kavra` before this script runs:
//
//   window.kavra.call(method, ...params) -> Promise
//       Runs the App operation `method` with `params` (sent as JSON). Resolves with the
//       operation's result decoded from JSON (null for operations without one); when the
//       operation returns an error, rejects with an Error whose message is the error's text.
//       Methods and arguments used here:
//         "Overview"      ()          -> Overview record
//         "ChooseFolder"  ()          -> chosen path, "" when the dialog was cancelled
//         "Connect"       (path, code)-> FolderView (path is always "": the App uses the chosen folder)
//         "Reconnect"     (id)        -> folder path
//         "Remove"        (id)        -> null
//         "SetServer"     (raw)       -> normalised address
//         "SetAutostart"  (on)        -> null
//         "SyncNow"       ()          -> null, at once
//         "Settings"      ()          -> {paused, paused_until, upload_limit}; shells without
//                                        it answer otherwise, and the page then leaves it out
//         "Pause"         (seconds)   -> null (0: until resumed)
//         "Resume"        ()          -> null, and a pass starts
//         "SetUploadLimit"(bytes/s)   -> null (0: no cap)
//         "Activity"      ()          -> {progress, folders}: the pass under way (null when none)
//                                        and, per folder id, what its last pass did not send:
//                                        {total, wanted_unsent, reasons: [{key, text, count,
//                                        paths, errors}]}
//         "Progress"      ()          -> the pass under way, or null
//       ("PanelURL" exists too, but the page takes the panel address from the overview.)
//
//   window.kavra.on(name, fn)
//       Calls fn() each time the shell emits the page event `name`. The page listens for
//       "kavra:changed", which carries no data, and reloads its overview on it; and for
//       "kavra:progress", sent at most four times a second while a pass moves (never when
//       nothing moves), on which it asks for the progress and redraws only that.
//
// Without `window.kavra` the page still loads; every call then fails with the generic error text.

"use strict";

(() => {
  const REFRESH_MS = 15000;
  const UNEXPECTED = "Beklenmeyen bir hata oldu.";

  const byId = (id) => document.getElementById(id);
  const ui = {
    status: byId("status"),
    sync: byId("sync"),
    panel: byId("panel"),
    folders: byId("folders"),
    addTitle: byId("add-title"),
    choose: byId("choose"),
    chosen: byId("chosen"),
    connect: byId("connect"),
    code: byId("code"),
    connectButton: byId("connect-button"),
    addError: byId("add-error"),
    getCode: byId("get-code"),
    autostart: byId("autostart"),
    autostartError: byId("autostart-error"),
    serverForm: byId("server-form"),
    server: byId("server"),
    serverInput: byId("server-input"),
    serverSave: byId("server-save"),
    serverError: byId("server-error"),
  };

  // The last overview received; null until the first refresh succeeds.
  let overview = null;
  // What goes on beyond the overview: the pass under way and what each folder's last pass did
  // not send. A bridge without these calls leaves them empty and the page as it always was.
  let activity = { progress: null, folders: {} };

  async function call(method, ...params) {
    const bridge = window.kavra;
    if (!bridge || typeof bridge.call !== "function") {
      throw new Error(UNEXPECTED);
    }
    return bridge.call(method, ...params);
  }

  // The App's error texts start in lower case; the first letter is raised by Turkish rules
  // (i → İ), the rest is shown as it came.
  function message(err) {
    let text = "";
    if (typeof err === "string") {
      text = err;
    } else if (err && typeof err === "object" && typeof err.message === "string") {
      text = err.message;
    }
    // An empty text would hide the error paragraph and the failure with it.
    if (text === "") {
      text = UNEXPECTED;
    }
    const first = String.fromCodePoint(text.codePointAt(0));
    return first.toLocaleUpperCase("tr-TR") + text.slice(first.length);
  }

  function show(paragraph, text) {
    paragraph.textContent = text;
    paragraph.hidden = text === "";
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    node.className = className;
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  function button(className, text, onClick) {
    const node = element("button", className, text);
    node.type = "button";
    node.addEventListener("click", onClick);
    return node;
  }

  function progressOf(folder) {
    const p = activity.progress;
    return p && typeof p === "object" && p.folder_id === folder.id ? p : null;
  }

  function skippedOf(folder) {
    const all = activity.folders;
    const s = all && typeof all === "object" ? all[folder.id] : null;
    return s && typeof s === "object" ? s : null;
  }

  function badge(folder) {
    if (folder.revoked === true) return element("span", "badge badge--off", "Panelden kaldırıldı");
    if (folder.error || folder.error_text) return element("span", "badge badge--warn", "Gönderilemedi");
    const p = progressOf(folder);
    if (p) return element("span", "badge badge--busy", p.phase_text);
    // Files the server asked for did not arrive: that is no success to show.
    const s = skippedOf(folder);
    if (s && s.wanted_unsent > 0) return element("span", "badge badge--warn", "Eksik gönderildi");
    if (folder.last_run) return element("span", "badge", "Eşitlendi");
    return element("span", "badge", "Bekliyor");
  }

  const count = (n) => Number(n).toLocaleString("tr-TR");

  // The share done of the phase under way, 0 to 1; null while it cannot be told.
  function fraction(p) {
    const sending = p.phase === "uploading" || p.phase === "closing";
    if (!sending && p.phase !== "hashing") return null;
    const done = sending ? p.send_bytes : p.hash_bytes;
    const total = sending ? p.send_bytes_total : p.hash_bytes_total;
    if (!(total > 0)) return null;
    return Math.min(1, Math.max(0, done / total));
  }

  function progressBlock(p) {
    const box = element("div", "folder__progress");
    const track = element("div", "progress");
    const fill = element("div", "progress__fill");
    const share = fraction(p);
    track.setAttribute("role", "progressbar");
    track.setAttribute("aria-label", p.phase_text);
    if (share === null) {
      fill.classList.add("progress__fill--busy");
    } else {
      fill.style.width = (share * 100).toFixed(1) + "%";
      track.setAttribute("aria-valuenow", String(Math.round(share * 100)));
    }
    track.append(fill);
    const line = p.phase_text + (p.figures ? " · " + p.figures : "");
    box.append(track, element("p", "folder__figures", line));
    if (p.current && p.phase === "uploading") {
      box.append(element("p", "folder__current", "Gönderilen: " + middleCut(p.current, 64)));
    }
    return box;
  }

  // A long path shortened in its middle, so that both its folder and its file name show.
  function middleCut(text, most) {
    const chars = [...text];
    if (chars.length <= most) return text;
    const half = Math.floor((most - 1) / 2);
    return chars.slice(0, half).join("") + "…" + chars.slice(chars.length - half).join("");
  }

  // "37 dosya gönderilmedi", opening to each reason with its count and paths (always as text).
  function skippedBlock(s) {
    const box = element("details", "folder__skipped");
    box.append(element("summary", "folder__skipped-title", count(s.total) + " dosya gönderilmedi"));
    for (const r of Array.isArray(s.reasons) ? s.reasons : []) {
      box.append(element("p", "folder__reason", r.text + ": " + count(r.count)));
      const list = element("ul", "folder__paths");
      const paths = Array.isArray(r.paths) ? r.paths : [];
      paths.forEach((path, i) => {
        const why = Array.isArray(r.errors) && r.errors[i] ? " (" + r.errors[i] + ")" : "";
        list.append(element("li", "", path + why));
      });
      if (r.count > paths.length) {
        list.append(element("li", "folder__more", "… ve " + count(r.count - paths.length) + " dosya daha"));
      }
      box.append(list);
    }
    return box;
  }

  function metaLine(folder) {
    const parts = [];
    if (folder.company) parts.push(folder.company);
    parts.push(folder.last_run ? "son eşitleme " + folder.last_run : "henüz eşitlenmedi");
    parts.push(folder.files + " dosya izleniyor");
    return parts.join(" · ");
  }

  function folderCard(folder) {
    const card = element("article", "card folder");
    card.dataset.id = folder.id;

    const head = element("div", "folder__head");
    head.append(element("h3", "folder__name", folder.name), badge(folder));
    card.append(head);

    card.append(element("p", "folder__path", folder.path));
    card.append(element("p", "folder__meta", metaLine(folder)));
    if (folder.over_limit_text) card.append(element("p", "folder__notice", folder.over_limit_text));
    const p = progressOf(folder);
    if (p) card.append(progressBlock(p));
    const s = skippedOf(folder);
    if (s && s.total > 0) card.append(skippedBlock(s));
    if (folder.note) card.append(element("p", "folder__note", "Kavra: " + folder.note));
    // The App's sentence when it sends one (the whole text is in the log and the details).
    if (folder.error || folder.error_text) card.append(element("p", "error", folder.error_text || folder.error));

    const actions = element("div", "folder__actions");
    if (folder.revoked === true) {
      actions.append(button("button", "Yeniden bağla", () => reconnect(folder)));
    }
    actions.append(button("button button--ghost", "Bırak", () => leave(folder)));
    card.append(actions);
    return card;
  }

  function render() {
    const folders = Array.isArray(overview.folders) ? overview.folders : [];
    const syncing = overview.syncing === true;

    ui.folders.replaceChildren(...folders.map(folderCard));
    ui.addTitle.textContent =
      folders.length === 0 ? "Bilgisayarınızdaki bir klasörü Kavra'ya bağlayın" : "Klasör ekle";
    ui.status.textContent = syncing ? "Eşitleniyor…" : folders.length + " klasör bağlı";
    ui.sync.disabled = syncing || folders.length === 0;
    if (overview.pending) ui.chosen.textContent = overview.pending;
    ui.server.textContent = overview.server;
    ui.autostart.checked = overview.autostart === true;
  }

  // Overlapping refreshes are not merged: whichever reply arrives last is shown.
  async function refresh() {
    let reply;
    try {
      reply = await call("Overview");
    } catch (err) {
      ui.status.textContent = message(err);
      return;
    }
    overview = reply;
    render();
    refreshSettings();
    try {
      const got = await call("Activity");
      if (got && typeof got === "object") {
        activity = { progress: got.progress || null, folders: got.folders || {} };
        render();
      }
    } catch (err) {
      // The overview is shown; what it lacks stays as it was.
    }
  }

  // A progress event redraws the badge and bar of the folder under way, nothing else, so an
  // opened account stays open.
  async function progressed() {
    let p;
    try {
      p = await call("Progress");
    } catch (err) {
      return;
    }
    const before = activity.progress;
    activity = { ...activity, progress: p && typeof p === "object" ? p : null };
    if (!overview) return;
    for (const folder of Array.isArray(overview.folders) ? overview.folders : []) {
      const touched = [before, activity.progress].some((q) => q && q.folder_id === folder.id);
      if (!touched) continue;
      const card = [...ui.folders.children].find((c) => c.dataset.id === folder.id);
      if (!card) continue;
      card.querySelector(".badge").replaceWith(badge(folder));
      const old = card.querySelector(".folder__progress");
      const now = progressOf(folder);
      if (now && old) old.replaceWith(progressBlock(now));
      else if (now) card.querySelector(".folder__meta").after(progressBlock(now));
      else if (old) old.remove();
    }
  }

  // Pausing and the upload cap: a row of its own in the footer, made once the
  // App answers "Settings".
  const LIMITS = [0, 250000, 500000, 1000000, 2000000, 5000000, 10000000];
  let settings = null;

  function rateText(bytes) {
    if (!bytes) return "sınırsız";
    for (const [unit, size] of [["GB", 1e9], ["MB", 1e6], ["KB", 1e3]]) {
      if (bytes >= size) {
        const value = Math.round((bytes / size) * 10) / 10;
        return String(value).replace(".", ",") + " " + unit + "/sn";
      }
    }
    return bytes + " B/sn";
  }

  function buildSettings() {
    const row = element("div", "row settings");
    row.id = "sync-settings";
    const state = element("span", "settings__state");
    state.id = "pause-state";
    const pause = button("button button--ghost", "1 saat duraklat", () => change("Pause", 3600));
    pause.id = "pause";
    const resume = button("button", "Sürdür", () => change("Resume"));
    resume.id = "resume";
    const limit = element("select", "settings__limit");
    limit.id = "upload-limit";
    limit.addEventListener("change", () => change("SetUploadLimit", Number(limit.value)));
    const label = element("label", "settings__label", "Yükleme hızı: ");
    label.append(limit);
    row.append(state, pause, resume, label);
    const error = element("p", "error");
    error.id = "settings-error";
    error.hidden = true;
    const foot = document.querySelector(".foot");
    foot.prepend(row, error);
    return { state, pause, resume, limit, error };
  }

  function renderSettings(s) {
    const paused = s.paused === true;
    settings.state.textContent = paused
      ? "Eşitleme duraklatıldı" + (s.paused_until ? ", " + s.paused_until + " saatine kadar." : ".")
      : "";
    settings.state.hidden = !paused;
    settings.pause.hidden = paused;
    settings.resume.hidden = !paused;
    const limit = Number(s.upload_limit) || 0;
    const values = LIMITS.includes(limit) ? LIMITS : [...LIMITS, limit].sort((a, b) => a - b);
    settings.limit.replaceChildren(
      ...values.map((v) => {
        const option = element("option", "", rateText(v));
        option.value = String(v);
        return option;
      }),
    );
    settings.limit.value = String(limit);
  }

  async function refreshSettings() {
    let reply;
    try {
      reply = await call("Settings");
    } catch {
      return;
    }
    if (!reply || typeof reply !== "object") return;
    if (!settings) settings = buildSettings();
    renderSettings(reply);
  }

  async function change(method, ...params) {
    show(settings.error, "");
    try {
      await call(method, ...params);
    } catch (err) {
      show(settings.error, message(err));
    }
    refresh();
  }

  function useFolder(path) {
    ui.chosen.textContent = path;
    ui.code.focus();
  }

  async function reconnect(folder) {
    try {
      useFolder(await call("Reconnect", folder.id));
    } catch (err) {
      show(ui.addError, message(err));
    }
  }

  async function leave(folder) {
    const question =
      '"' + folder.name + "\" bu bilgisayarda bırakılsın mı? Kavra'daki bağlantıyı panelden kaldırın.";
    if (!window.confirm(question)) return;
    try {
      await call("Remove", folder.id);
    } catch (err) {
      show(ui.addError, message(err));
    }
    refresh();
  }

  // Connection codes read like K7QM-2XDP: capitals and digits only, at most eight,
  // a hyphen after the fourth.
  function formatCode(raw) {
    const kept = raw.toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 8);
    return kept.length > 4 ? kept.slice(0, 4) + "-" + kept.slice(4) : kept;
  }

  function openPanel() {
    if (overview) window.location.href = overview.panel;
  }

  function editServer(editing) {
    ui.server.hidden = editing;
    ui.serverInput.hidden = !editing;
    ui.serverSave.hidden = !editing;
  }

  ui.choose.addEventListener("click", async () => {
    show(ui.addError, "");
    try {
      const path = await call("ChooseFolder");
      if (path) useFolder(path);
    } catch (err) {
      show(ui.addError, message(err));
    }
  });

  ui.code.addEventListener("input", () => {
    const formatted = formatCode(ui.code.value);
    if (ui.code.value !== formatted) ui.code.value = formatted;
  });

  ui.connect.addEventListener("submit", async (event) => {
    event.preventDefault();
    show(ui.addError, "");
    ui.connectButton.disabled = true;
    try {
      await call("Connect", "", ui.code.value);
      ui.code.value = "";
      ui.chosen.textContent = "";
      refresh();
    } catch (err) {
      show(ui.addError, message(err));
    } finally {
      ui.connectButton.disabled = false;
    }
  });

  ui.autostart.addEventListener("change", async () => {
    const on = ui.autostart.checked;
    show(ui.autostartError, "");
    try {
      await call("SetAutostart", on);
    } catch (err) {
      ui.autostart.checked = !on;
      show(ui.autostartError, message(err));
    }
  });

  ui.server.addEventListener("click", () => {
    editServer(true);
    ui.serverInput.value = overview ? overview.server : "";
    ui.serverInput.focus();
  });

  ui.serverForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    show(ui.serverError, "");
    try {
      await call("SetServer", ui.serverInput.value);
    } catch (err) {
      show(ui.serverError, message(err));
      return;
    }
    editServer(false);
    refresh();
  });

  ui.panel.addEventListener("click", openPanel);
  ui.getCode.addEventListener("click", openPanel);

  // The pass's progress arrives through the change event; a failure is not shown.
  ui.sync.addEventListener("click", () => {
    call("SyncNow").catch(() => {});
  });

  if (window.kavra && typeof window.kavra.on === "function") {
    window.kavra.on("kavra:changed", () => refresh());
    window.kavra.on("kavra:progress", () => progressed());
  }
  setInterval(refresh, REFRESH_MS);
  refresh();
})();
