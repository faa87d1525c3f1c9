// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The processes of this machine as /proc/PID/stat gives them, for the page
// benchmarks (engines.mjs, page_memory.mjs): [{ pid, ppid, comm, rss }],
// rss the resident bytes; a process that ended while it was read is left
// out.
import { readdirSync, readFileSync } from "node:fs";

export function processes() {
  const all = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      all.push({ pid: Number(name), ppid: Number(fields[1]), comm, rss: Number(fields[21]) * 4096 });
    } catch {}
  }
  return all;
}

// The browser's processes: every descendant of this process but the X
// server and the WebDriver server.
export function browserProcesses() {
  const all = processes();
  const mine = new Set([process.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) {
      if (!mine.has(p.pid) && mine.has(p.ppid)) {
        mine.add(p.pid);
        grew = true;
      }
    }
  }
  return all.filter((p) => p.pid !== process.pid && mine.has(p.pid) && !/^(Xvfb|WebKitWebDriver)$/.test(p.comm));
}

// The resident bytes of the browser's processes.
export function browserRss() {
  return browserProcesses().reduce((total, p) => total + p.rss, 0);
}
