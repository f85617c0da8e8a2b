// The page for everyone: axe-core's WCAG 2.2 AA rules in each state and look, the keyboard alone,
// what screen readers are told, large text, reduced motion, and finding a folder among 500.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, it } = require("node:test");
const { setUp, overview, folder, calls, waitText, waitCalls } = require("./harness");

let env;
before(async () => {
  env = await setUp();
});
after(async () => {
  await env?.close();
});

const ok = (value) => ({ value });
const fail = (error) => ({ error });
const AXE = fs.readFileSync(path.join(__dirname, "node_modules/axe-core/axe.min.js"), "utf8");
const WCAG = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"];
const ACCENT = "#0d9488";

const id = (n) => "00000000-0000-4000-8000-" + String(n).padStart(12, "0");

function progress(fields = {}) {
  return {
    phase: "uploading",
    phase_text: "Gönderiliyor",
    folder_id: id(1),
    send_bytes: 120e6,
    send_bytes_total: 500e6,
    figures: "412/2.000 dosya · 120/500 MB",
    ...fields,
  };
}

const reasons = {
  total: 3,
  wanted_unsent: 1,
  reasons: [
    { key: "locked", text: "Başka bir programda açık", count: 2, paths: ["Ocak.xlsx", "Şubat.xlsx"], errors: [] },
    { key: "large", text: "Çok büyük", count: 1, paths: ["yedek.zip"], errors: [] },
  ],
};

// 500 folders of every kind: every 50th failing, every 7th never synced, the rest synced.
function many(n = 500) {
  return Array.from({ length: n }, (_, i) =>
    folder({
      id: id(i + 1),
      name: "Müşteri " + String(n - i).padStart(3, "0"),
      path: "/srv/muhasebe/musteri-" + (n - i),
      company: i % 2 ? "Orbelan Gıda A.Ş." : "Işık Tekstil Ltd.",
      last_run: i % 7 === 3 ? "" : "05.03.2025 14:07",
      files: 100,
      error: i % 50 === 10 ? "Kavra 500 döndü" : "",
    }),
  );
}

// Each state of the page the checks go through: the bridge's script and what shows it is drawn.
const STATES = {
  "no folder": { script: { Overview: ok(overview()) }, ready: "#add-title" },
  syncing: {
    script: {
      Overview: ok(overview({ syncing: true, folders: [folder({ id: id(1), last_run: "05.03.2025 14:07", files: 2000 })] })),
      Activity: ok({ progress: progress(), folders: {} }),
    },
    ready: ".progress",
  },
  failing: {
    script: {
      Overview: ok(
        overview({
          folders: [
            folder({ id: id(1), error: "Kavra 500 döndü" }),
            folder({ id: id(2), name: "Eski ERP", revoked: true, error: "bağlantı panelden kaldırılmış" }),
          ],
        }),
      ),
    },
    ready: ".badge--off",
  },
  paused: {
    script: {
      Overview: ok(overview({ folders: [folder({ id: id(1), last_run: "05.03.2025 14:07", files: 12 })] })),
      Settings: ok({ paused: true, paused_until: "15:30", upload_limit: 1000000 }),
    },
    ready: "#resume:not([hidden])",
  },
  "proxy form": {
    script: {
      Overview: ok(overview({ folders: [folder({ id: id(1), last_run: "05.03.2025 14:07", files: 12 })] })),
      Settings: ok({
        paused: false,
        upload_limit: 0,
        proxy: "http://vekil:3128 (ayar)",
        proxy_mode: "address",
        proxy_address: "http://vekil:3128",
        proxy_user: "ayse",
      }),
    },
    ready: "#proxy-edit",
    then: (page) => page.click("#proxy-edit"),
  },
  "many folders": {
    script: { Overview: ok(overview({ folders: many() })), Settings: ok({ paused: false, upload_limit: 0 }) },
    ready: "#filter",
  },
  "reasons open": {
    script: {
      Overview: ok(overview({ folders: [folder({ id: id(1), last_run: "05.03.2025 14:07", files: 214 })] })),
      Activity: ok({ progress: null, folders: { [id(1)]: reasons } }),
    },
    ready: ".folder__skipped",
    then: (page) => page.click(".folder__skipped-title"),
  },
};

// `options.script` replaces parts of the state's script.
async function openState(name, options = {}) {
  const state = STATES[name];
  const page = await env.open({ ...state.script, ...options.script }, options);
  await page.waitForSelector(state.ready, { state: "attached", timeout: 15000 });
  if (state.then) await state.then(page);
  return page;
}

// axe-core's violations at WCAG 2.2 AA, each as [rule, [target, foreground, background]...].
async function violations(page) {
  // axe waits on timers of its own, which the tests' stopped clock would hold for ever.
  await page.clock.resume();
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: AXE });
  const found = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] }),
    WCAG,
  );
  return found.violations.map((v) => [
    v.id,
    v.nodes.map((n) => {
      const data = (n.any[0] && n.any[0].data) || {};
      return [n.target.join(" "), data.fgColor, data.bgColor];
    }),
  ]);
}

// Only the specified accent may fall short, and only in its contrast: as text, or under white.
function beyondAccent(found) {
  return found
    .map(([rule, nodes]) => [
      rule,
      nodes.filter(([, fg, bg]) => rule !== "color-contrast" || (fg !== ACCENT && bg !== ACCENT)),
    ])
    .filter(([, nodes]) => nodes.length > 0);
}

describe("axe-core at WCAG 2.2 AA", () => {
  // Each state once, in the four looks: light and dark, each as specified and with more contrast.
  for (const name of Object.keys(STATES)) {
    it(`finds nothing with more contrast and only the accent's contrast otherwise: ${name}`, async () => {
      const page = await openState(name, name === "many folders" ? { script: { Overview: ok(overview({ folders: many(60) })) } } : {});
      for (const colorScheme of ["light", "dark"]) {
        for (const contrast of ["more", "no-preference"]) {
          await page.emulateMedia({ colorScheme, contrast });
          const found = await violations(page);
          const look = `${colorScheme}, ${contrast === "more" ? "more contrast" : "default look"}`;
          if (contrast === "more") assert.deepEqual(found, [], look);
          else assert.deepEqual(beyondAccent(found), [], look);
        }
      }
      assert.deepEqual(page.errors, []);
    });
  }

  it("keeps the specified accent in the default look and deepens it only on request", async () => {
    const accent = async (options) => {
      const page = await openState("failing", options);
      const got = await page.evaluate(() => {
        const style = getComputedStyle(document.querySelector("#panel"));
        return [style.backgroundColor, style.color];
      });
      await page.context().close();
      return got;
    };
    assert.deepEqual(await accent({}), ["rgb(13, 148, 136)", "rgb(255, 255, 255)"]);
    assert.deepEqual(await accent({ look: { contrast: "more" } }), ["rgb(15, 95, 88)", "rgb(255, 255, 255)"]);
    // A high-contrast theme, told by the window on the root element, has the same effect.
    const page = await openState("failing");
    await page.evaluate(() => document.documentElement.setAttribute("data-contrast", "more"));
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#panel")).backgroundColor), "rgb(15, 95, 88)");
    assert.deepEqual(await violations(page), []);
  });
});

// The focused element as "tag#id" or its text.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return el.id ? "#" + el.id : el.textContent.trim();
  });
}

async function tabTo(page, want, limit = 40) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    const now = await focused(page);
    seen.push(now);
    if (now === want) return seen;
  }
  assert.fail(`${want} never got the focus; went through ${seen.join(", ")}`);
}

describe("the keyboard alone", () => {
  it("reaches every control in reading order, with a visible ring", async () => {
    const page = await env.open({
      Overview: ok(
        overview({
          folders: [
            folder({ id: id(1), last_run: "05.03.2025 14:07" }),
            folder({ id: id(2), name: "Eski ERP", revoked: true, error: "bağlantı panelden kaldırılmış" }),
          ],
        }),
      ),
      Activity: ok({ progress: null, folders: { [id(1)]: reasons } }),
      Settings: ok({ paused: false, upload_limit: 0 }),
    });
    await page.waitForSelector("#pause");
    const order = await tabTo(page, "#server");
    assert.deepEqual(order, [
      "#sync",
      "#panel",
      "3 dosya gönderilmedi",
      "Bırak",
      "Yeniden bağla",
      "Bırak",
      "#choose",
      "#code",
      "#connect-button",
      "#get-code",
      "#pause",
      "#upload-limit",
      "#autostart",
      "#server",
    ]);
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return [style.outlineStyle, style.outlineWidth];
    });
    assert.deepEqual(ring, ["solid", "2px"]);
  });

  it("runs every action", async () => {
    const page = await env.open({
      Overview: ok(
        overview({
          panel: env.panel,
          folders: [
            folder({ id: id(1), last_run: "05.03.2025 14:07" }),
            folder({ id: id(2), name: "Eski ERP", revoked: true }),
          ],
        }),
      ),
      Activity: ok({ progress: null, folders: { [id(1)]: reasons } }),
      Settings: ok({ paused: false, upload_limit: 0 }),
      ChooseFolder: ok("/home/ayse/Muhasebe"),
      Reconnect: ok("/home/ayse/ERP"),
    });
    await page.waitForSelector("#pause");
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      d.accept();
    });
    const press = async (target, key) => {
      await tabTo(page, target);
      await page.keyboard.press(key);
    };

    await press("#sync", "Enter");
    await waitCalls(page, "SyncNow", 1);

    await press("3 dosya gönderilmedi", "Enter");
    assert.equal(await page.evaluate(() => document.querySelector(".folder__skipped").open), true);
    // The paths are text inside the opened account, read in order after its summary.
    assert.match(await page.textContent(".folder__skipped"), /Ocak\.xlsx.*Şubat\.xlsx.*yedek\.zip/s);

    await press("Bırak", "Enter");
    await waitCalls(page, "Remove", 1);
    assert.deepEqual(dialogs, ["\"Muhasebe\" bu bilgisayarda bırakılsın mı? Kavra'daki bağlantıyı panelden kaldırın."]);

    await page.focus("#panel");
    await press("Yeniden bağla", "Space");
    await waitCalls(page, "Reconnect", 1);
    assert.equal(await focused(page), "#code");
    await page.keyboard.type("k7qm2xdp");
    await page.keyboard.press("Enter");
    await waitCalls(page, "Connect", 1);

    await page.focus("#panel");
    await press("#choose", "Enter");
    await waitCalls(page, "ChooseFolder", 1);
    assert.equal(await focused(page), "#code");

    await press("#pause", "Enter");
    await waitCalls(page, "Pause", 1);
    await page.focus("#panel");
    await press("#upload-limit", "ArrowDown");
    await waitCalls(page, "SetUploadLimit", 1);
    await page.focus("#panel");
    await press("#autostart", "Space");
    await waitCalls(page, "SetAutostart", 1);
    await page.focus("#panel");
    await press("#server", "Enter");
    assert.equal(await focused(page), "#server-input");
    await page.keyboard.press("End");
    await page.keyboard.type("/");
    await page.keyboard.press("Enter");
    await waitCalls(page, "SetServer", 1);

    assert.deepEqual(
      (await calls(page)).map((c) => [c.method, c.params]).filter(([m]) => !["Overview", "Settings"].includes(m)),
      [
        ["SyncNow", []],
        ["Remove", [id(1)]],
        ["Reconnect", [id(2)]],
        ["Connect", ["", "K7QM-2XDP"]],
        ["ChooseFolder", []],
        ["Pause", [3600]],
        ["SetUploadLimit", [250000]],
        ["SetAutostart", [true]],
        ["SetServer", ["https://kavra.example.com/"]],
      ],
    );

    // Last, as it leaves the page: the panel.
    await page.focus("#sync");
    await press("#panel", "Enter");
    await page.waitForURL(env.panel);
  });

  it("keeps the focus and the opened account through a redraw", async () => {
    const page = await env.open({
      Overview: ok(overview({ folders: [folder({ id: id(1), last_run: "05.03.2025 14:07" })] })),
      Activity: ok({ progress: null, folders: { [id(1)]: reasons } }),
    });
    await page.waitForSelector(".folder__skipped");
    await tabTo(page, "3 dosya gönderilmedi");
    await page.keyboard.press("Enter");
    await tabTo(page, "Bırak");
    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await waitCalls(page, "Overview", 2);
    await waitCalls(page, "Activity", 2);
    assert.equal(await focused(page), "Bırak");
    assert.equal(await page.evaluate(() => document.querySelector(".folder__skipped").open), true);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "3 dosya gönderilmedi");
  });

  it("keeps an account opened just before a redraw, before the browser has told of it", async () => {
    const page = await env.open({
      Overview: ok(overview({ folders: [folder({ id: id(1), last_run: "05.03.2025 14:07" })] })),
      Activity: ok({ progress: null, folders: { [id(1)]: reasons } }),
    });
    await page.waitForSelector(".folder__skipped");
    // Opened and redrawn in one task: the toggle event is still queued when the cards are drawn.
    await page.evaluate(() => {
      document.querySelector(".folder__skipped-title").click();
      window.fakeBridge.emit("kavra:changed");
    });
    await waitCalls(page, "Activity", 2);
    assert.equal(await page.evaluate(() => document.querySelector(".folder__skipped").open), true);
    // And closed the same way, it stays closed.
    await page.evaluate(() => {
      document.querySelector(".folder__skipped-title").click();
      window.fakeBridge.emit("kavra:changed");
    });
    await waitCalls(page, "Activity", 3);
    assert.equal(await page.evaluate(() => document.querySelector(".folder__skipped").open), false);
  });
});

describe("what screen readers are told", () => {
  it("names the list of cards, their headings and which folder each button acts on", async () => {
    const page = await openState("failing");
    const tree = await page.evaluate(() => {
      const list = document.querySelector("#folders");
      return {
        list: [list.getAttribute("role"), list.getAttribute("aria-label")],
        items: [...list.children].map((c) => c.getAttribute("role")),
        heading: document.querySelector("#folders-title").textContent,
        described: [...document.querySelectorAll(".folder__actions button")].map(
          (b) => b.textContent + " → " + document.getElementById(b.getAttribute("aria-describedby")).textContent,
        ),
        alerts: ["add-error", "autostart-error", "server-error"].map((i) => document.getElementById(i).getAttribute("role")),
      };
    });
    assert.deepEqual(tree, {
      list: ["list", "Bağlı klasörler"],
      items: ["listitem", "listitem"],
      heading: "Bağlı klasörler",
      described: ["Bırak → Muhasebe", "Yeniden bağla → Eski ERP", "Bırak → Eski ERP"],
      alerts: ["alert", "alert", "alert"],
    });
  });

  it("speaks the pass under way at most every five seconds and a new failure at once", async () => {
    const page = await env.open({
      Overview: [
        ok(overview({ folders: [folder({ id: id(1), last_run: "05.03.2025 14:07" }), folder({ id: id(2), name: "Banka" })] })),
        ok(overview({ folders: [folder({ id: id(1), last_run: "05.03.2025 14:07" }), folder({ id: id(2), name: "Banka", error: "Kavra 500 döndü" })] })),
      ],
      Progress: [
        ok(progress({ figures: "1/4 dosya" })),
        ok(progress({ figures: "2/4 dosya" })),
        ok(progress({ figures: "3/4 dosya" })),
      ],
    });
    await waitText(page, "#status", "2 klasör bağlı");
    const live = () =>
      page.evaluate(() => ({
        polite: document.querySelector("#spoken").getAttribute("aria-live"),
        spoken: document.querySelector("#spoken").textContent,
        alarm: [document.querySelector("#alarm").getAttribute("role"), document.querySelector("#alarm").textContent],
      }));
    assert.deepEqual(await live(), { polite: "polite", spoken: "", alarm: ["alert", ""] });

    await page.evaluate(() => window.fakeBridge.emit("kavra:progress"));
    await waitText(page, "#spoken", "Muhasebe: Gönderiliyor · 1/4 dosya");
    await page.evaluate(() => window.fakeBridge.emit("kavra:progress"));
    await waitText(page, ".folder__figures", "Gönderiliyor · 2/4 dosya");
    assert.equal((await live()).spoken, "Muhasebe: Gönderiliyor · 1/4 dosya");
    await page.clock.runFor(5000);
    await page.evaluate(() => window.fakeBridge.emit("kavra:progress"));
    await waitText(page, "#spoken", "Muhasebe: Gönderiliyor · 3/4 dosya");

    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await waitText(page, "#alarm", "Banka: Kavra 500 döndü");
  });
});

describe("large text, small windows and motion", () => {
  // What does not fit: the page scrolling sideways, or a control whose text is cut.
  function overflow(page) {
    return page.evaluate(() => {
      const out = [];
      if (document.documentElement.scrollWidth > window.innerWidth) out.push("page " + document.documentElement.scrollWidth);
      for (const el of document.querySelectorAll("button, select, input, .badge, h2, h3, p, label, summary")) {
        if (el.getClientRects().length === 0 || el.classList.contains("visually-hidden")) continue;
        const box = el.getBoundingClientRect();
        if (box.right > window.innerWidth + 0.5 || el.scrollWidth > el.clientWidth + 1) {
          out.push((el.id || el.className || el.tagName) + " " + el.textContent.slice(0, 30));
        }
      }
      return out;
    });
  }

  for (const [label, viewport] of [
    ["the minimum window", { width: 720, height: 495 }],
    ["a narrow zoomed window", { width: 400, height: 600 }],
  ]) {
    it(`loses nothing at 200 % text in ${label}`, async () => {
      for (const name of ["failing", "many folders", "reasons open", "syncing", "proxy form"]) {
        const page = await openState(name, { look: { viewport } });
        // 200 % text: the root size for the rem-sized parts, the body's 14px for the rest.
        await page.evaluate(() => {
          document.documentElement.style.fontSize = "32px";
          document.body.style.fontSize = "28px";
        });
        assert.deepEqual(await overflow(page), [], name);
        await page.context().close();
      }
    });
  }

  it("stills the moving bar when the desktop asks for less motion", async () => {
    const page = await openState("syncing", { look: { reducedMotion: "reduce" } });
    await page.evaluate(() => document.querySelector(".progress__fill").classList.add("progress__fill--busy"));
    const style = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector(".progress__fill"));
      return [s.animationName, s.transitionDuration];
    });
    assert.deepEqual(style, ["none", "0s"]);
  });
});

describe("500 folders", () => {
  const names = (page) => page.$$eval("#folders .folder__name", (hs) => hs.map((h) => h.textContent));

  it("sums them up, filters them and sorts them", async () => {
    const page = await openState("many folders");
    await waitText(page, "#summary", "421 eşitlendi · 10 sorunlu · 0 duraklatıldı · 69 bekliyor");
    assert.equal((await names(page)).length, 500);
    assert.deepEqual((await names(page)).slice(0, 2), ["Müşteri 500", "Müşteri 499"]);
    assert.equal(await page.textContent("#found"), "");

    // In Turkish case: "IŞIK" finds "Işık", "müşteri 01" the names from 010 to 019.
    await page.fill("#filter", "IŞIK");
    await waitText(page, "#found", "250 / 500 klasör gösteriliyor");
    await page.fill("#filter", "müşteri 01");
    await waitText(page, "#found", "10 / 500 klasör gösteriliyor");
    assert.equal(await page.getAttribute("#found", "role"), "status");
    await page.fill("#filter", "/srv/muhasebe/musteri-77");
    await waitText(page, "#found", "1 / 500 klasör gösteriliyor");
    await page.fill("#filter", "yok böyle");
    await waitText(page, "#found", "0 / 500 klasör gösteriliyor");
    await page.fill("#filter", "");
    await waitText(page, "#found", "");

    await page.selectOption("#order", "name");
    assert.deepEqual((await names(page)).slice(0, 3), ["Müşteri 001", "Müşteri 002", "Müşteri 003"]);
    await page.selectOption("#order", "state");
    const badges = await page.$$eval("#folders .badge", (bs) => bs.map((b) => b.textContent));
    assert.deepEqual([badges[0], badges[9], badges[10], badges[78], badges[79]], [
      "Gönderilemedi",
      "Gönderilemedi",
      "Bekliyor",
      "Bekliyor",
      "Eşitlendi",
    ]);
    // The order and filter hold through a refresh.
    await page.fill("#filter", "Müşteri 49");
    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await waitCalls(page, "Overview", 2);
    await waitText(page, "#found", "10 / 500 klasör gösteriliyor");
    assert.equal(await page.inputValue("#order"), "state");
    assert.deepEqual(page.errors, []);
  });

  it("counts paused folders while syncing is paused, and shows no tools for a few folders", async () => {
    const page = await openState("paused");
    await waitText(page, "#summary", "0 eşitlendi · 0 sorunlu · 1 duraklatıldı");
    assert.equal(await page.isVisible("#filter"), false);
    assert.equal(await page.isVisible("#order"), false);
    const none = await openState("no folder");
    assert.equal(await none.isVisible("#folder-tools"), false);
  });

  it("follows a failing overview without losing the list", async () => {
    const page = await env.open({ Overview: [ok(overview({ folders: many(40) })), fail("sunucuya ulaşılamadı")] });
    await waitText(page, "#summary", "34 eşitlendi · 1 sorunlu · 0 duraklatıldı · 5 bekliyor");
    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await waitText(page, "#status", "Sunucuya ulaşılamadı");
    assert.equal((await names(page)).length, 40);
  });
});
