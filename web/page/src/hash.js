// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Lowercase hex SHA-256 of bytes: the browser's own digest where it has
// one (crypto.subtle, which an engine may keep from a file:// page), the
// bundled library's otherwise.
import { sha256 } from "@noble/hashes/sha2.js";

const hexOf = (digest) => [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");

export async function sha256Hex(bytes) {
  let digest;
  try {
    digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  } catch {
    digest = sha256(bytes);
  }
  return hexOf(digest);
}

// A SHA-256 fed chunk by chunk: update(bytes), then hex().
export function sha256Stream() {
  const hash = sha256.create();
  return {
    update: (bytes) => hash.update(bytes),
    hex: () => hexOf(hash.digest()),
  };
}
