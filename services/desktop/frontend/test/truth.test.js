// What the card adds to the overview: the file being sent, the files the list's limit leaves
// out, and the App's sentence in place of a failure's whole text.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, it } = require("node:test");
const { setUp, overview, folder, waitText } = require("./harness");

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

function uploading(current) {
  return {
    phase: "uploading",
    phase_text: "Gönderiliyor",
    folder_id: ID,
    folder: "Muhasebe",
    current,
    send_files: 1,
    send_files_total: 3,
    send_bytes: 10,
    send_bytes_total: 40,
    figures: "1/3 dosya · 10/40 B",
  };
}

describe("the card of one truth", () => {
  it("names the file being sent, cut in its middle when long", async () => {
    const long = "2025/Banka ekstreleri/Ziraat/" + "ç".repeat(60) + "/Ocak ekstresi.pdf";
    const cases = [
      ["Banka/Ocak 2025.pdf", "Gönderilen: Banka/Ocak 2025.pdf"],
      [long, "Gönderilen: " + [...long].slice(0, 31).join("") + "…" + [...long].slice(-31).join("")],
    ];
    for (const [current, shown] of cases) {
      const page = await env.open({
        Overview: ok(overview({ folders: [folder()] })),
        Activity: ok({ progress: uploading(current), folders: {} }),
      });
      await waitText(page, ".folder__current", shown);
      await page.context().close();
    }
  });

  it("shows the limit's notice and the sentence, never the detail", async () => {
    const page = await env.open({
      Overview: ok(
        overview({
          folders: [
            folder({
              last_run: "05.03.2025 14:07",
              files: 6300,
              error: "Kavra sunucusuna bağlanılamadı (ayrıntı: POST \"http://127.0.0.1:1/api\": Couldn't connect)",
              error_text: "Kavra sunucusuna bağlanılamadı",
              over_limit: 1300,
              over_limit_text: "1.300 dosya gönderilmiyor: klasörde 5.000'den çok dosya var.",
            }),
            folder({ id: "b", name: "Banka", error_text: "klasör okunamadı" }),
          ],
        }),
      ),
      Activity: ok({ progress: null, folders: {} }),
    });
    await waitText(page, ".folder__notice", "1.300 dosya gönderilmiyor: klasörde 5.000'den çok dosya var.");
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll("#folders > article")].map((c) => [
        c.querySelector(".badge").textContent,
        c.querySelector(".error").textContent,
      ]),
    );
    // The second folder's error comes from another process's pass: the badge follows it.
    assert.deepEqual(cards, [
      ["Gönderilemedi", "Kavra sunucusuna bağlanılamadı"],
      ["Gönderilemedi", "klasör okunamadı"],
    ]);
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, "truth-card.png"), fullPage: true });
    assert.deepEqual(page.errors, []);
  });
});
