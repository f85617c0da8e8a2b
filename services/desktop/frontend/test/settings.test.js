// Pausing and the upload cap on the folders page, against a scripted bridge.
const assert = require("node:assert/strict");
const { after, before, describe, it } = require("node:test");
const { setUp, overview, calls, waitText, waitCalls, visible } = require("./harness");

let env;
before(async () => {
  env = await setUp();
});
after(async () => {
  await env?.close();
});

const ok = (value) => ({ value });
const running = ok({ paused: false, paused_until: "", upload_limit: 0 });
const paused = ok({ paused: true, paused_until: "16.12.2026 10:12", upload_limit: 0 });

function options(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#upload-limit option")].map((o) => [o.value, o.textContent]),
  );
}

describe("settings row", () => {
  it("is left out when the App does not answer Settings", async () => {
    const page = await env.open({ Overview: ok(overview()) });
    await waitCalls(page, "Settings", 1);
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => document.querySelector("#sync-settings")), null);
    assert.deepEqual(page.errors, []);
  });

  it("pauses for an hour, shows the pause with its end and resumes", async () => {
    const page = await env.open({ Overview: ok(overview()), Settings: running });
    await page.waitForSelector("#sync-settings");
    assert.equal(await visible(page, "#pause"), true);
    assert.equal(await visible(page, "#resume"), false);
    assert.equal(await visible(page, "#pause-state"), false);

    await page.evaluate(() => window.fakeBridge.script("Settings", { value: { paused: true, paused_until: "16.12.2026 10:12", upload_limit: 0 } }));
    await page.click("#pause");
    await waitText(page, "#pause-state", "Eşitleme duraklatıldı, 16.12.2026 10:12 saatine kadar.");
    assert.deepEqual((await calls(page, "Pause")).map((c) => c.params), [[3600]]);
    assert.equal(await visible(page, "#resume"), true);
    assert.equal(await visible(page, "#pause"), false);

    await page.evaluate(() => window.fakeBridge.script("Settings", { value: { paused: true, paused_until: "", upload_limit: 0 } }));
    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await waitText(page, "#pause-state", "Eşitleme duraklatıldı.");

    await page.evaluate(() => window.fakeBridge.script("Settings", { value: { paused: false, paused_until: "", upload_limit: 0 } }));
    await page.click("#resume");
    await page.waitForFunction(() => !document.querySelector("#pause").hidden);
    assert.equal((await calls(page, "Resume")).length, 1);
  });

  it("sets the upload cap and shows one set elsewhere", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      Settings: ok({ paused: false, paused_until: "", upload_limit: 3000000 }),
    });
    await page.waitForSelector("#sync-settings");
    assert.deepEqual(await options(page), [
      ["0", "sınırsız"],
      ["250000", "250 KB/sn"],
      ["500000", "500 KB/sn"],
      ["1000000", "1 MB/sn"],
      ["2000000", "2 MB/sn"],
      ["3000000", "3 MB/sn"],
      ["5000000", "5 MB/sn"],
      ["10000000", "10 MB/sn"],
    ]);
    assert.equal(await page.inputValue("#upload-limit"), "3000000");
    await page.selectOption("#upload-limit", "2000000");
    await waitCalls(page, "SetUploadLimit", 1);
    assert.deepEqual((await calls(page, "SetUploadLimit"))[0].params, [2000000]);
  });

  it("shows the network's state, the proxy in effect and the metered choice", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      Settings: ok({
        paused: false,
        paused_until: "",
        upload_limit: 0,
        network: "Çevrimdışı",
        pause_on_metered: false,
        proxy: "http://127.0.0.1:3128 (ayar)",
      }),
    });
    await page.waitForSelector("#sync-settings");
    await waitText(page, "#network-state", "Çevrimdışı");
    await waitText(page, "#proxy-in-effect", "http://127.0.0.1:3128 (ayar)");
    assert.equal(await visible(page, "#pause-on-metered"), true);
    await page.evaluate(() =>
      window.fakeBridge.script("Settings", {
        value: { paused: false, paused_until: "", upload_limit: 0, network: "", pause_on_metered: true, proxy: "doğrudan" },
      }),
    );
    await page.click("#pause-on-metered");
    await waitCalls(page, "SetPauseOnMetered", 1);
    assert.deepEqual((await calls(page, "SetPauseOnMetered"))[0].params, [true]);
    await waitText(page, "#proxy-in-effect", "doğrudan");
    assert.equal(await visible(page, "#network-state"), false);
    assert.equal(await page.isChecked("#pause-on-metered"), true);
  });

  it("leaves the new lines out for a shell that does not send them", async () => {
    const page = await env.open({ Overview: ok(overview()), Settings: running });
    await page.waitForSelector("#sync-settings");
    assert.equal(await visible(page, "#network-state"), false);
    assert.equal(await visible(page, "#proxy-line"), false);
    assert.equal(await visible(page, "#pause-on-metered"), false);
  });

  it("shows a failure under the row", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      Settings: paused,
      Resume: { error: "tercihler yazılamadı" },
    });
    await page.waitForSelector("#sync-settings");
    await page.click("#resume");
    await waitText(page, "#settings-error", "Tercihler yazılamadı");
    assert.equal(await visible(page, "#settings-error"), true);
  });

  it("keeps the administrator's settings in view but out of reach, and gives them back", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      Settings: ok({ paused: false, paused_until: "", upload_limit: 1000000, managed: ["server", "upload_limit", "proxy"] }),
    });
    await page.waitForSelector("#sync-settings");
    const state = () =>
      page.evaluate(() => ({
        limit: document.querySelector("#upload-limit").disabled,
        pause: document.querySelector("#pause").disabled,
        server: document.querySelector("#server").disabled,
        note: !document.querySelector("#managed-note").hidden,
        described: document.querySelector("#upload-limit").getAttribute("aria-describedby"),
      }));
    assert.deepEqual(await state(), { limit: true, pause: false, server: true, note: true, described: "managed-note" });
    assert.equal(await page.textContent("#managed-note"), "Bazı ayarları yöneticiniz belirliyor.");
    assert.equal(await page.inputValue("#upload-limit"), "1000000");

    await page.evaluate(() => window.fakeBridge.script("Settings", { value: { paused: false, paused_until: "", upload_limit: 0, managed: [] } }));
    await page.evaluate(() => window.fakeBridge.emit("kavra:changed"));
    await page.waitForFunction(() => !document.querySelector("#upload-limit").disabled);
    assert.deepEqual(await state(), { limit: false, pause: false, server: false, note: false, described: null });
    assert.deepEqual(await calls(page, "SetUploadLimit"), []);
  });
});

describe("proxy form", () => {
  const withProxy = (fields = {}) =>
    ok({
      paused: false,
      paused_until: "",
      upload_limit: 0,
      managed: [],
      proxy: "doğrudan",
      proxy_mode: "system",
      proxy_address: "",
      proxy_user: "",
      ...fields,
    });
  const form = (page) =>
    page.evaluate(() => ({
      mode: document.querySelector("input[name=proxy-mode]:checked")?.value,
      address: document.querySelector("#proxy-address").value,
      user: document.querySelector("#proxy-user").value,
      password: document.querySelector("#proxy-password").value,
      placeholder: document.querySelector("#proxy-password").placeholder,
      passwordType: document.querySelector("#proxy-password").type,
      addressOff: document.querySelector("#proxy-address").disabled,
    }));

  it("saves an address with its user and password, then closes", async () => {
    const page = await env.open({ Overview: ok(overview()), Settings: withProxy() });
    await page.waitForSelector("#proxy-edit");
    assert.equal(await visible(page, "#proxy-form"), false);
    await page.click("#proxy-edit");
    assert.equal(await visible(page, "#proxy-form"), true);
    assert.deepEqual(await form(page), {
      mode: "system",
      address: "",
      user: "",
      password: "",
      placeholder: "",
      passwordType: "password",
      addressOff: true,
    });
    await page.check("#proxy-mode-address");
    await page.fill("#proxy-address", " vekil.ofis.example:3128 ");
    await page.fill("#proxy-user", "ayse");
    await page.fill("#proxy-password", "gizli parola");
    await page.click("#proxy-save");
    await waitCalls(page, "SetProxy", 1);
    assert.deepEqual((await calls(page, "SetProxy"))[0].params, ["address", "vekil.ofis.example:3128", "ayse", "gizli parola"]);
    await page.waitForFunction(() => document.querySelector("#proxy-form").hidden);
    assert.equal(await page.inputValue("#proxy-password"), "");
  });

  it("sends only the mode for the system's proxy and for none", async () => {
    for (const [radio, mode] of [
      ["#proxy-mode-none", "none"],
      ["#proxy-mode-system", "system"],
    ]) {
      const page = await env.open({
        Overview: ok(overview()),
        Settings: withProxy({ proxy_mode: "address", proxy_address: "http://vekil:3128", proxy_user: "ayse" }),
      });
      await page.waitForSelector("#proxy-edit");
      await page.click("#proxy-edit");
      await page.fill("#proxy-password", "yazıldı");
      await page.check(radio);
      assert.equal(await page.isDisabled("#proxy-password"), true);
      await page.click("#proxy-save");
      await waitCalls(page, "SetProxy", 1);
      assert.deepEqual((await calls(page, "SetProxy"))[0].params, [mode, "", "", ""], mode);
    }
  });

  it("starts from the setting kept, never with the password, and keeps it open on an error", async () => {
    const page = await env.open({
      Overview: ok(overview()),
      Settings: withProxy({ proxy_mode: "address", proxy_address: "http://vekil:3128", proxy_user: "ayse", password: "x" }),
      SetProxy: { error: "vekil sunucu adresi anlaşılamadı" },
    });
    await page.waitForSelector("#proxy-edit");
    await page.click("#proxy-edit");
    assert.deepEqual(await form(page), {
      mode: "address",
      address: "http://vekil:3128",
      user: "ayse",
      password: "",
      placeholder: "değişmedi",
      passwordType: "password",
      addressOff: false,
    });
    assert.equal(await page.getAttribute("#proxy-password", "autocomplete"), "off");
    await page.click("#proxy-save");
    await waitText(page, "#settings-error", "Vekil sunucu adresi anlaşılamadı");
    assert.deepEqual((await calls(page, "SetProxy"))[0].params, ["address", "http://vekil:3128", "ayse", ""]);
    assert.equal(await visible(page, "#proxy-form"), true);

    // Vazgeç closes without a call; opening again starts afresh.
    await page.fill("#proxy-address", "baska:8080");
    await page.click("#proxy-cancel");
    assert.equal(await visible(page, "#proxy-form"), false);
    await page.click("#proxy-edit");
    assert.equal(await page.inputValue("#proxy-address"), "http://vekil:3128");
    assert.equal((await calls(page, "SetProxy")).length, 1);
  });

  it("is out of reach while the policy sets the proxy", async () => {
    const page = await env.open({ Overview: ok(overview()), Settings: withProxy({ managed: ["proxy"] }) });
    await page.waitForSelector("#proxy-edit");
    assert.equal(await page.isDisabled("#proxy-edit"), true);
    assert.equal(await page.getAttribute("#proxy-edit", "aria-describedby"), "managed-note");
    assert.equal(await visible(page, "#proxy-form"), false);
  });
});
