// The "Geçmiş" page: a folder's deliveries, the search over their paths, the choice of folder and
// a failure of the App, against a scripted bridge.
const assert = require("node:assert/strict");
const { after, before, describe, it } = require("node:test");
const { setUp, overview, folder, calls, waitText, catalog } = require("./harness");

let env;
before(async () => {
  env = await setUp();
});
after(async () => {
  await env?.close();
});

const ok = (value) => ({ value });
const ID = folder().id;

function delivery(path, fields = {}) {
  return { finished: "2025-03-02T09:15:00Z", finished_local: "02.03.2025 12:15", path, size: 48213,
    mod_time: "2025-03-01T17:00:00Z", md5: "0cc175b9c0f1b6a831c399e269772661", server: "https://kavra.app",
    duration_ms: 120, chunks: 1, ...fields };
}

const history = {
  name: "Muhasebe",
  since: "01.01.2025 08:00",
  total: 3,
  deliveries: [
    delivery("Banka/Mart ekstresi İŞBANK.pdf"),
    delivery("Banka/Şubat ekstresi.pdf", { size: 2500000 }),
    delivery("<img src=x onerror=alert(1)>.xml", { size: 12 }),
  ],
};

function table(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#history-table tbody tr")].map((tr) =>
      [...tr.cells].map((td) => td.textContent)),
  );
}

// The folders page's bridge, then the history page in its place, as the menu leads there.
async function openHistory(script, query = "") {
  const page = await env.open(script);
  await page.goto(env.base + "/history.html" + query);
  return page;
}

const TWO = [folder(), folder({ id: "7d1e2f3a-0000-4000-8000-000000000002", name: "Bordro" })];

describe("history page", () => {
  it("lists the first folder's deliveries and searches their paths", async () => {
    const page = await openHistory({ Overview: ok(overview({ folders: TWO })), History: ok(history) });
    await waitText(page, "#history-summary", "3 gönderim. Geçmiş 01.01.2025 08:00 tarihine kadar uzanıyor.");
    assert.deepEqual((await calls(page, "History")).map((c) => c.params), [[ID]]);
    const rows = await table(page);
    assert.deepEqual(rows[0], ["02.03.2025 12:15", "Banka/Mart ekstresi İŞBANK.pdf", "48,2 KB", "0cc175b9c0f1b6a831c399e269772661"]);
    assert.equal(rows[1][2], "2,5 MB");
    // A path is text, never markup.
    assert.equal(rows[2][1], "<img src=x onerror=alert(1)>.xml");
    assert.equal(await page.evaluate(() => document.querySelectorAll("#history img").length), 0);

    // Words match anywhere in the path, in any case by Turkish rules (i/İ), all of them.
    await page.fill("#history-search", "işbank mart");
    await waitText(page, "#history-summary", "1 gönderim aramaya uyuyor. Geçmiş 01.01.2025 08:00 tarihine kadar uzanıyor.");
    assert.deepEqual((await table(page)).map((r) => r[1]), ["Banka/Mart ekstresi İŞBANK.pdf"]);
    await page.fill("#history-search", "nisan");
    await waitText(page, "#history-summary", "0 gönderim aramaya uyuyor. Geçmiş 01.01.2025 08:00 tarihine kadar uzanıyor.");
    assert.equal(await page.evaluate(() => document.querySelector("#history-table").hidden), true);

    // Another folder: its own history.
    await page.evaluate(() => window.fakeBridge.script("History", { value: { name: "Bordro", since: "", total: 0, deliveries: [] } }));
    await page.selectOption("#history-folder", TWO[1].id);
    await waitText(page, "#history-summary", "Bu klasörden henüz dosya gönderilmedi.");
    assert.deepEqual((await calls(page, "History")).map((c) => c.params), [[ID], [TWO[1].id]]);
    assert.equal(await page.getAttribute("#back", "href"), "index.html");
    assert.deepEqual(page.errors, []);
  });

  it("opens the folder named in its address and shows the App's error", async () => {
    const page = await openHistory(
      { Overview: ok(overview({ folders: TWO })), History: { error: "klasör bağlı değil" } },
      "?folder=" + TWO[1].id,
    );
    await waitText(page, "#history-error", "Klasör bağlı değil");
    assert.deepEqual((await calls(page, "History")).map((c) => c.params), [[TWO[1].id]]);
    assert.deepEqual(page.errors, []);
  });

  it("says so when no folder is connected", async () => {
    const page = await openHistory({ Overview: ok(overview()) });
    await waitText(page, "#history-summary", "Bağlı klasör yok.");
    assert.equal((await calls(page, "History")).length, 0);
  });
});

// The page in English, with the table the window makes from the English catalog: the page's own
// texts translated, what came through the bridge (names, rows, the App's errors) as it came.
describe("history page in English", () => {
  async function openEnglish(script, query = "") {
    const page = await env.open(script);
    await page.addInitScript((t) => {
      window.kavraLanguage = t;
    }, catalog());
    await page.goto(env.base + "/history.html" + query);
    return page;
  }

  it("translates the page and its summaries, and keeps what came through the bridge", async () => {
    const page = await openEnglish({ Overview: ok(overview({ folders: TWO })), History: ok(history) });
    await waitText(page, "#history-summary", "3 upload(s). The history goes back to 01.01.2025 08:00.");
    const got = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      back: document.getElementById("back").textContent,
      heads: [...document.querySelectorAll("#history-table th")].map((th) => th.textContent),
      placeholder: document.getElementById("history-search").placeholder,
      label: document.getElementById("history-folder").getAttribute("aria-label"),
      options: [...document.querySelectorAll("#history-folder option")].map((o) => o.textContent),
    }));
    assert.deepEqual(got, {
      lang: "en",
      title: "Kavra · History",
      back: "Back to folders",
      heads: ["Sent", "File", "Size", "MD5"],
      placeholder: "Search file names",
      label: "Folder",
      options: ["Muhasebe", "Bordro"],
    });
    assert.deepEqual((await table(page))[0][1], "Banka/Mart ekstresi İŞBANK.pdf");
    await page.fill("#history-search", "mart");
    await waitText(page, "#history-summary", "1 upload(s) match the search. The history goes back to 01.01.2025 08:00.");
  });

  const cases = [
    { name: "no folder", script: { Overview: ok(overview({ folders: [] })) }, want: "No folders connected." },
    {
      name: "nothing sent yet",
      script: { Overview: ok(overview({ folders: TWO })), History: ok({ ...history, total: 0, deliveries: [] }) },
      want: "No files sent from this folder yet.",
    },
  ];
  for (const c of cases) {
    it(`says so in English: ${c.name}`, async () => {
      const page = await openEnglish(c.script);
      await waitText(page, "#history-summary", c.want);
    });
  }

  it("keeps the App's error as it came", async () => {
    const page = await openEnglish(
      { Overview: ok(overview({ folders: TWO })), History: { error: "klasör bağlı değil" } },
    );
    await waitText(page, "#history-error", "Klasör bağlı değil");
  });
});
