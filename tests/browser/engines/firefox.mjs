// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Firefox (Debian's firefox-esr, headless) through puppeteer-core over
// WebDriver BiDi, behind the interface that the three engines share (see
// webkit.mjs for the whole list). No browser of puppeteer's own: the
// system's (TARVELIN_FIREFOX, default /usr/bin/firefox-esr). Requests come
// from the driver's network events; a download goes to a directory of its
// own, where the browser saves it without asking.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { collectErrors, downloadInto, importFrom, isRequest, refused, watchRefusals } from "./common.mjs";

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
      // No downloads panel: open, it takes the keys that a page gets.
      "browser.download.alwaysOpenPanel": false,
    },
  });
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(watchRefusals);
  const seen = [];
  page.on("request", (request) => seen.push(request.url()));
  const errors = collectErrors(page);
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
    press: (key) => page.keyboard.press(key === "Space" ? " " : key),
    select: (selector, value) => page.select(selector, value).then(() => {}),
    async setChecked(selector, on) {
      if ((await page.$eval(selector, (box) => box.checked)) !== on)
        await page.click(selector);
    },
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    text: (selector) => page.$eval(selector, (e) => e.textContent),
    attribute: (selector, name) => page.$eval(selector, (e, n) => e.getAttribute(n), name),
    download: (selector) => downloadInto(downloads, () => page.click(selector)),
    errors: async () => errors,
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
