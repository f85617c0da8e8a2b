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
//         "Settings"      ()          -> {paused, paused_until, upload_limit, managed}; shells
//                                        without it answer otherwise, and the page then leaves
//                                        it out. `managed` lists the settings the administrator's
//                                        policy keeps from users ("server", "upload_limit",
//                                        "pause", ...): their controls are shown but disabled
//         "Pause"         (seconds)   -> null (0: until resumed)
//         "Resume"        ()          -> null, and a pass starts
//         "SetUploadLimit"(bytes/s)   -> null (0: no cap)
//         "SetProxy"      (mode, address, user, password) -> null; mode "system", "none" or
//                                        "address" (the others "" then). Settings' proxy_mode,
//                                        proxy_address and proxy_user fill the form; the
//                                        password kept is never sent to the page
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

  // Folders whose account of files not sent the user opened; a redraw keeps them open.
  const openReasons = new Set();

  // The browser tells of an opened or closed account with a task of its own, which can come
  // after a redraw that was already queued; so what is on screen is read just before the cards
  // are drawn anew, and the toggle event only keeps the set current between redraws.
  function rememberOpenReasons() {
    for (const box of ui.folders.querySelectorAll(".folder__skipped")) {
      const id = box.closest(".folder")?.dataset.id;
      if (!id) continue;
      if (box.open) openReasons.add(id);
      else openReasons.delete(id);
    }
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
  function skippedBlock(s, folder) {
    const box = element("details", "folder__skipped");
    const summary = element("summary", "folder__skipped-title", count(s.total) + " dosya gönderilmedi");
    summary.dataset.action = "reasons";
    box.append(summary);
    box.open = openReasons.has(folder.id);
    box.addEventListener("toggle", () => {
      if (box.open) openReasons.add(folder.id);
      else openReasons.delete(folder.id);
    });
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

  function folderCard(folder, index) {
    const card = element("article", "card folder");
    card.dataset.id = folder.id;
    card.setAttribute("role", "listitem");

    const head = element("div", "folder__head");
    const name = element("h3", "folder__name", folder.name);
    name.id = "folder-name-" + index;
    head.append(name, badge(folder));
    card.append(head);

    card.append(element("p", "folder__path", folder.path));
    card.append(element("p", "folder__meta", metaLine(folder)));
    if (folder.over_limit_text) card.append(element("p", "folder__notice", folder.over_limit_text));
    const p = progressOf(folder);
    if (p) card.append(progressBlock(p));
    const s = skippedOf(folder);
    if (s && s.total > 0) card.append(skippedBlock(s, folder));
    if (folder.note) card.append(element("p", "folder__note", "Kavra: " + folder.note));
    // The App's sentence when it sends one (the whole text is in the log and the details).
    if (folder.error || folder.error_text) card.append(element("p", "error", folder.error_text || folder.error));

    // Every card has the same two buttons: each is described by its folder's name, so that a
    // screen reader tells which folder it acts on.
    const actions = element("div", "folder__actions");
    if (folder.revoked === true) {
      const again = button("button", "Yeniden bağla", () => reconnect(folder));
      again.dataset.action = "reconnect";
      actions.append(again);
    }
    const drop = button("button button--ghost", "Bırak", () => leave(folder));
    drop.dataset.action = "leave";
    actions.append(drop);
    for (const b of actions.children) b.setAttribute("aria-describedby", name.id);
    card.append(actions);
    return card;
  }

  // Above the cards, once there are folders: a heading for the list, a summary line of how the
  // folders stand and, from MANY folders on, a filter box and a choice of order. Beside them two
  // regions that screen readers speak but nobody sees: one, polite, for the pass under way (at
  // most every ANNOUNCE_MS), one, assertive, for a folder that newly fails.
  const MANY = 6;
  const ANNOUNCE_MS = 5000;
  const ORDERS = [
    ["added", "Eklenme sırası"],
    ["name", "Ada göre"],
    ["state", "Duruma göre"],
  ];
  // How a folder stands, for the summary and the order by state (attention first).
  const STATES = ["failing", "syncing", "paused", "waiting", "synced"];
  const STATE_WORDS = {
    synced: "eşitlendi",
    failing: "sorunlu",
    paused: "duraklatıldı",
    syncing: "eşitleniyor",
    waiting: "bekliyor",
  };

  const list = (() => {
    let tools = null;
    let globalPaused = false;
    let lastSaid = -Infinity;
    let errors = null;

    const lower = (text) => String(text || "").toLocaleLowerCase("tr-TR");

    function stateOf(folder) {
      if (folder.revoked === true || folder.error) return "failing";
      const s = skippedOf(folder);
      if (s && s.wanted_unsent > 0) return "failing";
      if (progressOf(folder)) return "syncing";
      if (globalPaused || folder.paused === true) return "paused";
      return folder.last_run ? "synced" : "waiting";
    }

    function build() {
      const box = element("div", "tools");
      box.id = "folder-tools";
      const title = element("h2", "visually-hidden", "Bağlı klasörler");
      title.id = "folders-title";
      const summary = element("p", "tools__summary");
      summary.id = "summary";
      const controls = element("div", "row tools__controls");
      const filter = element("input", "input tools__filter");
      filter.id = "filter";
      filter.type = "search";
      filter.autocomplete = "off";
      filter.spellcheck = false;
      const filterLabel = element("label", "tools__label", "Klasör ara");
      filterLabel.htmlFor = filter.id;
      const order = element("select", "settings__limit tools__order");
      order.id = "order";
      order.append(
        ...ORDERS.map(([value, text]) => {
          const option = element("option", "", text);
          option.value = value;
          return option;
        }),
      );
      const orderLabel = element("label", "tools__label", "Sırala");
      orderLabel.htmlFor = order.id;
      controls.append(filterLabel, filter, orderLabel, order);
      const found = element("p", "tools__found");
      found.id = "found";
      found.setAttribute("role", "status");
      const spoken = element("div", "visually-hidden");
      spoken.id = "spoken";
      spoken.setAttribute("aria-live", "polite");
      const alarm = element("div", "visually-hidden");
      alarm.id = "alarm";
      alarm.setAttribute("role", "alert");
      box.append(title, summary, controls, found, spoken, alarm);
      ui.folders.before(box);
      ui.folders.setAttribute("role", "list");
      filter.addEventListener("input", () => overview && render());
      order.addEventListener("change", () => overview && render());
      return { box, summary, controls, filter, order, found, spoken, alarm };
    }

    // The folders to draw: those the filter matches (name, path or company, in Turkish case),
    // in the chosen order; the order received unless the user chose another.
    function shown(folders) {
      if (!tools) tools = build();
      const many = folders.length >= MANY;
      const query = many ? lower(tools.filter.value.trim()) : "";
      let out = folders.filter(
        (f) => query === "" || [f.name, f.path, f.company].some((t) => lower(t).includes(query)),
      );
      const by = many ? tools.order.value : "added";
      if (by === "name") {
        out = out.slice().sort((a, b) => String(a.name).localeCompare(String(b.name), "tr-TR"));
      } else if (by === "state") {
        const rank = (f) => STATES.indexOf(stateOf(f));
        out = out.slice().sort((a, b) => rank(a) - rank(b));
      }
      return out;
    }

    function summarise(folders) {
      const counts = Object.fromEntries(STATES.map((k) => [k, 0]));
      for (const f of folders) counts[stateOf(f)] += 1;
      const parts = ["synced", "failing", "paused", "syncing", "waiting"]
        .filter((k) => counts[k] > 0 || k === "synced" || k === "failing" || k === "paused")
        .map((k) => count(counts[k]) + " " + STATE_WORDS[k]);
      tools.summary.textContent = parts.join(" · ");
    }

    // A folder whose error is new or changed since the last overview is announced at once; the
    // errors the page opens with are on screen and read with it.
    function alarms(folders) {
      const now = new Map(folders.filter((f) => f.error).map((f) => [f.id, f.error]));
      if (errors) {
        const fresh = folders.filter((f) => f.error && errors.get(f.id) !== f.error);
        if (fresh.length > 0) tools.alarm.textContent = fresh.map((f) => f.name + ": " + f.error).join(". ");
      }
      errors = now;
    }

    function update(folders, drawn) {
      tools.box.hidden = folders.length === 0;
      tools.controls.hidden = folders.length < MANY;
      summarise(folders);
      tools.found.textContent =
        drawn === folders.length ? "" : count(drawn) + " / " + count(folders.length) + " klasör gösteriliyor";
      alarms(folders);
    }

    // The pass under way, spoken now and then; the bar itself moves silently.
    function progress(folder, p) {
      if (!tools || !p) return;
      const now = Date.now();
      if (now - lastSaid < ANNOUNCE_MS) return;
      lastSaid = now;
      tools.spoken.textContent = folder.name + ": " + p.phase_text + (p.figures ? " · " + p.figures : "");
    }

    function paused(on) {
      globalPaused = on;
      if (tools && overview) summarise(Array.isArray(overview.folders) ? overview.folders : []);
    }

    return { shown, update, progress, paused };
  })();

  function render() {
    const folders = Array.isArray(overview.folders) ? overview.folders : [];
    const syncing = overview.syncing === true;

    // The cards are drawn anew; the control that had the focus gets it back in its new card.
    const focused = document.activeElement;
    const from = focused && ui.folders.contains(focused) ? focused.closest(".folder") : null;
    const shown = list.shown(folders);
    rememberOpenReasons();
    ui.folders.replaceChildren(...shown.map(folderCard));
    if (from && focused.dataset.action) {
      const card = [...ui.folders.children].find((c) => c.dataset.id === from.dataset.id);
      const again = card && card.querySelector('[data-action="' + focused.dataset.action + '"]');
      if (again) again.focus();
    }
    list.update(folders, shown.length);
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
      if (now) list.progress(folder, now);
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
    // The network as the background passes see it ("Çevrimdışı"), waiting
    // on a metered connection when asked to, and the way to the server.
    const network = element("span", "settings__state settings__network");
    network.id = "network-state";
    network.setAttribute("role", "status");
    const metered = element("input", "settings__metered");
    metered.type = "checkbox";
    metered.id = "pause-on-metered";
    metered.addEventListener("change", () => change("SetPauseOnMetered", metered.checked));
    const meteredLabel = element("label", "settings__label");
    meteredLabel.append(metered, element("span", "", "Ölçülü bağlantıda duraklat"));
    row.append(network, state, pause, resume, label, meteredLabel);
    const proxy = element("p", "settings__proxy");
    proxy.id = "proxy-line";
    const proxyValue = element("span", "settings__proxy-value");
    proxyValue.id = "proxy-in-effect";
    const proxyEdit = button("button button--ghost settings__proxy-edit", "Değiştir", () => openProxyForm());
    proxyEdit.id = "proxy-edit";
    proxyEdit.setAttribute("aria-expanded", "false");
    proxyEdit.setAttribute("aria-controls", "proxy-form");
    proxy.append(element("span", "", "Vekil sunucu (proxy):"), " ", proxyValue, " ", proxyEdit);
    const proxyForm = buildProxyForm();
    const managed = element("p", "settings__managed", "Bazı ayarları yöneticiniz belirliyor.");
    managed.id = "managed-note";
    managed.hidden = true;
    const error = element("p", "error");
    error.id = "settings-error";
    error.setAttribute("role", "alert");
    error.hidden = true;
    const foot = document.querySelector(".foot");
    foot.prepend(row, proxy, proxyForm.form, managed, error);
    return {
      state,
      pause,
      resume,
      limit,
      managed,
      error,
      network,
      metered,
      meteredLabel,
      proxy,
      proxyValue,
      proxyEdit,
      proxyForm,
      last: {},
    };
  }

  // The form behind "Değiştir": the system's proxy, none, or an address with
  // an optional user name and password. It starts from what the App last
  // said, and the password kept is never brought back into the page.
  function buildProxyForm() {
    const form = element("form", "settings__proxy-form");
    form.id = "proxy-form";
    form.hidden = true;
    form.noValidate = true;
    const fieldset = element("fieldset", "settings__proxy-choice");
    const legend = element("legend", "", "Vekil sunucu (proxy):");
    fieldset.append(legend);
    const modes = {};
    const choice = (value, text) => {
      const radio = element("input", "");
      radio.type = "radio";
      radio.name = "proxy-mode";
      radio.value = value;
      radio.id = "proxy-mode-" + value;
      radio.addEventListener("change", () => enableProxyFields());
      modes[value] = radio;
      const label = element("label", "settings__label settings__proxy-mode");
      const caption = element("span", "", text);
      caption.id = "proxy-mode-" + value + "-text";
      label.append(radio, " ", caption);
      return label;
    };
    const address = element("input", "input input--wide settings__proxy-input");
    address.type = "text";
    address.id = "proxy-address";
    address.autocomplete = "off";
    address.spellcheck = false;
    address.setAttribute("aria-labelledby", "proxy-mode-address-text");
    const addressRow = element("div", "settings__proxy-address");
    addressRow.append(choice("address", "Bu vekil sunucu:"), " ", address);
    fieldset.append(choice("system", "Sistem ayarı"), choice("none", "Doğrudan bağlan"), addressRow);
    const field = (id, text, type) => {
      const input = element("input", "input input--wide settings__proxy-input");
      input.type = type;
      input.id = id;
      input.autocomplete = "off";
      const label = element("label", "settings__label settings__proxy-field");
      label.append(element("span", "", text), " ", input);
      return [label, input];
    };
    const [userLabel, user] = field("proxy-user", "Kullanıcı adı", "text");
    const [passwordLabel, password] = field("proxy-password", "Parola", "password");
    const save = element("button", "button", "Kaydet");
    save.type = "submit";
    save.id = "proxy-save";
    const cancel = button("button button--ghost", "Vazgeç", () => closeProxyForm());
    cancel.id = "proxy-cancel";
    const actions = element("div", "row settings__proxy-actions");
    actions.append(save, cancel);
    form.append(fieldset, userLabel, passwordLabel, actions);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      saveProxy();
    });
    return { form, modes, address, user, password, save };
  }

  function proxyMode() {
    const checked = Object.values(settings.proxyForm.modes).find((r) => r.checked);
    return checked ? checked.value : "system";
  }

  // The address, the user name and the password belong to the address choice only.
  function enableProxyFields() {
    const f = settings.proxyForm;
    const off = proxyMode() !== "address";
    f.address.disabled = f.user.disabled = f.password.disabled = off;
  }

  function openProxyForm() {
    const f = settings.proxyForm;
    const s = settings.last;
    const mode = ["system", "none", "address"].includes(s.proxy_mode) ? s.proxy_mode : "system";
    f.modes[mode].checked = true;
    f.address.value = typeof s.proxy_address === "string" ? s.proxy_address : "";
    f.user.value = typeof s.proxy_user === "string" ? s.proxy_user : "";
    f.password.value = "";
    f.password.placeholder = f.user.value ? "değişmedi" : "";
    enableProxyFields();
    f.form.hidden = false;
    settings.proxyEdit.setAttribute("aria-expanded", "true");
    f.modes[mode].focus();
  }

  function closeProxyForm() {
    const f = settings.proxyForm;
    f.form.hidden = true;
    f.password.value = "";
    settings.proxyEdit.setAttribute("aria-expanded", "false");
  }

  async function saveProxy() {
    const f = settings.proxyForm;
    const mode = proxyMode();
    const fields = mode === "address" ? [f.address.value.trim(), f.user.value.trim(), f.password.value] : ["", "", ""];
    show(settings.error, "");
    f.save.disabled = true;
    try {
      await call("SetProxy", mode, ...fields);
      closeProxyForm();
      settings.proxyEdit.focus();
    } catch (err) {
      show(settings.error, message(err));
    } finally {
      f.save.disabled = false;
    }
    refresh();
  }

  function renderSettings(s) {
    settings.last = s;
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
    // What the administrator's policy sets stays in view, but cannot be changed here.
    const managed = Array.isArray(s.managed) ? s.managed : [];
    settings.pause.disabled = settings.resume.disabled = managed.includes("pause");
    settings.limit.disabled = managed.includes("upload_limit");
    ui.server.disabled = managed.includes("server");
    settings.managed.hidden = managed.length === 0;
    settings.proxyEdit.disabled = managed.includes("proxy");
    if (settings.proxyEdit.disabled && !settings.proxyForm.form.hidden) closeProxyForm();
    for (const control of [settings.pause, settings.resume, settings.limit, ui.server, settings.proxyEdit]) {
      if (control.disabled) control.setAttribute("aria-describedby", "managed-note");
      else control.removeAttribute("aria-describedby");
    }
    const network = typeof s.network === "string" ? s.network : "";
    settings.network.textContent = network;
    settings.network.hidden = network === "";
    // Shells that do not know these keys leave the controls out.
    settings.meteredLabel.hidden = typeof s.pause_on_metered !== "boolean";
    settings.metered.checked = s.pause_on_metered === true;
    const proxy = typeof s.proxy === "string" ? s.proxy : "";
    settings.proxyValue.textContent = proxy;
    settings.proxy.hidden = proxy === "";
    list.paused(paused);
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

// The page in another language, when the window gives one (translate.js).
window.kavraTranslatePage(".folder__name, .folder__path, .folder .error, .chosen, #server, .folder__paths");
