// The page in English: the table the window gives the page, made from the English catalog.
const assert = require("node:assert/strict");
const path = require("node:path");
const { after, before, describe, it } = require("node:test");
const { setUp, overview, folder, waitText, catalog } = require("./harness");

let env;
before(async () => {
  env = await setUp();
});
after(async () => {
  await env?.close();
});

const ok = (value) => ({ value });
const SHOTS = path.join(__dirname, "screenshots");

const sample = {
  Overview: ok(
    overview({
      pending: "/home/ayse/Belgeler/Muhasebe 2025",
      folders: [
        folder({ name: "Muhasebe", last_run: "05.03.2025 14:07", files: 214, note: "2 dosya bekleniyor" }),
        // A name that reads like one of the page's texts stays as it is.
        folder({ id: "b", name: "Bırak", company: "", path: "/home/ayse/Bırak", error: "Kavra 500 döndü" }),
      ],
    }),
  ),
  Settings: ok({ paused: true, paused_until: "15:30", upload_limit: 0 }),
};

async function open(language, colorScheme = "light") {
  const page = await env.open(sample, { colorScheme });
  if (language) {
    await page.addInitScript((t) => {
      window.kavraLanguage = t;
    }, language);
    await page.reload();
  }
  await page.waitForSelector("#resume:not([hidden])");
  return page;
}

describe("the page in English", () => {
  it("shows the catalog's texts, keeps what came through the bridge and falls back to Turkish", async () => {
    const page = await open(catalog());
    await waitText(page, "#status", "2 folders connected");
    const got = await page.evaluate(() => {
      const text = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.replace(/\s+/g, " ").trim());
      return {
        lang: document.documentElement.lang,
        bar: text(".bar button"),
        names: text(".folder__name"),
        badges: text(".badge"),
        meta: text(".folder__meta"),
        buttons: text(".folder__actions button"),
        add: text("#add-title, #choose, #connect-button"),
        step: text(".steps li:nth-child(2) p"),
        code: [document.querySelector("#code").getAttribute("aria-label"), document.querySelector("#code").placeholder],
        list: document.querySelector("#folders").getAttribute("aria-label"),
        paused: text("#pause-state, #resume"),
        summary: text("#summary"),
        error: text(".folder .error"),
        path: text(".folder__path"),
      };
    });
    assert.deepEqual(got, {
      lang: "en",
      bar: ["Sync now", "Go to panel"],
      names: ["Muhasebe", "Bırak"],
      badges: ["Synced", "Could not send"],
      meta: ["Orbelan Gıda A.Ş. · last synced 05.03.2025 14:07 · 214 files watched", "not synced yet · 0 files watched"],
      buttons: ["Leave", "Leave"],
      add: ["Add a folder", "Choose folder", "Connect"],
      // The panel's own words stay as the panel shows them.
      step: ["In the panel, choose Bulut klasörleri → Bağlantı ekle → Bu bilgisayar and type the code it shows."],
      code: ["Connection code", "K7QM-2XDP"],
      list: "Connected folders",
      paused: ["Syncing is paused until 15:30.", "Resume"],
      // Syncing is paused: the synced folder counts as paused.
      summary: ["0 synced · 1 failing · 1 paused"],
      // The App's own error text and paths come as they are.
      error: ["Kavra 500 döndü"],
      path: ["/home/ayse/Muhasebe", "/home/ayse/Bırak"],
    });
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      d.dismiss();
    });
    await page.click(".folder__actions button");
    assert.deepEqual(dialogs, ['Leave "Muhasebe" on this computer? Remove the connection in Kavra\'s panel.']);
    assert.deepEqual(page.errors, []);
  });

  it("translates the proxy form, a placeholder set later included", async () => {
    const page = await env.open({
      ...sample,
      Settings: ok({ paused: false, upload_limit: 0, proxy: "doğrudan", proxy_mode: "address", proxy_address: "http://vekil:3128", proxy_user: "ayse" }),
    });
    await page.addInitScript((t) => {
      window.kavraLanguage = t;
    }, catalog());
    await page.reload();
    await page.waitForSelector("#proxy-edit");
    await page.click("#proxy-edit");
    await page.waitForFunction(() => document.querySelector("#proxy-password").placeholder === "unchanged");
    const got = await page.evaluate(() =>
      [...document.querySelectorAll("#proxy-line, #proxy-form legend, #proxy-form label, #proxy-form button")].map((e) =>
        e.textContent.replace(/\s+/g, " ").trim(),
      ),
    );
    assert.deepEqual(got, [
      "Proxy: direct Change",
      "Proxy:",
      "System setting",
      "Connect directly",
      "This proxy:",
      "User name",
      "Password",
      "Save",
      "Cancel",
    ]);
    assert.equal(await page.inputValue("#proxy-address"), "http://vekil:3128");
    assert.deepEqual(page.errors, []);
  });

  it("is Turkish without a table, and English and Turkish look alike", async () => {
    for (const [name, language] of [["tr", null], ["en", catalog()]]) {
      for (const scheme of ["light", "dark"]) {
        const page = await open(language, scheme);
        await waitText(page, "#status", name === "tr" ? "2 klasör bağlı" : "2 folders connected");
        assert.equal(await page.evaluate(() => document.documentElement.lang), name);
        await page.screenshot({ path: path.join(SHOTS, `page-${name}-${scheme}.png`), fullPage: true });
        await page.context().close();
      }
    }
  });
});
