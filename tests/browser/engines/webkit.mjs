// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// WebKit (WebKitGTK's MiniBrowser, from Debian's webkit2gtk-driver)
// through selenium-webdriver and WebKitWebDriver, on an X server of its
// own (Xvfb), behind the interface that the three engines share:
//
//   launch({ modules }) gives a session with
//     name, version, requestsFrom (where requests() comes from),
//     canDownload (whether download() can catch the file)
//     open(url)                       the page, from file:// or anywhere
//     setFiles(selector, paths)       the files of an <input type=file>
//     click(selector)
//     press(key)                      a key to the focused element: Tab,
//                                     Enter, Space, Escape, or a character
//     select(selector, value)         an option of a <select>
//     setChecked(selector, on)        a checkbox, clicked when it differs
//     evaluate(fn, ...args)           fn(...args) in the page (its value;
//                                     a promise is waited for)
//     text(selector), attribute(selector, name)
//     download(selector)              click, then { name, bytes } of the
//                                     file the browser saves
//     requests()                      every URL the page asked for but its
//                                     own, blob: and data:
//     errors()                        the page's errors (uncaught, and
//                                     what it logs as errors where the
//                                     driver shows its console; in WebKit
//                                     the uncaught ones from open() on)
//     refused()                       what the page's content security
//                                     policy refused ("directive URL"),
//                                     from the page's start where the
//                                     driver runs a script before the
//                                     page's own (not WebKitWebDriver:
//                                     from open() on)
//     setViewport(width, height), screenshot(path), close()
//
// WebKitWebDriver has no network events (nor WebDriver BiDi) and no
// download handling: the requests are the page's own record of them
// (resource timing, kept by a PerformanceObserver from the page's start),
// and the page's content security policy stops any other, which the suite
// checks (a refusal while the page loads is not seen: the driver runs no
// script before the page's own). Nor does the driver handle downloads: the
// browser saves each one into its home, which is a directory of the
// session's own, where download() finds it.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  downloadInto,
  freePort,
  importFrom,
  isRequest,
  refused,
  sleep,
  startChild,
  startXvfb,
  stopChild,
  watchRefusals,
} from "./common.mjs";

const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// Keeps every resource the page asks for in window.__requests (those
// from before this runs too).
function watchRequests() {
  if (window.__requests) return;
  window.__requests = [];
  const keep = (list) => {
    for (const entry of list.getEntries()) window.__requests.push(entry.name);
  };
  new PerformanceObserver(keep).observe({ type: "resource", buffered: true });
}

// Keeps the page's uncaught errors and unhandled rejections in
// window.__errors.
function watchErrors() {
  if (window.__errors) return;
  window.__errors = [];
  addEventListener("error", (event) => window.__errors.push(String(event.message)));
  addEventListener("unhandledrejection", (event) => window.__errors.push(String(event.reason)));
}

// screen: the X server's screen (see startXvfb), which a window taller
// than 1024 px needs to be shown whole.
export async function launch({ modules, screen }) {
  const { Builder, By, Key } = await importFrom(modules, "selenium-webdriver");
  const KEYS = { Tab: Key.TAB, Enter: Key.ENTER, Space: Key.SPACE, Escape: Key.ESCAPE };
  const xvfb = await startXvfb(screen);
  const port = await freePort();
  // A home of its own, where the browser keeps its files and saves every
  // download (into the home itself, there being no download directory of
  // the desktop's).
  const home = mkdtempSync(join(tmpdir(), "tarvelin-webkit-"));
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_RUNTIME_DIR: home,
    // No shader cache on disk for a home that goes at the end: the
    // browser's processes would write it while they end.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  const driverProcess = startChild(
    process.env.TARVELIN_WEBKITWEBDRIVER || "WebKitWebDriver",
    [`--port=${port}`],
    { env },
  );
  const server = `http://127.0.0.1:${port}`;
  let driver = null;
  for (let tries = 0; !driver; tries++) {
    try {
      driver = await new Builder()
        .usingServer(server)
        .withCapabilities({
          browserName: "MiniBrowser",
          "webkitgtk:browserOptions": {
            binary: process.env.TARVELIN_MINIBROWSER || MINIBROWSER,
            args: ["--automation"],
          },
        })
        .build();
    } catch (error) {
      if (tries > 50 || driverProcess.exitCode !== null) {
        await stopChild(driverProcess);
        await stopChild(xvfb.child);
        throw error;
      }
      await sleep(100);
    }
  }
  const version = (await driver.getCapabilities()).get("browserVersion");
  const find = (selector) => driver.findElement(By.css(selector));
  let pageUrl = null;
  const evaluate = (fn, ...args) => driver.executeScript(fn, ...args);
  return {
    name: "webkit",
    version,
    requestsFrom: "the page's resource timing, and its content security policy",
    canDownload: true,
    async open(url) {
      pageUrl = url;
      await driver.get(url);
      await evaluate(watchRequests);
      await evaluate(watchRefusals);
      await evaluate(watchErrors);
    },
    // The driver adds to the files a chooser of several already holds:
    // cleared first, as the other drivers do.
    async setFiles(selector, paths) {
      const chooser = await find(selector);
      await chooser.clear();
      await chooser.sendKeys(paths.join("\n"));
    },
    click: async (selector) => (await find(selector)).click(),
    press: (key) => driver.actions().sendKeys(KEYS[key] || key).perform(),
    select: async (selector, value) =>
      (await find(`${selector} option[value="${value}"]`)).click(),
    async setChecked(selector, on) {
      const box = await find(selector);
      if ((await box.isSelected()) !== on) await box.click();
    },
    evaluate,
    text: (selector) => evaluate((s) => document.querySelector(s).textContent, selector),
    attribute: async (selector, name) => (await find(selector)).getAttribute(name),
    download: (selector) => downloadInto(home, () => find(selector).then((e) => e.click())),
    errors: () => evaluate(() => window.__errors || []),
    refused() {
      return refused(this);
    },
    async requests() {
      const seen = await evaluate(() => window.__requests || []);
      return seen.filter((url) => isRequest(url, pageUrl));
    },
    // The window, sized so that its viewport is width by height. (The
    // window of MiniBrowser is never narrower than its toolbar, 447 px.)
    // The page sees the window's new size a moment after the driver has
    // set it, so the size is read until the page shows a change (or for a
    // second, when the window had that size already).
    async setViewport(width, height) {
      const inner = () => evaluate(() => [innerWidth, innerHeight]);
      const resize = async (rect, before) => {
        await driver.manage().window().setRect(rect);
        let size = await inner();
        for (let i = 0; i < 20 && size[0] === before[0] && size[1] === before[1]; i++) {
          await sleep(50);
          size = await inner();
        }
        return size;
      };
      const [w, h] = await resize({ width, height }, await inner());
      await resize({ width: 2 * width - w, height: 2 * height - h }, [w, h]);
    },
    async screenshot(path) {
      writeFileSync(path, Buffer.from(await driver.takeScreenshot(), "base64"));
    },
    async close() {
      try {
        await driver.quit();
      } finally {
        await stopChild(driverProcess);
        await stopChild(xvfb.child);
        // The browser's own processes may still be writing there for a
        // moment after it quits.
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      }
    },
  };
}
