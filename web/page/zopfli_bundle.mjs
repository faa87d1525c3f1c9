// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What esbuild needs to bundle @gfx/zopfli (pack.js) for a browser's
// worker. The package's module hands out its WebAssembly runtime only
// under Node (its `module.exports = Module` stands in its Node branch), so
// that in a browser the package waits for a runtime it never sees, and
// every deflate waits for ever: the plugin adds the same line at the end
// of that module, where it runs everywhere. Its Node branch also asks for
// "fs" and "path", which a browser never reaches: they stay outside the
// bundle.
export const zopfliExternal = ["fs", "path"];

export const zopfliPlugin = {
  name: "zopfli-runtime",
  setup(build) {
    build.onLoad({ filter: /[\\/]@gfx[\\/]zopfli[\\/]dist[\\/]libzopfli\.js$/ }, async (args) => {
      const { readFile } = await import("node:fs/promises");
      const text = await readFile(args.path, "utf8");
      return { contents: `${text}\n;if (typeof module !== "undefined") module.exports = Module;\n`, loader: "js" };
    });
  },
};
