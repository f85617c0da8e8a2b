// Behaviour of the folders page in a real browser, against a scripted bridge.
const assert = require("node:assert/strict");
const { after, before, describe, it } = require("node:test");
const { setUp, overview, folder, calls, waitText, waitCalls, visible } = require("./harness");

let env;
before(async () => {
  env = await setUp();
});
after(async () => {
  await env?.close();
});

const ok = (value) => ({ value });
const fail = (error) => ({ error });
const HOLD = { hold: true };

// Each card as nested [signature, text-or-children] for an exact comparison.
function cards(page) {
  return page.evaluate(() => {
    const describe = (el) => {
      let sig = el.tagName.toLowerCase() + "." + [...el.classList].join(".");
      if (el.tagName === "BUTTON") sig += "[" + el.type + "]";
      return el.children.length ? [sig, ...[...el.children].map(describe)] : [sig, el.textContent];
    };
    return [...document.querySelectorAll("#folders > *")].map(describe);
  });
}

describe("document", () => {
  it("has the structure, texts and attributes the window relies on", async () => {
    const page = await env.open({ Overview: HOLD });
    const doc = await page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const code = q("#code");
      return {
        lang: document.documentElement.lang,
        title: document.title,
        charset: document.characterSet,
        bar: [...q("header.bar").children].map((e) => [e.tagName, e.id, e.className, e.textContent]),
        logoAlt: q(".bar__logo").getAttribute("alt"),
        logoSrc: q(".bar__logo").getAttribute("src"),
        live: q("#status").getAttribute("aria-live"),
        main: [...q("main.page").children].map((e) => [e.tagName, e.id, e.className]),
        foldersLabel: q("#folders").getAttribute("aria-label"),
        steps: [...q("ol.steps").children].map((li) => li.textContent.replace(/\s+/g, " ").trim()),
        bold: [...document.querySelectorAll("b, strong")].map((e) => e.textContent),
        code: {
          type: code.type,
          cls: code.className,
          placeholder: code.placeholder,
          autocomplete: code.getAttribute("autocomplete"),
          spellcheck: code.getAttribute("spellcheck"),
          maxLength: code.maxLength,
          label: code.getAttribute("aria-label"),
        },
        submitButtons: [...document.querySelectorAll("button")]
          .filter((b) => b.type === "submit")
          .map((b) => b.id),
        hidden: [...document.querySelectorAll("[hidden]")].map((e) => e.id),
        hint: q(".hint").textContent,
        toggle: [q("label.toggle").textContent, q("label.toggle > input").id, q("#autostart").type],
        footText: q(".foot > p:not([id])").textContent,
        serverForm: [
          q("#server-form").className,
          q("#server-form").firstChild.textContent.trim(),
          ...[...q("#server-form").children].map((e) => e.id),
        ],
        serverInput: [q("#server-input").className, q("#server-input").getAttribute("aria-label")],
        lastIsScript: document.body.lastElementChild.outerHTML,
      };
    });
    assert.deepEqual(doc, {
      lang: "tr",
      title: "Kavra",
      charset: "UTF-8",
      bar: [
        ["IMG", "", "bar__logo", ""],
        ["SPAN", "", "bar__title", "Kavra"],
        ["SPAN", "status", "bar__status", ""],
        ["BUTTON", "sync", "button button--ghost", "Şimdi eşitle"],
        ["BUTTON", "panel", "button", "Panele git"],
      ],
      logoAlt: "",
      logoSrc: "logo.svg",
      live: "polite",
      main: [
        ["SECTION", "folders", "folders"],
        ["SECTION", "add", "card"],
        ["FOOTER", "", "foot"],
      ],
      foldersLabel: "Bağlı klasörler",
      steps: [
        "Kavra'nın okuyacağı klasörü seçin. Klasör seç",
        "Panelde Bulut klasörleri → Bağlantı ekle → Bu bilgisayar deyin ve çıkan kodu yazın. Bağla",
      ],
      bold: ["Bulut klasörleri → Bağlantı ekle → Bu bilgisayar", "Kavra → Klasörler", "Kavra → Çıkış"],
      code: {
        type: "text",
        cls: "input",
        placeholder: "K7QM-2XDP",
        autocomplete: "off",
        spellcheck: "false",
        maxLength: 9,
        label: "Bağlantı kodu",
      },
      submitButtons: ["connect-button", "server-save"],
      hidden: ["add-error", "autostart-error", "server-input", "server-save", "server-error"],
      hint: "Kodu almak için paneli açın; sonra Kavra → Klasörler menüsüyle buraya dönün. Seçtiğiniz klasör akılda kalır.",
      toggle: ["Bilgisayar açılınca Kavra'yı arka planda başlat", "autostart", "checkbox"],
      footText:
        "Dosyalar başka bir buluta yüklenmez; yalnız Kavra'nın okuyacağı dosyalar (mizan, banka, fatura, bütçe, ERP tabloları) Kavra'ya gider. Pencereyi kapattığınızda eşitleme arka planda sürer; tamamen çıkmak için Kavra → Çıkış.",
      serverForm: ["row", "Sunucu:", "server", "server-input", "server-save"],
      serverInput: ["input input--wide", "Kavra adresi"],
      lastIsScript: '<script src="app.js"></script>',
    });
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll("#add > *")].map((e) => [e.tagName, e.id, e.className])),
      [
        ["H2", "add-title", "card__title"],
        ["OL", "", "steps"],
        ["P", "add-error", "error"],
        ["P", "", "hint"],
      ],
    );
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll(".steps .row > *")].map((e) => [e.tagName, e.id, e.className])),
      [
        ["BUTTON", "choose", "button button--ghost"],
        ["CODE", "chosen", "chosen"],
        ["INPUT", "code", "input"],
        ["BUTTON", "connect-button", "button"],
      ],
    );
    assert.equal(await page.evaluate(() => document.querySelector("#folders").children.length), 0);
    assert.deepEqual(page.errors, []);
  });

  it("loads without a bridge and reports the generic error", async () => {
    const page = await env.open(null, { bridge: false });
    await waitText(page, "#status", "Beklenmeyen bir hata oldu.");
    await page.click("#choose");
    await waitText(page, "#add-error", "Beklenmeyen bir hata oldu.");
    assert.deepEqual(page.errors, []);
  });
});

describe("overview", () => {
  it("with no folders invites the first connection and disables syncing", async () => {
    const page = await env.open({
      Overview: ok(overview({ server: "https://k.example", autostart: true, pending: "/home/ayse/Defter" })),
    });
    await waitText(page, "#status", "0 klasör bağlı");
    assert.equal(await page.textContent("#add-title"), "Bilgisayarınızdaki bir klasörü Kavra'ya bağlayın");
    assert.equal(await page.isDisabled("#sync"), true);
    assert.equal(await page.textContent("#server"), "https://k.example");
    assert.equal(await page.isChecked("#autostart"), true);
    assert.equal(await page.textContent("#chosen"), "/home/ayse/Defter");
  });

  it("shows the pass under way, then the count after the change event", async () => {
    const folders = [folder({ last_run: "05.03.2025 14:07" })];
    const page = await env.open({
      Overview: [ok(overview({ syncing: true, folders })), ok(overview({ folders }))],
    });
    await waitText(page, "#status", "Eşitleniyor…");
    assert.equal(await page.isDisabled("#sync"), true);
    assert.equal(await page.textContent("#add-title"), "Klasör ekle");

    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await waitText(page, "#status", "1 klasör bağlı");
    assert.equal(await page.isDisabled("#sync"), false);

    await page.click("#sync");
    await waitCalls(page, "SyncNow", 1);
    assert.deepEqual((await calls(page, "SyncNow"))[0].params, []);
  });

  it("keeps the chosen folder when the overview has none pending", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      ChooseFolder: ok("/home/ayse/Banka"),
    });
    await waitText(page, "#status", "0 klasör bağlı");
    await page.click("#choose");
    await waitText(page, "#chosen", "/home/ayse/Banka");
    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await waitCalls(page, "Overview", 2);
    await waitText(page, "#status", "0 klasör bağlı");
    assert.equal(await page.textContent("#chosen"), "/home/ayse/Banka");
  });

  it("draws each folder's card with the badge of the first matching state", async () => {
    const page = await env.open({
      Overview: ok(
        overview({
          folders: [
            folder({ id: "a", name: "Eski", revoked: true, error: "bağlantı kaldırılmış", last_run: "01.02.2025 09:30", files: 12 }),
            folder({ id: "b", name: "Hatalı", company: "", error: "Kavra 500 döndü" }),
            folder({ id: "c", name: "Tamam", last_run: "05.03.2025 14:07", files: 1, note: "3 dosya bekleniyor" }),
            folder({ id: "d", name: "Yeni", company: "" }),
          ],
        }),
      ),
    });
    await waitText(page, "#status", "4 klasör bağlı");
    const leave = ["button.button.button--ghost[button]", "Bırak"];
    assert.deepEqual(await cards(page), [
      [
        "article.card.folder",
        ["div.folder__head", ["h3.folder__name", "Eski"], ["span.badge.badge--off", "Panelden kaldırıldı"]],
        ["p.folder__path", "/home/ayse/Muhasebe"],
        ["p.folder__meta", "Orbelan Gıda A.Ş. · son eşitleme 01.02.2025 09:30 · 12 dosya izleniyor"],
        ["p.error", "bağlantı kaldırılmış"],
        ["div.folder__actions", ["button.button[button]", "Yeniden bağla"], leave],
      ],
      [
        "article.card.folder",
        ["div.folder__head", ["h3.folder__name", "Hatalı"], ["span.badge.badge--warn", "Gönderilemedi"]],
        ["p.folder__path", "/home/ayse/Muhasebe"],
        ["p.folder__meta", "henüz eşitlenmedi · 0 dosya izleniyor"],
        ["p.error", "Kavra 500 döndü"],
        ["div.folder__actions", leave],
      ],
      [
        "article.card.folder",
        ["div.folder__head", ["h3.folder__name", "Tamam"], ["span.badge", "Eşitlendi"]],
        ["p.folder__path", "/home/ayse/Muhasebe"],
        ["p.folder__meta", "Orbelan Gıda A.Ş. · son eşitleme 05.03.2025 14:07 · 1 dosya izleniyor"],
        ["p.folder__note", "Kavra: 3 dosya bekleniyor"],
        ["div.folder__actions", leave],
      ],
      [
        "article.card.folder",
        ["div.folder__head", ["h3.folder__name", "Yeni"], ["span.badge", "Bekliyor"]],
        ["p.folder__path", "/home/ayse/Muhasebe"],
        ["p.folder__meta", "henüz eşitlenmedi · 0 dosya izleniyor"],
        ["div.folder__actions", leave],
      ],
    ]);
  });

  it("shows markup characters from the bridge literally", async () => {
    const evil = '<img src=x onerror="window.injected=1"><b>kalın</b>&amp;';
    const page = await env.open({
      Overview: ok(
        overview({
          server: "<i>sunucu</i>",
          pending: "<script>window.injected=2</script>",
          folders: [folder({ name: evil, path: "/tmp/" + evil, company: evil, note: evil, error: evil })],
        }),
      ),
    });
    await waitText(page, "#status", "1 klasör bağlı");
    const seen = await page.evaluate(() => ({
      elements: document.querySelectorAll("#folders img, #folders b, #server i, #chosen script").length,
      name: document.querySelector(".folder__name").textContent,
      path: document.querySelector(".folder__path").textContent,
      note: document.querySelector(".folder__note").textContent,
      error: document.querySelector("#folders .error").textContent,
      server: document.querySelector("#server").textContent,
      chosen: document.querySelector("#chosen").textContent,
      injected: window.injected,
    }));
    assert.deepEqual(seen, {
      elements: 0,
      name: evil,
      path: "/tmp/" + evil,
      note: "Kavra: " + evil,
      error: evil,
      server: "<i>sunucu</i>",
      chosen: "<script>window.injected=2</script>",
      injected: undefined,
    });
  });

  it("keeps the cards and shows the capitalised error when a refresh fails", async () => {
    const page = await env.open({
      Overview: [ok(overview({ folders: [folder()] })), fail("işlem zaman aşımına uğradı"), fail("önce klasörü seçin")],
    });
    await waitText(page, "#status", "1 klasör bağlı");
    for (const shown of ["İşlem zaman aşımına uğradı", "Önce klasörü seçin"]) {
      await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
      await waitText(page, "#status", shown);
      assert.equal(await page.locator("#folders article").count(), 1);
    }
  });

  it("refreshes every 15 seconds", async () => {
    const page = await env.open({ Overview: ok(overview()) });
    await waitText(page, "#status", "0 klasör bağlı");
    assert.equal((await calls(page, "Overview")).length, 1);
    await page.clock.runFor(14000);
    assert.equal((await calls(page, "Overview")).length, 1);
    await page.clock.runFor(1000);
    assert.equal((await calls(page, "Overview")).length, 2);
    await page.clock.runFor(15000);
    assert.equal((await calls(page, "Overview")).length, 3);
  });
});

describe("connection code", () => {
  const cases = [
    { name: "typed lower case", type: "k7qm2xdp", want: "K7QM-2XDP" },
    { name: "four or fewer", type: "k7q", want: "K7Q" },
    { name: "exactly four", type: "k7qm", want: "K7QM" },
    { name: "pasted with hyphen", paste: "k7qm-2xdp", want: "K7QM-2XDP" },
    { name: "pasted with spaces", paste: " k7 qm2xd", want: "K7QM-2XD" },
    { name: "Turkish letters dropped, dotless i raised", type: "şk7ğıqi", want: "K7IQ-I" },
    { name: "typing stops at eight", type: "k7qm2xdpzz", want: "K7QM-2XDP" },
  ];
  it("is reformatted on every input", async () => {
    const page = await env.open({ Overview: ok(overview()) });
    for (const c of cases) {
      await page.fill("#code", "");
      if (c.type) await page.locator("#code").pressSequentially(c.type);
      else await page.fill("#code", c.paste);
      assert.equal(await page.inputValue("#code"), c.want, c.name);
    }
  });
});

describe("adding a folder", () => {
  it("chooses a folder, or leaves everything when the dialog is cancelled", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      ChooseFolder: [ok("/home/ayse/Mizan 2025"), ok(""), fail("klasör seçilemiyor")],
    });
    await waitText(page, "#status", "0 klasör bağlı");
    await page.click("#choose");
    await waitText(page, "#chosen", "/home/ayse/Mizan 2025");
    assert.equal(await page.evaluate(() => document.activeElement.id), "code");

    await page.click("#choose");
    await waitCalls(page, "ChooseFolder", 2);
    await page.click("#choose");
    await waitText(page, "#add-error", "Klasör seçilemiyor");
    assert.equal(await visible(page, "#add-error"), true);
    assert.equal(await page.textContent("#chosen"), "/home/ayse/Mizan 2025");
  });

  it("connects with the code, disabling the button while the call runs", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      Connect: [fail("bağlantı kodu geçersiz"), HOLD],
    });
    await waitText(page, "#status", "0 klasör bağlı");
    await page.evaluate(() => (document.querySelector("#chosen").textContent = "/home/ayse/Mizan"));
    await page.fill("#code", "k7qm2xdp");

    await page.click("#connect-button");
    await waitText(page, "#add-error", "Bağlantı kodu geçersiz");
    assert.equal(await page.isEnabled("#connect-button"), true);
    assert.equal(await page.inputValue("#code"), "K7QM-2XDP");
    assert.equal((await calls(page, "Overview")).length, 1);

    await page.press("#code", "Enter");
    await waitCalls(page, "Connect", 2);
    assert.equal(await visible(page, "#add-error"), false, "a new attempt clears the old error");
    assert.equal(await page.isDisabled("#connect-button"), true);
    await page.evaluate(() => window.fakeBridge.release("Connect", { value: { id: "x" } }));
    await waitCalls(page, "Overview", 2);
    assert.equal(await page.isEnabled("#connect-button"), true);
    assert.equal(await page.inputValue("#code"), "");
    assert.equal(await page.textContent("#chosen"), "");
    assert.deepEqual(
      (await calls(page, "Connect")).map((c) => c.params),
      [["", "K7QM-2XDP"], ["", "K7QM-2XDP"]],
    );
    assert.equal(page.url(), env.base + "/index.html", "the form never submits itself");
  });
});

describe("folder actions", () => {
  const one = overview({ folders: [folder({ id: "id-1", name: 'Banka "2025"', revoked: true, path: "/home/ayse/banka" })] });

  it("leaves a folder only after confirmation", async () => {
    const page = await env.open({ Overview: ok(one), Remove: [ok(null), fail("klasör bağlı değil")] });
    await waitText(page, "#status", "1 klasör bağlı");
    const asked = [];
    const answer = { accept: false };
    page.on("dialog", (d) => {
      asked.push([d.type(), d.message()]);
      return answer.accept ? d.accept() : d.dismiss();
    });

    await page.click("text=Bırak");
    assert.deepEqual(asked, [
      ["confirm", '"Banka "2025"" bu bilgisayarda bırakılsın mı? Kavra\'daki bağlantıyı panelden kaldırın.'],
    ]);
    const bridgeCalls = async () => (await calls(page)).filter((c) => c.method !== "Settings");
    assert.deepEqual((await bridgeCalls()).map((c) => c.method), ["Overview"]);

    answer.accept = true;
    await page.click("text=Bırak");
    await waitCalls(page, "Overview", 2);
    assert.deepEqual(
      (await bridgeCalls()).map((c) => [c.method, ...c.params]),
      [["Overview"], ["Remove", "id-1"], ["Overview"]],
    );
    assert.equal(await visible(page, "#add-error"), false);

    await page.click("text=Bırak");
    await waitText(page, "#add-error", "Klasör bağlı değil");
    await waitCalls(page, "Overview", 3);
  });

  it("offers a revoked folder for a new code", async () => {
    const page = await env.open({
      Overview: ok(one),
      Reconnect: [fail("klasör bu bilgisayarda bulunamadı: banka"), ok("/home/ayse/banka")],
    });
    await waitText(page, "#status", "1 klasör bağlı");
    await page.click("text=Yeniden bağla");
    await waitText(page, "#add-error", "Klasör bu bilgisayarda bulunamadı: banka");
    await page.click("text=Yeniden bağla");
    await waitText(page, "#chosen", "/home/ayse/banka");
    assert.equal(await page.evaluate(() => document.activeElement.id), "code");
    assert.equal(await page.textContent("#add-error"), "Klasör bu bilgisayarda bulunamadı: banka", "success does not clear");
    assert.deepEqual((await calls(page, "Reconnect")).map((c) => c.params), [["id-1"], ["id-1"]]);
  });
});

describe("settings", () => {
  it("keeps the address input open when the server change fails", async () => {
    const page = await env.open({
      Overview: ok(overview({ server: "https://eski.example" })),
      SetServer: [fail("sunucu adresi geçersiz: \"ftp://x\""), ok("https://yeni.example")],
    });
    await waitText(page, "#server", "https://eski.example");
    await page.click("#server");
    assert.equal(await visible(page, "#server"), false);
    assert.equal(await visible(page, "#server-input"), true);
    assert.equal(await visible(page, "#server-save"), true);
    assert.equal(await page.inputValue("#server-input"), "https://eski.example");
    assert.equal(await page.evaluate(() => document.activeElement.id), "server-input");

    await page.fill("#server-input", " ftp://x ");
    await page.click("#server-save");
    await waitText(page, "#server-error", 'Sunucu adresi geçersiz: "ftp://x"');
    assert.equal(await visible(page, "#server-input"), true);

    await page.fill("#server-input", " yeni.example ");
    await page.press("#server-input", "Enter");
    await waitCalls(page, "Overview", 2);
    assert.equal(await visible(page, "#server-error"), false);
    assert.equal(await visible(page, "#server"), true);
    assert.equal(await visible(page, "#server-input"), false);
    assert.equal(await visible(page, "#server-save"), false);
    assert.deepEqual((await calls(page, "SetServer")).map((c) => c.params), [[" ftp://x "], [" yeni.example "]]);
  });

  it("flips the start-at-login box back when the change fails", async () => {
    const page = await env.open({
      Overview: ok(overview({ autostart: false })),
      SetAutostart: [fail("izin verilmedi"), ok(null)],
    });
    await waitText(page, "#status", "0 klasör bağlı");
    await page.click("#autostart");
    await waitText(page, "#autostart-error", "İzin verilmedi");
    assert.equal(await page.isChecked("#autostart"), false);

    await page.click("#autostart");
    await waitCalls(page, "SetAutostart", 2);
    await page.waitForFunction(() => document.querySelector("#autostart-error").hidden);
    assert.equal(await page.isChecked("#autostart"), true);
    assert.deepEqual((await calls(page, "SetAutostart")).map((c) => c.params), [[true], [true]]);
  });
});

describe("panel", () => {
  it("does nothing before the first overview and opens the panel after it", async () => {
    const page = await env.open({ Overview: HOLD });
    await waitCalls(page, "Overview", 1);
    await page.click("#panel");
    await page.click("#get-code");
    // Still on the page: the held call can be answered and drawn.
    await page.evaluate((panel) => window.fakeBridge.release("Overview", { value: {
      server: "s", panel, autostart: false, syncing: false, pending: "", folders: [] } }), env.panel);
    await waitText(page, "#status", "0 klasör bağlı");
    assert.equal(env.hits.filter((p) => p === "/app").length, 0);

    await page.click("#get-code");
    await page.waitForURL(env.panel);
    assert.equal(await page.textContent("p"), "panel");
  });

  it("opens the panel from the top bar", async () => {
    const page = await env.open({ Overview: ok(overview({ panel: env.panel })) });
    await waitText(page, "#status", "0 klasör bağlı");
    await page.click("#panel");
    await page.waitForURL(env.panel);
  });
});
