// The page's look in both colour schemes, and the logo file.
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { after, before, describe, it } = require("node:test");
const { setUp, overview, folder, waitText, FRONTEND } = require("./harness");

let env;
before(async () => {
  env = await setUp();
});
after(async () => {
  await env?.close();
});

const SHOTS = path.join(__dirname, "screenshots");

const sample = overview({
  server: "https://kavra.example.com",
  pending: "/home/ayse/Belgeler/Muhasebe 2025",
  autostart: true,
  folders: [
    folder({ name: "Muhasebe", last_run: "05.03.2025 14:07", files: 214, note: "2 dosya bekleniyor" }),
    folder({ name: "Banka ekstreleri", company: "", path: "/home/ayse/Banka", error: "Kavra 500 döndü" }),
    folder({ name: "Eski ERP", revoked: true, error: "bağlantı panelden kaldırılmış", last_run: "01.02.2025 09:30", files: 9 }),
    folder({ name: "Bütçe", path: "/home/ayse/Bütçe/çok/uzun/bir/yol/" + "klasör".repeat(12) }),
  ],
});

// Computed colours of a few elements, to compare with the tokens of each scheme.
function colours(page) {
  return page.evaluate(() => {
    const style = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      colorScheme: style(":root").colorScheme,
      bg: style("body").backgroundColor,
      text: style("body").color,
      card: style(".card").backgroundColor,
      muted: style(".folder__path").color,
      accent: style(".badge:not(.badge--off):not(.badge--warn)").color,
      warn: style(".badge--warn").color,
      danger: style("#folders .error").color,
      buttonText: style("#panel").color,
    };
  });
}

describe("look", () => {
  const schemes = {
    light: {
      colorScheme: "light dark",
      bg: "rgb(247, 248, 248)",
      text: "rgb(10, 10, 10)",
      card: "rgb(255, 255, 255)",
      muted: "rgb(107, 114, 128)",
      accent: "rgb(13, 148, 136)",
      warn: "rgb(180, 83, 9)",
      danger: "rgb(220, 38, 38)",
      buttonText: "rgb(255, 255, 255)",
    },
    dark: {
      colorScheme: "light dark",
      bg: "rgb(11, 15, 15)",
      text: "rgb(245, 245, 245)",
      card: "rgb(19, 26, 26)",
      muted: "rgb(156, 163, 175)",
      accent: "rgb(45, 212, 191)",
      warn: "rgb(251, 191, 36)",
      danger: "rgb(248, 113, 113)",
      buttonText: "rgb(4, 47, 46)",
    },
  };
  for (const [scheme, want] of Object.entries(schemes)) {
    it(`follows the ${scheme} scheme`, async () => {
      const page = await env.open({ Overview: { value: sample }, ChooseFolder: { error: "klasör seçilemiyor" } }, { colorScheme: scheme });
      await waitText(page, "#status", "4 klasör bağlı");
      await page.click("#choose");
      await waitText(page, "#add-error", "Klasör seçilemiyor");
      await page.evaluate(() => {
        window.scrollTo(0, 0);
        return document.fonts.ready;
      });
      assert.deepEqual(await colours(page), want);
      fs.mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: path.join(SHOTS, `${scheme}.png`), fullPage: true });
    });
  }

  it("lays out the top bar and cards", async () => {
    const page = await env.open({ Overview: { value: sample } });
    await waitText(page, "#status", "4 klasör bağlı");
    const box = await page.evaluate(() => {
      const rect = (sel) => document.querySelector(sel).getBoundingClientRect();
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        logo: [rect(".bar__logo").width, rect(".bar__logo").height],
        barPosition: style(".bar").position,
        // The status takes the free space, so the two buttons end the bar.
        buttonsAtEnd: Math.round(rect("#panel").right) === Math.round(rect(".bar").right - 20),
        pageWidth: rect(".page").width,
        badgeAtEnd: Math.round(rect(".badge").right) === Math.round(rect(".folder__head").right),
        badgeBg: style(".badge--off").backgroundColor,
        disabledOpacity: (document.querySelector("#connect-button").disabled = true, style("#connect-button").opacity),
        codeCase: [style("#code").textTransform, style("#code").letterSpacing],
      };
    });
    // The off badge's ground is the muted colour mixed 4% with transparent in Oklab, light enough
    // for its text to keep 4.5:1.
    assert.match(box.badgeBg, /^oklab\([^/]+\/ 0\.04\)$/);
    delete box.badgeBg;
    assert.deepEqual(box, {
      logo: [28, 28],
      barPosition: "sticky",
      buttonsAtEnd: true,
      pageWidth: 736,
      badgeAtEnd: true,
      disabledOpacity: "0.55",
      codeCase: ["uppercase", "1.12px"],
    });
  });
});

describe("logo", () => {
  it("is one path of four closed cubic outlines in the given view box", () => {
    const svg = fs.readFileSync(path.join(FRONTEND, "logo.svg"), "utf8");
    assert.match(svg, /<svg [^>]*viewBox="-9 -39\.5 327 327"/);
    assert.match(svg, /path \{fill:#0a0a0a;stroke:#0a0a0a;stroke-width:5;stroke-linejoin:round\}/);
    assert.match(svg, /@media \(prefers-color-scheme: dark\) \{ path \{fill:#fff;stroke:#fff\} \}/);
    const paths = [...svg.matchAll(/<path\b[^>]*\bd="([^"]*)"/g)].map((m) => m[1]);
    assert.equal(paths.length, 1);
    const outlines = paths[0].split(/(?=M)/);
    assert.equal(outlines.length, 4);
    for (const outline of outlines) {
      assert.match(outline, /^M[-\d. ]+(C[-\d. ]+)+Z$/);
    }
  });
});
