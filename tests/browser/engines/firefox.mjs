// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Firefox (Debian's firefox-esr, headless) through puppeteer-core over
// WebDriver BiDi, behind the interface that the three engines share (see
// webkit.mjs for the whole list). No browser of puppeteer's own: the
// system's (TARVELIN_FIREFOX, default /usr/bin/firefox-esr). Requests come
// from the driver's network events; a download goes to a directory of its
// own, where the browser saves it without asking.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { importFrom, isRequest, refused, sleep, watchRefusals } from "./common.mjs";

export async function launch({ modules }) {
  const puppeteer = await importFrom(modules, "puppeteer-core");
  const downloads = mkdtempSync(join(tmpdir(), "tarvelin-firefox-"));
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: process.env.TARVELIN_FIREFOX || "/usr/bin/firefox-esr",
    headless: true,
    extraPrefsFirefox: {
      "browser.download.dir": downloads,
      "browser.download.folderList": 2,
      "browser.download.useDownloadDir": true,
      "browser.download.always_ask_before_handling_new_types": false,
      "browser.download.manager.showWhenStarting": false,
    },
  });
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(watchRefusals);
  const seen = [];
  page.on("request", (request) => seen.push(request.url()));
  let pageUrl = null;
  const $ = async (selector) => {
    const element = await page.$(selector);
    if (!element) throw new Error(`no ${selector} on the page`);
    return element;
  };
  return {
    name: "firefox",
    version: (await browser.version()).replace(/^firefox\//, ""),
    requestsFrom: "the driver's network events",
    canDownload: true,
    async open(url) {
      pageUrl = url;
      await page.goto(url);
    },
    setFiles: async (selector, paths) => (await $(selector)).uploadFile(...paths),
    click: (selector) => page.click(selector),
    select: (selector, value) => page.select(selector, value).then(() => {}),
    async setChecked(selector, on) {
      if ((await page.$eval(selector, (box) => box.checked)) !== on)
        await page.click(selector);
    },
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    text: (selector) => page.$eval(selector, (e) => e.textContent),
    attribute: (selector, name) => page.$eval(selector, (e, n) => e.getAttribute(n), name),
    // The file the click saves, once it is whole: the browser writes
    // NAME.part, then renames it NAME.
    async download(selector) {
      for (const name of readdirSync(downloads))
        rmSync(join(downloads, name), { force: true });
      await page.click(selector);
      const end = Date.now() + 60000;
      while (Date.now() < end) {
        const names = readdirSync(downloads);
        const whole = names.filter((n) => !n.endsWith(".part"));
        if (whole.length === 1 && names.length === 1) {
          const path = join(downloads, whole[0]);
          const size = statSync(path).size;
          await sleep(100);
          if (statSync(path).size === size && readdirSync(downloads).length === 1)
            return { name: whole[0], bytes: readFileSync(path) };
        }
        await sleep(50);
      }
      throw new Error("the download did not come");
    },
    refused() {
      return refused(this);
    },
    requests: async () => seen.filter((url) => isRequest(url, pageUrl)),
    setViewport: (width, height) => page.setViewport({ width, height }),
    screenshot: (path) => page.screenshot({ path }).then(() => {}),
    async close() {
      await browser.close();
      rmSync(downloads, { recursive: true, force: true });
    },
  };
}
