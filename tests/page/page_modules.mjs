// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The npm packages that the page bundles, for its modules under Node: a
// test that imports a module which imports a package registers this file
// first (node:module's register), and a package that Node does not find
// beside the sources is taken from the page's installed packages,
// TARVELIN_PAGE_MODULES (by default the WebAssembly build's,
// build-wasm/web/page/npm/node_modules, which the build installs with npm
// ci from web/page/package-lock.json).
import { existsSync } from "node:fs";
import { register } from "node:module";
import { dirname, join, resolve as resolvePath } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolvePath(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const pageModules = resolvePath(
  process.env.TARVELIN_PAGE_MODULES || join(root, "build-wasm", "web", "page", "npm", "node_modules"),
);

// Called once by the test before its dynamic imports of the page's
// modules; dir names the packages' node_modules where the test is told.
export function usePageModules(dir = pageModules) {
  if (!existsSync(dir))
    throw new Error(`no npm packages of the page at ${dir}: build the page (build-wasm), or set TARVELIN_PAGE_MODULES`);
  register(import.meta.url, { data: pathToFileURL(join(resolvePath(dir), "index.js")).href });
}

// The resolve hook (it runs in the loader's own thread).
let parentInModules;
export function initialize(data) {
  parentInModules = data;
}
export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    const bare = !/^(\.|\/|[a-z]+:)/.test(specifier);
    if (!bare || !parentInModules || error.code !== "ERR_MODULE_NOT_FOUND") throw error;
    return next(specifier, { ...context, parentURL: parentInModules });
  }
}
