// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the three engines' drivers share: the npm packages of web/page
// (npm ci there), child processes that end with this one, a free port,
// an X server of its own for the engines that need a display, waiting
// on a condition in the page by asking it again and again, and the
// page's errors.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

// The package name of the npm packages in modules, imported.
export async function importFrom(modules, name) {
  const require = createRequire(join(modules, "package.json"));
  const loaded = await import(pathToFileURL(require.resolve(name)).href);
  return loaded.default || loaded;
}

// Every child started here is ended when this process ends, even by a
// failure.
const children = new Set();
process.on("exit", () => {
  for (const child of children) {
    try {
      child.kill("SIGKILL");
    } catch {}
  }
});

export function startChild(command, args, options = {}) {
  const child = spawn(command, args, { stdio: "ignore", ...options });
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
}

export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((done) => child.once("exit", done));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
  await ended;
  clearTimeout(timer);
}

export function freePort() {
  return new Promise((done, failed) => {
    const server = createServer();
    server.on("error", failed);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// An X server on a display number it picks itself (-displayfd), for as
// long as this process needs it: { display: ":N", child }. Its screen is
// WIDTHxHEIGHTxDEPTH; a window beyond the screen shows black there.
export function startXvfb(screen = "1280x1024x24") {
  return new Promise((done, failed) => {
    const child = startChild(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] },
    );
    let said = "";
    let errors = "";
    child.stderr.on("data", (chunk) => (errors += chunk));
    child.stdio[3].on("data", (chunk) => {
      said += chunk;
      if (said.includes("\n")) done({ display: ":" + said.trim(), child });
    });
    child.on("error", (error) => failed(new Error(`Xvfb: ${error.message}`)));
    child.on("exit", (code) => failed(new Error(`Xvfb ended (${code}): ${errors.trim()}`)));
  });
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Waits until fn(...args), run in the page, gives a true value, and gives
// that value; null after timeout ms.
export async function waitFor(session, fn, args = [], timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await session.evaluate(fn, ...args);
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(25);
  }
}

// The URLs that count as requests of the page: all but the page itself,
// and blob: and data: URLs, which never leave the browser.
export const isRequest = (url, pageUrl) =>
  url !== pageUrl && !/^(blob|data|about):/.test(url);

// The errors of page (a playwright-core or puppeteer-core page): what it
// throws and what it logs as an error, gathered into errors from now on.
export function collectErrors(page, errors = []) {
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  return errors;
}

// Keeps what the page's content security policy refuses in
// window.__refused ("directive URL" each), run in the page before its own
// scripts where the driver can, else at once.
export function watchRefusals() {
  if (window.__refused) return;
  window.__refused = [];
  document.addEventListener("securitypolicyviolation", (event) =>
    window.__refused.push(`${event.violatedDirective} ${event.blockedURI}`),
  );
}
export const refused = (session) => session.evaluate(() => window.__refused || []);

// The file that click() makes the browser save into dir, once it is whole
// ({ name, bytes }): the browsers write it under another name first
// (NAME.part, or a name of their own), then rename it. The files already
// in dir are removed first.
export async function downloadInto(dir, click) {
  const files = () =>
    readdirSync(dir, { withFileTypes: true })
      .filter((entry) => entry.isFile())
      .map((entry) => entry.name);
  for (const name of files()) rmSync(join(dir, name), { force: true });
  await click();
  const end = Date.now() + 60000;
  while (Date.now() < end) {
    const names = files();
    if (names.length === 1 && !/\.(part|download|wkdownload)$/.test(names[0])) {
      const path = join(dir, names[0]);
      const size = statSync(path).size;
      await sleep(100);
      if (statSync(path).size === size && files().length === 1)
        return { name: names[0], bytes: readFileSync(path) };
    }
    await sleep(50);
  }
  throw new Error(`no download came into ${dir}`);
}
