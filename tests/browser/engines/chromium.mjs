// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Chromium (Debian's chromium, headless) through playwright-core, behind
// the interface that the three engines share (see webkit.mjs for the
// whole list). Requests come from the driver's network events, downloads
// from its download events.
import { readFileSync } from "node:fs";

import { findChromium, launchChromium } from "../chromium.mjs";
import { collectErrors, isRequest, refused, watchRefusals } from "./common.mjs";

export async function launch({ modules }) {
  const executable = findChromium();
  if (!executable) throw new Error("no chromium on the PATH (or set TARVELIN_CHROMIUM)");
  const browser = await launchChromium(modules, executable);
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.addInitScript(`(${watchRefusals})()`);
  const seen = [];
  context.on("request", (request) => seen.push(request.url()));
  const errors = collectErrors(page);
  let pageUrl = null;
  // A function and its arguments as one expression, which the driver
  // evaluates outside the page's content security policy.
  const call = (fn, args) => `(${fn})(...${JSON.stringify(args)})`;
  return {
    name: "chromium",
    version: browser.version(),
    requestsFrom: "the driver's network events",
    canDownload: true,
    async open(url) {
      pageUrl = url;
      await page.goto(url);
    },
    setFiles: (selector, paths) => page.setInputFiles(selector, paths),
    click: (selector) => page.click(selector),
    press: (key) => page.keyboard.press(key),
    select: (selector, value) => page.selectOption(selector, value).then(() => {}),
    setChecked: (selector, on) => page.setChecked(selector, on),
    evaluate: (fn, ...args) => page.evaluate(call(fn, args)),
    text: (selector) => page.textContent(selector),
    attribute: (selector, name) => page.getAttribute(selector, name),
    async download(selector) {
      const [download] = await Promise.all([
        page.waitForEvent("download"),
        page.click(selector),
      ]);
      return {
        name: download.suggestedFilename(),
        bytes: readFileSync(await download.path()),
      };
    },
    errors: async () => errors,
    refused() {
      return refused(this);
    },
    requests: async () => seen.filter((url) => isRequest(url, pageUrl)),
    setViewport: (width, height) => page.setViewportSize({ width, height }),
    screenshot: (path) => page.screenshot({ path }).then(() => {}),
    close: () => browser.close(),
  };
}
