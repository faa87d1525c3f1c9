// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's side of its archive workers (archive_worker.js): each archive
// chosen is read, checked and written anew in a worker of its own, which
// holds it until the page lets it go; the page's thread only sends and
// receives messages. Stopping ends every worker at once, whatever it is
// doing, and every answer still awaited comes back as { stopped: true }.
// No DOM: makeWorker() gives a Worker (or, in the tests, an object that
// behaves as one).

// The words of an archive's progress, for the page's progress line.
export function archiveProgressText(path, phase, done, total) {
  const n = Math.min(total, Math.floor(done));
  return phase === "writing"
    ? `${path}: writing its -tidy archive, ${n} of ${total} members`
    : `${path}: checking ${n} of ${total} members`;
}

export function archiveWorkers(makeWorker) {
  const live = new Set();

  // One worker and the answers it owes.
  function start() {
    const worker = makeWorker();
    const pending = new Map();
    let next = 0;
    let onProgress = () => {};
    const self = {
      stopped: false,
      ask(message, transfer = []) {
        if (self.stopped) return Promise.resolve({ stopped: true });
        const id = ++next;
        return new Promise((resolve) => {
          pending.set(id, resolve);
          worker.postMessage({ ...message, id }, transfer);
        });
      },
      // Ends the worker; what it owes comes back as stopped, or as the
      // failure given.
      end(answer = { stopped: true }) {
        if (self.stopped) return;
        self.stopped = true;
        live.delete(self);
        worker.onmessage = worker.onerror = null;
        worker.terminate();
        for (const resolve of pending.values()) resolve(answer);
        pending.clear();
      },
      listen(fn) {
        onProgress = fn || (() => {});
      },
    };
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === "progress") return onProgress(message);
      const resolve = pending.get(message.id);
      pending.delete(message.id);
      if (resolve) resolve(message);
    };
    // A worker that fails outside its work (its memory, mostly) ends with
    // every answer it owes a failure.
    worker.onerror = (event) => {
      if (event && event.preventDefault) event.preventDefault();
      const text = String((event && event.message) || "the worker failed");
      self.end({ error: text, memory: /memory/i.test(text) });
    };
    live.add(self);
    return self;
  }

  const failure = (path, answer) => ({
    problem: "failed",
    message:
      `${path} could not be read (${answer.error})` +
      (answer.memory ? ": the browser ran out of memory" : "") +
      `: nothing in it was run.`,
  });

  // Reads the archive, buffer (an ArrayBuffer, handed over to the worker),
  // under the name path: { stopped }, { problem, message }, or the archive
  // open in its worker: { wads: [{ name, size }], members, inner,
  // member(index), tidy(results, onProgress), release() }. limits as
  // readArchive takes them (archives.js); onProgress({ phase, done,
  // total }) while it is checked.
  async function open(buffer, path, limits, onProgress) {
    const work = start();
    work.listen(onProgress);
    const answer = await work.ask({ kind: "open", buffer, path, limits }, [buffer]);
    work.listen(null);
    if (answer.stopped) return { stopped: true };
    if (answer.error) {
      work.end();
      return failure(path, answer);
    }
    if (answer.problem) {
      work.end();
      return { problem: answer.problem, message: answer.message };
    }
    return {
      wads: answer.wads,
      members: answer.members,
      inner: answer.inner,
      get held() {
        return !work.stopped;
      },
      // A copy of the WAD's bytes (an ArrayBuffer of its own); throws when
      // the work was stopped or failed.
      async member(index) {
        const got = await work.ask({ kind: "member", index });
        if (got.stopped) throw new Error("stopped");
        if (got.error) throw got.memory ? new RangeError(got.error) : new Error(got.error);
        return got.buffer;
      },
      // The -tidy archive: results as archive_job.js takes them (each
      // output's bytes handed over to the worker); gives { counts, zip }
      // or { stopped } or { error }.
      async tidy(results, onWriting) {
        const transfer = results.filter((r) => r.output).map((r) => r.output);
        work.listen(onWriting);
        const got = await work.ask({ kind: "tidy", results }, transfer);
        work.listen(null);
        return got;
      },
      // The archive and its WADs let go, with their worker.
      release() {
        work.end();
      },
    };
  }

  return {
    open,
    // Ends every archive's worker at once.
    stopAll() {
      for (const work of [...live]) work.end();
    },
    get live() {
      return live.size;
    },
  };
}
