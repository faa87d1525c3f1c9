// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Headless Chromium for the page's tests and its benchmark: the system's
// browser (TARVELIN_CHROMIUM, or chromium on the PATH), driven by
// playwright-core from the npm packages in modules, with none of the
// browser's own network traffic.
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";

import { importFrom } from "./engines/common.mjs";

// The browser to run, or null when there is none.
export function findChromium() {
  if (process.env.TARVELIN_CHROMIUM) return process.env.TARVELIN_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {}
    }
  }
  return null;
}

// The browser at executablePath, started headless through the
// playwright-core of the npm packages in modules.
export async function launchChromium(modules, executablePath) {
  const { chromium } = await importFrom(modules, "playwright-core");
  return chromium.launch({
    executablePath,
    headless: true,
    args: [
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
