// The pass under way and the account of files not sent, on the folder cards.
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
const SHOTS = path.join(__dirname, "screenshots");
const ID = folder().id;

// A snapshot as the App sends it.
function progress(fields = {}) {
  return {
    phase: "uploading",
    phase_text: "Gönderiliyor",
    folder_id: ID,
    folder: "Muhasebe",
    current: "Banka/Ocak 2025.pdf",
    hash_files: 0,
    hash_files_total: 0,
    hash_bytes: 0,
    hash_bytes_total: 0,
    send_files: 412,
    send_files_total: 2000,
    send_bytes: 120e6,
    send_bytes_total: 500e6,
    rate: 4.2e6,
    eta: 60,
    figures: "412/2.000 dosya · 120/500 MB · 4,2 MB/sn · ~1 dk",
    ...fields,
  };
}

const account = {
  total: 37,
  wanted_unsent: 2,
  reasons: [
    { key: "ignored", text: "adı kurala göre dışarıda (gizli ve geçici dosyalar)", count: 34, paths: [".gizli", "<img src=x onerror=alert(1)>.tmp"], errors: [] },
    { key: "failed", text: "istendi, gönderilemedi", count: 1, paths: ["<b>fatura</b>.xml"], errors: ["dosya için izin yok"] },
    { key: "not_listed", text: "istendi, gönderilen listede yok", count: 1, paths: ["caf\uFFFD.txt"], errors: [] },
    { key: "bad_name", text: "adı geçerli UTF-8 değil; Kavra bu adla isteyemiyor", count: 1, paths: ["caf\\xe9.txt"], errors: [] },
  ],
};

function cardState(page) {
  return page.evaluate(() => {
    const card = document.querySelector("#folders > article");
    const q = (s) => card.querySelector(s);
    return {
      badge: [q(".badge").className, q(".badge").textContent],
      bar: q(".progress") ? q(".progress__fill").style.width || "busy" : null,
      now: q(".progress") ? q(".progress").getAttribute("aria-valuenow") : null,
      figures: q(".folder__figures") ? q(".folder__figures").textContent : null,
      skipped: q(".folder__skipped-title") ? q(".folder__skipped-title").textContent : null,
    };
  });
}

describe("a pass under way", () => {
  it("shows the phase, the bar and the figures, and follows the progress events", async () => {
    const page = await env.open({
      Overview: ok(overview({ folders: [folder({ last_run: "05.03.2025 14:07", files: 2000 })] })),
      Activity: ok({ progress: progress(), folders: {} }),
      Progress: [
        ok(progress({ send_files: 1500, send_bytes: 400e6, figures: "1.500/2.000 dosya · 400/500 MB · 4,2 MB/sn · ~24 sn" })),
        ok(progress({ phase: "closing", phase_text: "Tamamlanıyor", send_files: 2000, send_bytes: 500e6, figures: "2.000/2.000 dosya · 500/500 MB" })),
        ok(null),
      ],
    });
    await waitText(page, "#status", "1 klasör bağlı");
    await waitText(page, ".folder__figures", "Gönderiliyor · 412/2.000 dosya · 120/500 MB · 4,2 MB/sn · ~1 dk");
    assert.deepEqual(await cardState(page), {
      badge: ["badge badge--busy", "Gönderiliyor"],
      bar: "24%",
      now: "24",
      figures: "Gönderiliyor · 412/2.000 dosya · 120/500 MB · 4,2 MB/sn · ~1 dk",
      skipped: null,
    });
    // No event, no call: an idle page asks nothing.
    assert.equal((await calls(page, "Progress")).length, 0);

    await page.evaluate(() => window.fakeBridge.emit("kavra:progress"));
    await waitText(page, ".folder__figures", "Gönderiliyor · 1.500/2.000 dosya · 400/500 MB · 4,2 MB/sn · ~24 sn");
    assert.equal((await cardState(page)).bar, "80%");
    await page.evaluate(() => window.fakeBridge.emit("kavra:progress"));
    await waitText(page, ".badge", "Tamamlanıyor");
    assert.equal((await cardState(page)).bar, "100%");
    await page.evaluate(() => window.fakeBridge.emit("kavra:progress"));
    await page.waitForFunction(() => !document.querySelector(".folder__progress"));
    assert.deepEqual(await cardState(page), {
      badge: ["badge", "Eşitlendi"],
      bar: null,
      now: null,
      figures: null,
      skipped: null,
    });
    // Only the events made calls, and only of the progress.
    assert.equal((await calls(page, "Progress")).length, 3);
    assert.equal((await calls(page, "Overview")).length, 1);
    assert.deepEqual(page.errors, []);
  });

  it("names each phase in the badge, with a moving bar while the walk goes on", async () => {
    const phases = [
      ["walking", "Taranıyor", "busy"],
      ["hashing", "İnceleniyor", "50%"],
      ["manifest", "Liste gönderiliyor", "busy"],
      ["uploading", "Gönderiliyor", "24%"],
      ["closing", "Tamamlanıyor", "24%"],
      ["writing_state", "Kaydediliyor", "busy"],
    ];
    for (const [phase, text, bar] of phases) {
      const page = await env.open({
        Overview: ok(overview({ folders: [folder()] })),
        Activity: ok({
          progress: progress({ phase, phase_text: text, hash_bytes: 5, hash_bytes_total: 10, figures: "" }),
          folders: {},
        }),
      });
      await waitText(page, ".badge", text);
      const state = await cardState(page);
      assert.deepEqual([state.badge[1], state.bar, state.figures], [text, bar, text], phase);
      await page.context().close();
    }
  });
});

describe("files not sent", () => {
  it("counts them, opens to the reasons and paths as text, and withholds the synced badge", async () => {
    const page = await env.open({
      Overview: ok(overview({ folders: [folder({ last_run: "05.03.2025 14:07", files: 214 })] })),
      Activity: ok({ progress: null, folders: { [ID]: account } }),
    });
    await waitText(page, ".folder__skipped-title", "37 dosya gönderilmedi");
    assert.deepEqual((await cardState(page)).badge, ["badge badge--warn", "Eksik gönderildi"]);
    assert.equal(await page.evaluate(() => document.querySelector(".folder__skipped").open), false);
    await page.click(".folder__skipped-title");
    const shown = await page.evaluate(() => ({
      open: document.querySelector(".folder__skipped").open,
      reasons: [...document.querySelectorAll(".folder__reason")].map((e) => e.textContent),
      paths: [...document.querySelectorAll(".folder__paths")].map((ul) => [...ul.children].map((li) => li.textContent)),
      markup: document.querySelectorAll("#folders img, #folders b").length,
    }));
    assert.deepEqual(shown, {
      open: true,
      reasons: [
        "adı kurala göre dışarıda (gizli ve geçici dosyalar): 34",
        "istendi, gönderilemedi: 1",
        "istendi, gönderilen listede yok: 1",
        "adı geçerli UTF-8 değil; Kavra bu adla isteyemiyor: 1",
      ],
      paths: [
        [".gizli", "<img src=x onerror=alert(1)>.tmp", "… ve 32 dosya daha"],
        ["<b>fatura</b>.xml (dosya için izin yok)"],
        ["caf\uFFFD.txt"],
        ["caf\\xe9.txt"],
      ],
      markup: 0,
    });
    assert.deepEqual(page.errors, []);
  });

  it("keeps the synced badge when only files the server never asked for stayed behind", async () => {
    const page = await env.open({
      Overview: ok(overview({ folders: [folder({ last_run: "05.03.2025 14:07" })] })),
      Activity: ok({ progress: null, folders: { [ID]: { total: 3, wanted_unsent: 0, reasons: [] } } }),
    });
    await waitText(page, ".folder__skipped-title", "3 dosya gönderilmedi");
    assert.deepEqual((await cardState(page)).badge, ["badge", "Eşitlendi"]);
  });

  it("leaves the page as it was when the bridge has no such calls", async () => {
    const page = await env.open({
      Overview: ok(overview({ folders: [folder({ last_run: "05.03.2025 14:07" })] })),
      Activity: { error: "bilinmeyen işlem: Activity" },
    });
    await waitCalls(page, "Activity", 1);
    await waitText(page, ".badge", "Eşitlendi");
    assert.equal(await page.evaluate(() => document.querySelectorAll(".folder__progress, .folder__skipped").length), 0);
  });
});

describe("look of a pass and an account", () => {
  for (const scheme of ["light", "dark"]) {
    it(`in the ${scheme} scheme`, async () => {
      const page = await env.open(
        {
          Overview: ok(
            overview({
              folders: [
                folder({ last_run: "05.03.2025 14:07", files: 2000 }),
                folder({ id: "b", name: "Banka ekstreleri", path: "/home/ayse/Banka", last_run: "05.03.2025 14:02", files: 96 }),
              ],
            }),
          ),
          Activity: ok({ progress: progress(), folders: { b: account } }),
        },
        { colorScheme: scheme },
      );
      await waitText(page, ".folder__figures", "Gönderiliyor · 412/2.000 dosya · 120/500 MB · 4,2 MB/sn · ~1 dk");
      await page.click(".folder__skipped-title");
      await page.evaluate(() => document.fonts.ready);
      fs.mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: path.join(SHOTS, `activity-${scheme}.png`), fullPage: true });
    });
  }
});
