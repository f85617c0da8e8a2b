// The window shell's own files in frontend/shell/, as the shell uses them: the bridge script
// that it injects (window/gtk/shell.cc puts the process's key in place of @KEY@) and the page it
// shows when the web panel cannot load (its marks filled with markup-escaped text).
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, it } = require("node:test");
const { setUp, FRONTEND } = require("./harness");

let env;
before(async () => {
  env = await setUp();
});
after(async () => {
  await env?.close();
});

const shellFile = (name) => fs.readFileSync(path.join(FRONTEND, "shell", name), "utf8");

// What the shell does to a text before it goes into the message page.
const escapeMarkup = (s) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&#34;").replace(/'/g, "&#39;");

describe("bridge", () => {
  // A page with the bridge injected as the shell does, over a stand-in for WebKit's message
  // handler that keeps every message posted.
  async function bridged() {
    const page = await env.blank();
    await page.evaluate(() => {
      window.posted = [];
      window.webkit = { messageHandlers: { kavra: { postMessage: (m) => window.posted.push(m) } } };
    });
    await page.evaluate(shellFile("bridge.js").replaceAll("@KEY@", "0123abcd"));
    return page;
  }

  it("posts each call with its id, method, arguments as JSON and the key", async () => {
    const page = await bridged();
    const posted = await page.evaluate(() => {
      window.kavra.call("Connect", "/home/ayşe/Muhasebe", "K7-2Q");
      window.kavra.call("Overview");
      return window.posted;
    });
    assert.deepEqual(posted, [
      { id: 1, method: "Connect", params: '["/home/ayşe/Muhasebe","K7-2Q"]', key: "0123abcd" },
      { id: 2, method: "Overview", params: "[]", key: "0123abcd" },
    ]);
    assert.deepEqual(page.errors, []);
  });

  it("settles each call once with its reply: a value as JSON, an error as its text", async () => {
    const page = await bridged();
    const results = await page.evaluate(async () => {
      const first = window.kavra.call("Overview");
      const second = window.kavra.call("Remove", "id");
      const third = window.kavra.call("Settings");
      window.__kavraSettle(1, true, '{"folders":[],"server":"https://kavra.app"}');
      window.__kavraSettle(1, true, "null"); // a second reply for the same call changes nothing
      window.__kavraSettle(2, false, "klasör bağlı değil");
      window.__kavraSettle(3, true, "not json");
      const out = [await first];
      for (const p of [second, third]) {
        try {
          await p;
          out.push("resolved");
        } catch (e) {
          out.push(e.message.startsWith("klasör") ? e.message : "rejected");
        }
      }
      return out;
    });
    assert.deepEqual(results, [
      { folders: [], server: "https://kavra.app" },
      "klasör bağlı değil",
      "rejected",
    ]);
  });

  it("delivers events to the listeners until they are taken off", async () => {
    const page = await bridged();
    const heard = await page.evaluate(() => {
      const heard = [];
      const off = window.kavra.on("kavra:changed", () => heard.push("a"));
      window.kavra.on("kavra:changed", () => {
        throw new Error("a listener that fails stops no other");
      });
      window.kavra.on("kavra:changed", () => heard.push("b"));
      window.__kavraEmit("kavra:changed");
      off();
      window.__kavraEmit("kavra:changed");
      window.__kavraEmit("kavra:progress");
      return heard;
    });
    assert.deepEqual(heard, ["a", "b", "b"]);
  });

  it("cannot be replaced or changed by the page", async () => {
    const page = await bridged();
    const kept = await page.evaluate((source) => {
      const before = window.kavra;
      try {
        window.kavra = null;
      } catch {}
      try {
        window.kavra.call = () => "replaced";
      } catch {}
      (0, eval)(source); // injected again: the first one stays
      return window.kavra === before && Object.isFrozen(window.kavra) && typeof before.call === "function";
    }, shellFile("bridge.js").replaceAll("@KEY@", "other"));
    assert.equal(kept, true);
  });
});

describe("message page", () => {
  it("shows the address that failed with the ways back and again", async () => {
    const page = await env.blank();
    const failed = 'https://kavra.example/app?x="<b>"&y=1';
    const back = "kavra://app/index.html";
    const html = shellFile("unreachable.html")
      .replaceAll("{{address}}", escapeMarkup(failed))
      .replaceAll("{{back}}", escapeMarkup(back));
    await page.setContent(html);
    const seen = await page.evaluate(() => ({
      title: document.title,
      heading: document.querySelector("h1").textContent,
      address: document.querySelector(".muted").textContent,
      back: document.querySelector("#back").getAttribute("href"),
      retry: document.querySelector("#retry").getAttribute("href"),
      bold: document.querySelectorAll("b").length,
    }));
    assert.deepEqual(seen, {
      title: "Kavra",
      heading: "Panel açılamadı",
      address: failed,
      back,
      retry: failed,
      bold: 0,
    });
    assert.doesNotMatch(html, /\{\{/);
    await page.screenshot({ path: path.join(__dirname, "screenshots", "unreachable.png") });
  });
});
