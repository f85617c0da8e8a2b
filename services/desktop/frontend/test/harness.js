// Shared set-up of the page tests: a real chromium, the page's files served from 127.0.0.1,
// and a fresh browser context per page with the fake bridge installed.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { installFakeBridge } = require("./fake-bridge");

const FRONTEND = path.resolve(__dirname, "..");
const FILES = {
  "/index.html": "text/html; charset=utf-8",
  "/app.css": "text/css; charset=utf-8",
  "/app.js": "text/javascript; charset=utf-8",
  "/history.html": "text/html; charset=utf-8",
  "/history.js": "text/javascript; charset=utf-8",
  "/translate.js": "text/javascript; charset=utf-8",
  "/logo.svg": "image/svg+xml",
};

// Serves the page's files, and a stand-in for the web panel at /app.
function startServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    hits.push(url.pathname);
    if (url.pathname === "/app") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>Panel</title><p>panel</p>");
      return;
    }
    const type = FILES[url.pathname === "/" ? "/index.html" : url.pathname];
    if (!type) {
      res.writeHead(404).end();
      return;
    }
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    res.end(fs.readFileSync(path.join(FRONTEND, name)));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({ base, hits, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Starts the server and the browser for one test file; returns the handle that the tests use.
async function setUp() {
  const server = await startServer();
  const browser = await launchBrowser();
  const env = {
    base: server.base,
    panel: server.base + "/app",
    hits: server.hits,
    async close() {
      await browser.close();
      await server.close();
    },
    // A blank page in a fresh context, without the page's files or a bridge. Page errors are
    // collected in page.errors.
    async blank() {
      const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
      const page = await context.newPage();
      page.errors = [];
      page.on("pageerror", (err) => page.errors.push(err));
      return page;
    },
    // Opens the page with the fake bridge scripted by `script`. With bridge false, no
    // window.kavra is installed. Page errors are collected in page.errors.
    // `look` passes further context options (contrast, reducedMotion, viewport).
    async open(script, { colorScheme = "light", bridge = true, look = {} } = {}) {
      const context = await browser.newContext({ colorScheme, viewport: { width: 960, height: 720 }, ...look });
      const page = await context.newPage();
      page.errors = [];
      page.on("pageerror", (err) => page.errors.push(err));
      if (bridge) await page.addInitScript(installFakeBridge, script);
      // The page's timers stand still unless a test moves the clock, so the 15-second
      // refresh never slips into a test however slow the machine is.
      // The clock runs from the install until the pause, so the pause is set far enough
      // ahead for a busy machine; the page has no timers yet that it could fire on the way.
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(60000);
      await page.goto(server.base + "/index.html");
      return page;
    },
  };
  return env;
}

function overview(fields = {}) {
  return {
    server: "https://kavra.example.com",
    panel: "",
    autostart: false,
    syncing: false,
    pending: "",
    folders: [],
    ...fields,
  };
}

function folder(fields = {}) {
  return {
    id: "3f0c9a1e-5b7d-4c2a-9e8f-1a2b3c4d5e6f",
    name: "Muhasebe",
    path: "/home/ayse/Muhasebe",
    company: "Orbelan Gıda A.Ş.",
    revoked: false,
    last_run: "",
    files: 0,
    note: "",
    error: "",
    ...fields,
  };
}

// Without a method: the calls of the page's controls and refreshes, leaving out the calls that
// only fetch what goes on beside them (the account of files not sent, the pass under way).
const BESIDE = ["Activity", "Progress"];
async function calls(page, method) {
  const all = await page.evaluate(() => window.fakeBridge.calls);
  return method ? all.filter((c) => c.method === method) : all.filter((c) => !BESIDE.includes(c.method));
}

// Waits until the element's text is `text`; fails with the text it last had.
async function waitText(page, selector, text) {
  try {
    await page.waitForFunction(
      ([sel, want]) => document.querySelector(sel)?.textContent === want,
      [selector, text],
      { timeout: 15000 },
    );
  } catch {
    const got = await page.evaluate((sel) => document.querySelector(sel)?.textContent, selector);
    assert.equal(got, text, `text of ${selector}`);
  }
}

// Waits until `method` has been called `count` times in all.
async function waitCalls(page, method, count) {
  await page.waitForFunction(
    ([m, n]) => window.fakeBridge.calls.filter((c) => c.method === m).length >= n,
    [method, count],
    { timeout: 15000 },
  );
}

function visible(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return !el.hidden && el.getClientRects().length > 0;
  }, selector);
}

// The English catalog (po/en.po) as the window gives it to a page: plain entries as texts,
// "pattern" entries as patterns.
function catalog() {
  const texts = {};
  const patterns = [];
  const unquote = (line) => JSON.parse(line.slice(line.indexOf('"')));
  const file = path.join(FRONTEND, "../../../po/en.po");
  for (const block of fs.readFileSync(file, "utf8").split(/\n\s*\n/)) {
    const entry = {};
    let field = null;
    for (const line of block.split("\n")) {
      const m = /^(msgctxt|msgid|msgstr) /.exec(line);
      if (m) {
        field = m[1];
        entry[field] = unquote(line);
      } else if (line.startsWith('"') && field) {
        entry[field] += unquote(line);
      }
    }
    if (!entry.msgid || !entry.msgstr) continue;
    if (entry.msgctxt === "pattern") patterns.push([entry.msgid, entry.msgstr]);
    else texts[entry.msgid] = entry.msgstr;
  }
  return { lang: "en", texts, patterns };
}

module.exports = { setUp, overview, folder, calls, waitText, waitCalls, visible, catalog, FRONTEND };
