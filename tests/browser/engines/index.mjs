// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The three engines by name: launch("firefox", { modules }) gives a
// session of the interface described in webkit.mjs.
import * as chromium from "./chromium.mjs";
import * as firefox from "./firefox.mjs";
import * as webkit from "./webkit.mjs";

export const ENGINES = { chromium, firefox, webkit };

export function launch(name, options) {
  const engine = ENGINES[name];
  if (!engine) throw new Error(`no engine ${name} (${Object.keys(ENGINES).join(", ")})`);
  return engine.launch(options);
}
