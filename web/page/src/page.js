// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page: the chosen WADs and ZIP archives, the switches, the runs (each
// in a worker of its own, a few at a time within the browser's memory),
// the results table, the console as the program prints it, the exit
// status explained, a summary of what was saved and the outputs to
// download. TARVELIN_MODULE (the module, base64), TARVELIN_WORKER (the
// worker's script) and TARVELIN_DEFAULTS (each switch's default, and the
// verbosity's) are put in when the page is built.
import {
  archiveLine,
  isArchiveName,
  isWadName,
  readArchive,
  rewrites,
  startsLikeArchive,
  writeStoredArchive,
  writeTidyArchive,
} from "./archives.js";
import { explainRun, saysRunWithNoArguments, statusMeaning } from "./refusals.js";
import { escapeHtml, summaryMarkup, formatSize } from "./summary.js";
import { isWarningOrError, logText } from "./consolelog.js";
import { sha256Stream } from "./hash.js";

const $ = (selector) => document.querySelector(selector);
const input = $("#input");
const folder = $("#folder");
const drop = $("#drop");
const chosen = $("#chosen");
const memoryWarning = $("#memory");
const runButton = $("#run");
const cancelButton = $("#cancel");
const command = $("#command");
const commandNote = $("#command-note");
const statusLine = $("#status");
const elapsed = $("#elapsed");
const announce = $("#announce");
const sizes = $("#sizes");
const download = $("#download");
const advice = $("#advice");
const adviceText = $("#advice-text");
const runIs = $("#run-is");
const showHelp = $("#show-help");
const summary = $("#summary");
const batch = $("#batch");
const results = $("#results tbody");
const archives = $("#archives");
const downloadAll = $("#download-all");
const saveLog = $("#save-log");
const consoleFilter = $("#console-filter");
const consoleView = $("#console");
const help = $("#help");
const verbosity = $("select[name=verbosity]");

// The page's peak is about 4 to 5 times the WAD: the input as read, the
// worker's copy of the program's windows, the output growing, and the
// output handed over. The browser's memory is what it reports (Chromium
// gives a rounded figure, at most 8 GiB), or 4 GiB where it says nothing.
const PEAK = 5;
const GiB = 2 ** 30;
const BUDGET = Math.max(2, navigator.deviceMemory || 4) * GiB;
// A WAD cannot be larger than 2 GiB (its offsets are 32-bit), and no
// member of an archive can be held here beyond that either.
const LARGEST = 2 ** 31 - 1;
const WORKERS = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));

let chosenItems = []; // [{file, path}] as chosen, to run next
let current = null; // the batch running or shown last
const urls = new Set();

function decodeModule() {
  const text = atob(TARVELIN_MODULE);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}
const modulePromise = WebAssembly.compile(decodeModule());
// A module that does not compile is reported by the run that needs it.
modulePromise.catch(() => {});
const workerUrl = URL.createObjectURL(
  new Blob([TARVELIN_WORKER], { type: "text/javascript" }),
);

// mymod.wad gives mymod-tidy.wad; a name without an extension (or one
// whose only dot comes first) gets -tidy at its end. In a path only the
// last part is named anew.
function outputNameOf(name) {
  const slash = name.lastIndexOf("/") + 1;
  const dot = name.lastIndexOf(".");
  return dot > slash
    ? name.slice(0, dot) + "-tidy" + name.slice(dot)
    : name + "-tidy";
}
const baseName = (path) => path.slice(path.lastIndexOf("/") + 1);

function blobUrl(parts, type) {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  urls.add(url);
  return url;
}
function forgetUrls() {
  for (const url of urls) URL.revokeObjectURL(url);
  urls.clear();
}

// ------------------------------------------------------------ switches

const switchBoxes = () => [
  ...document.querySelectorAll("#switches input[type=checkbox]"),
];
const box = (name) => $(`#switches input[name=${name}]`);
// pb and ub act only in a rebuild of the BLOCKMAPs, pp and up only in a
// rebuild of the pictures; ub wins over pb, up over pp.
const NEEDS = { pb: "rb", ub: "rb", pp: "rp", up: "rp" };
const WINS = { pb: "ub", pp: "up" };

function showSwitches() {
  for (const [name, needed] of Object.entries(NEEDS)) {
    const on = box(needed).checked;
    const own = box(name);
    // A switch that would do nothing is off and cannot be set, so that the
    // command line says what the run does.
    if (!on) own.checked = false;
    own.disabled = !on;
    own.closest(".switch-row").classList.toggle("inactive", !on);
    const winner = WINS[name];
    const overridden = winner && own.checked && box(winner).checked;
    const note = $(`#note-${name}`);
    note.textContent = overridden
      ? `${winner} wins over it: ${winner} is on`
      : !on
        ? `acts only with ${needed}: turn ${needed} on first`
        : winner
          ? `${winner} wins over it`
          : `acts only with ${needed}`;
    note.classList.toggle("overridden", Boolean(overridden));
  }
}

// The switches that differ from their defaults, then vN unless N is the
// default verbosity.
function switchArgs() {
  const args = [];
  for (const b of switchBoxes()) {
    if (b.checked !== TARVELIN_DEFAULTS.switches[b.name])
      args.push((b.checked ? "+" : "-") + b.name);
  }
  if (Number(verbosity.value) !== TARVELIN_DEFAULTS.verbosity)
    args.push("v" + verbosity.value);
  return args;
}

function commandOf(name, args) {
  const quote = (word) => (/^[\w.+/-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`);
  return ["tarvelin", name, outputNameOf(name), ...args].map(quote).join(" ");
}

// The command line of the next run (the first file's), or of the run
// shown while one runs.
function showCommand(row) {
  const first = chosenItems.find((item) => !isArchiveName(item.file.name));
  const name = row ? row.runName : first ? baseName(first.path) : chosenItems.length ? "FILE.wad" : null;
  const args = row ? row.args : switchArgs();
  command.textContent = name ? commandOf(name, args) : "";
  commandNote.textContent =
    !row && (chosenItems.length > 1 || (chosenItems.length && !first))
      ? "and the same for each WAD chosen"
      : "";
}

// ------------------------------------------------------------ status

function setStatus(kind, text) {
  statusLine.className = "status" + (kind ? " " + kind : "");
  statusLine.textContent = text;
}
// The live region speaks at the start and at the end of a run only.
function say(text) {
  announce.textContent = text;
}
const totalSize = (items) => items.reduce((n, item) => n + item.file.size, 0);

function choose(items) {
  items = items.filter((item) => item.file);
  if (!items.length) return;
  let note = "";
  if (current && current.running) {
    cancel("cancelled: new files were chosen");
    note = "The run was cancelled for the new files. ";
  }
  chosenItems = items;
  const names = items.map((item) => item.path);
  chosen.textContent =
    items.length === 1
      ? `${names[0]} (${items[0].file.size} bytes)`
      : `${items.length} files (${formatSize(totalSize(items))}): ${names.slice(0, 5).join(", ")}${items.length > 5 ? ", ..." : ""}`;
  // A file beyond 2 GiB cannot be a WAD, and the page cannot hold it.
  const large = items.filter((item) => item.file.size * PEAK > BUDGET || item.file.size > LARGEST);
  memoryWarning.hidden = large.length === 0;
  memoryWarning.textContent = large.length
    ? `${large.map((item) => item.path).join(", ")}: ${large.length === 1 ? "this file is" : "these files are"} ` +
      `larger than this browser can likely hold. The page needs about ${PEAK} times a WAD's size ` +
      `in memory (${formatSize(large[0].file.size * PEAK)} here), and the browser has about ` +
      `${formatSize(BUDGET)}. The run may fail for memory; the command-line program has no such limit.`
    : "";
  runButton.disabled = false;
  setStatus("", `${note}Ready: press Run.`);
  if (note) say(`${note}Ready: press Run.`);
  showCommand();
}

// ------------------------------------------------------------ console

// A row's console: chunks of text in the order printed, each of one
// stream, decoded per stream (a character split between two writes stays
// whole).
function consoleOf() {
  return {
    chunks: [],
    decoders: { stdout: new TextDecoder(), stderr: new TextDecoder() },
  };
}
function consoleWrite(log, stream, bytes) {
  const text = log.decoders[stream].decode(bytes, { stream: true });
  if (text) log.chunks.push({ stream, text });
}
function consoleEnd(log) {
  for (const stream of Object.keys(log.decoders)) {
    const text = log.decoders[stream].decode();
    if (text) log.chunks.push({ stream, text });
  }
}

// The lines of the chunks, each with its stream.
function linesOf(chunks) {
  const lines = [];
  let open = null;
  for (const { stream, text } of chunks) {
    const parts = text.split("\n");
    parts.forEach((part, i) => {
      const last = i === parts.length - 1;
      if (open && open.stream === stream) open.text += part;
      else {
        if (open) lines.push(open);
        open = { stream, text: part };
      }
      if (!last) {
        open.text += "\n";
        lines.push(open);
        open = null;
      }
    });
  }
  if (open && open.text) lines.push(open);
  return lines;
}

// The console view shows one row's console: one span per stretch of one
// stream, stderr set apart, every line or the warnings and errors only.
let shown = null; // the row whose console is in the view
let drawn = 0; // its chunks already in the view
let drawScheduled = false;
function appendSpan(stream, text) {
  const last = consoleView.lastElementChild;
  if (last && last.dataset.stream === stream) last.firstChild.appendData(text);
  else {
    const span = document.createElement("span");
    span.className = stream;
    span.dataset.stream = stream;
    span.appendChild(document.createTextNode(text));
    consoleView.appendChild(span);
  }
}
function drawConsole() {
  drawScheduled = false;
  if (!shown) {
    consoleView.textContent = "";
    return;
  }
  const chunks = shown.log.chunks;
  if (consoleFilter.checked) {
    consoleView.textContent = "";
    for (const line of linesOf(chunks))
      if (isWarningOrError(line.text.replace(/\n$/, ""), line.stream))
        appendSpan(line.stream, line.text);
  } else {
    if (drawn > chunks.length || drawn === 0) {
      consoleView.textContent = "";
      drawn = 0;
    }
    for (; drawn < chunks.length; drawn++)
      appendSpan(chunks[drawn].stream, chunks[drawn].text);
  }
  consoleView.scrollTop = consoleView.scrollHeight;
}
function redrawConsole() {
  drawn = 0;
  drawConsole();
}
function scheduleConsole() {
  if (!drawScheduled) {
    drawScheduled = true;
    requestAnimationFrame(drawConsole);
  }
}

// ------------------------------------------------------------ results

const percent = (saved, size) => (size ? ((100 * saved) / size).toFixed(1) : "0.0");

function cell(tr, text, className) {
  const td = document.createElement("td");
  if (className) td.className = className;
  if (text !== undefined) td.textContent = text;
  tr.appendChild(td);
  return td;
}

function newRow(batchRun, name, size) {
  const tr = document.createElement("tr");
  tr.dataset.name = name;
  const th = document.createElement("th");
  th.scope = "row";
  th.textContent = name;
  tr.appendChild(th);
  const row = {
    tr,
    name,
    runName: baseName(name),
    args: batchRun.args,
    inputSize: size,
    status: cell(tr, "queued", "state"),
    inCell: cell(tr, size === undefined ? "" : formatSize(size), "num"),
    outCell: cell(tr, "", "num"),
    savedCell: cell(tr, "", "num"),
    linkCell: cell(tr),
    consoleCell: cell(tr),
    log: consoleOf(),
    result: null,
  };
  if (size !== undefined) row.inCell.title = `${size} bytes`;
  const show = document.createElement("button");
  show.type = "button";
  show.textContent = "Show";
  show.setAttribute("aria-label", `Show the console of ${name}`);
  show.addEventListener("click", () => showRow(row, true));
  row.consoleCell.appendChild(show);
  results.appendChild(tr);
  return row;
}

function outputLink(a, name, url, bytes, hash) {
  a.href = url;
  a.download = name;
  a.dataset.sha256 = hash;
  a.textContent = `Download ${name} (${bytes} bytes)`;
  a.hidden = false;
}

// Shows a row's outcome: its status, explanation, sizes, download,
// summary and console (the summary and console of the run shown last).
function showRow(row, byHand) {
  if (byHand && current) current.shownByHand = true;
  shown = row;
  // The row whose outcome, summary and console stand above and below the
  // table is marked in it.
  for (const tr of results.children) tr.classList.toggle("shown", tr === row.tr);
  redrawConsole();
  showCommand(row);
  const r = row.result;
  advice.hidden = true;
  delete advice.dataset.refusal;
  runIs.hidden = true;
  showHelp.hidden = true;
  sizes.textContent = "";
  download.hidden = true;
  download.removeAttribute("href");
  delete download.dataset.sha256;
  summary.hidden = true;
  summary.textContent = "";
  delete summary.dataset.figures;
  saveLog.hidden = !row.log.chunks.length;
  if (row.log.chunks.length) {
    saveLog.href = blobUrl([logText(row.log.chunks)], "text/plain;charset=utf-8");
    saveLog.download = outputNameOf(row.runName).replace(/\.[^.]*$/, "") + ".log";
  }
  if (!r) return;
  if (byHand) setStatus(r.kind, r.statusText);
  if (r.url) {
    sizes.textContent = sizeReport(row.runName, row.inputSize, outputNameOf(row.runName), r.outputSize);
    outputLink(download, outputNameOf(row.runName), r.url, r.outputSize, r.sha256);
    summary.innerHTML =
      `<h2>Summary: ${escapeHtml(row.name)}</h2>` +
      summaryMarkup(r.figures, { input: row.runName, output: outputNameOf(row.runName) });
    summary.dataset.figures = JSON.stringify(r.figures);
    summary.hidden = false;
  }
  if (r.refusal) {
    advice.dataset.refusal = r.refusal.id;
    adviceText.textContent = `${row.name}: ${r.refusal.explanation}`;
    advice.hidden = false;
    runIs.hidden = !(r.refusal.action === "offer-is" && !row.args.includes("+is"));
    showHelp.hidden = !(r.refusal.action === "show-help" || saysRunWithNoArguments(r.stderr));
  }
}

function sizeReport(inName, inSize, outName, outSize) {
  const diff = inSize - outSize;
  const change =
    diff > 0
      ? `${diff} bytes saved`
      : diff < 0
        ? `${-diff} bytes added`
        : "the same size";
  return `${inName}: ${inSize} bytes; ${outName}: ${outSize} bytes; ${change}.`;
}

// ------------------------------------------------------------ runs

// One run of the program on bytes (an ArrayBuffer, transferred to the
// worker and back), its console going to the row as it is printed.
function runProgram(batchRun, job, bytes) {
  const row = job.row;
  const worker = new Worker(workerUrl);
  batchRun.workers.add(worker);
  return new Promise((resolve) => {
    const done = (result) => {
      batchRun.workers.delete(worker);
      worker.terminate();
      resolve(result);
    };
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === "console") {
        consoleWrite(row.log, message.stream, message.bytes);
        if (shown === row) scheduleConsole();
      } else done(message);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      done({ kind: "failed", stage: "run", message: event.message, memory: /memory/i.test(event.message) });
    };
    batchRun.stops.add(() => done({ kind: "cancelled" }));
    modulePromise.then(
      (module) =>
        worker.postMessage(
          {
            module,
            input: bytes,
            inputName: row.runName,
            outputName: outputNameOf(row.runName),
            args: row.args,
            wantOutput: Boolean(job.inArchive),
          },
          [bytes],
        ),
      (error) => done({ kind: "failed", stage: "load", message: String(error) }),
    );
  });
}

// Runs one job (a WAD, or a WAD inside an archive) and fills in its row.
async function runJob(batchRun, job) {
  const row = job.row;
  if (batchRun.cancelled) return;
  row.status.textContent = "running";
  row.started = performance.now();
  if (!batchRun.shownByHand) {
    shown = row;
    redrawConsole();
    showCommand(row);
  }
  let bytes;
  try {
    bytes = await job.read();
  } catch (error) {
    return finishRow(batchRun, row, { kind: "failed", stage: "read", message: String(error), memory: error instanceof RangeError });
  }
  if (batchRun.cancelled) return;
  const result = await runProgram(batchRun, job, bytes);
  consoleEnd(row.log);
  if (result.kind === "cancelled") {
    row.status.textContent = "cancelled";
    return;
  }
  return finishRow(batchRun, row, result, job);
}

async function finishRow(batchRun, row, result, job) {
  if (batchRun.cancelled) return;
  const seconds = ((performance.now() - row.started) / 1000).toFixed(2);
  const stdout = row.log.chunks.filter((c) => c.stream === "stdout").map((c) => c.text).join("");
  const stderr = row.log.chunks.filter((c) => c.stream === "stderr").map((c) => c.text).join("");
  const r = { kind: "refused", stderr };
  if (result.kind === "exit") {
    const meaning = statusMeaning(result.status);
    r.kind = result.status === 0 ? "ok" : "refused";
    r.status = result.status;
    r.statusText = `${result.status}: ${meaning} (exit status ${result.status}, ${seconds} s)`;
    row.tr.dataset.status = String(result.status);
    row.status.textContent = `${result.status}: ${meaning}`;
    if (result.blob) {
      r.outputSize = result.outputSize;
      r.sha256 = result.sha256;
      r.blob = result.blob;
      r.url = URL.createObjectURL(r.blob);
      urls.add(r.url);
      r.figures = result.figures;
      const saved = row.inputSize - r.outputSize;
      row.outCell.textContent = formatSize(r.outputSize);
      row.outCell.title = `${r.outputSize} bytes`;
      row.savedCell.textContent = `${formatSize(saved)} (${percent(saved, row.inputSize)} %)`;
      row.savedCell.title = `${saved} bytes`;
      const a = document.createElement("a");
      outputLink(a, outputNameOf(row.runName), r.url, r.outputSize, r.sha256);
      a.textContent = outputNameOf(row.runName);
      a.title = `${r.outputSize} bytes`;
      row.linkCell.appendChild(a);
      // The bytes of an archive's WAD, for its -tidy.zip.
      row.output = result.output ? new Uint8Array(result.output) : null;
      row.done = true;
    } else {
      r.refusal = explainRun({ status: result.status, stdout, stderr, args: row.args });
      if (r.refusal) row.tr.dataset.refusal = r.refusal.id;
      if (job?.inArchive) row.linkCell.textContent = "kept as it was";
    }
  } else {
    // The browser stopped the run: explained from the page's own message.
    const failure = explainRun({ status: null, stdout, stderr, args: row.args, message: result.message });
    r.refusal = failure;
    if (failure) row.tr.dataset.refusal = failure.id;
    r.statusText =
      result.stage === "load"
        ? `The program could not be started: ${result.message}`
        : result.memory
          ? `The browser ran out of memory for ${row.name}: ${result.message}. Close other tabs, or run fewer or smaller files at once, or use the command-line program.`
          : result.stage === "read"
            ? `The browser could not read ${row.name}: ${result.message}`
            : `The program stopped without an exit status: ${result.message}`;
    row.status.textContent = result.memory ? "out of memory" : "failed";
    if (job?.inArchive) row.linkCell.textContent = "kept as it was";
  }
  // Why, in a few words, beside the status: the whole explanation is
  // shown with one row at a time only.
  if (r.refusal) {
    const why = document.createElement("span");
    why.className = "why";
    why.textContent = r.refusal.meaning;
    row.status.append(" ", why);
  }
  row.result = r;
  if (!batchRun.shownByHand || shown === row) {
    if (batchRun.rows.length === 1) setStatus(r.kind, r.statusText);
    showRow(row, false);
  }
}

// An archive (a ZIP or a PK3, by its name or its first bytes): read with
// every member checked (archives.js), within what the page can hold.
async function openArchive(item, bytes) {
  return readArchive(item.path, bytes, { largest: LARGEST, budget: BUDGET, peak: PEAK });
}
async function isArchive(item) {
  if (isArchiveName(item.file.name)) return true;
  try {
    return startsLikeArchive(new Uint8Array(await item.file.slice(0, 4).arrayBuffer()));
  } catch {
    return false; // read again, and reported, by its run
  }
}

// A new archive written by write(onChunk): its chunks, as a Blob, and its
// SHA-256, hashed as it is made (a large Blob is not read back).
async function archiveOf(write) {
  const chunks = [];
  const hash = sha256Stream();
  await write((chunk) => {
    chunks.push(chunk);
    hash.update(chunk);
  });
  return { blob: new Blob(chunks, { type: "application/zip" }), sha256: hash.hex() };
}

// Each archive again, when any of its WADs was rewritten: the rewritten
// WADs in place of theirs, every other member copied as it was. Its line
// says what became of its members, and both sizes.
async function makeArchives(batchRun, groups) {
  for (const group of groups) {
    const { opened } = group;
    const outputs = new Map();
    const counts = { rewritten: 0, same: 0, refused: 0, failed: 0, inner: opened.inner };
    for (const m of opened.wads) {
      const r = m.row.result;
      if (m.row.done && rewrites(m.data, m.row.output)) outputs.set(m, m.row.output);
      else if (m.row.done) counts.same++;
      else if (r && r.status !== undefined) counts.refused++;
      else counts.failed++;
    }
    counts.rewritten = outputs.size;
    counts.others = opened.members.length - opened.wads.length;
    const name = outputNameOf(group.item.file.name);
    const inputSize = group.bytes.length;
    const li = archiveNote(group.item.path, null, "");
    li.dataset.inputBytes = String(inputSize);
    group.name = name;
    if (outputs.size) {
      setStatus("busy", `Making ${name}...`);
      const made = await archiveOf((onChunk) => writeTidyArchive(group.bytes, opened, outputs, onChunk));
      if (current !== batchRun) return;
      li.dataset.outputBytes = String(made.blob.size);
      li.append(archiveLine(group.item.path, name, counts, inputSize, made.blob.size));
      const a = document.createElement("a");
      li.appendChild(a);
      group.zip = linkZip(a, made, name);
      group.url = a.href;
    } else {
      li.dataset.unchanged = "";
      li.append(archiveLine(group.item.path, name, counts, inputSize, null));
    }
    // The archive's bytes and its WADs' are held only until it is made.
    group.bytes = null;
    for (const m of opened.wads) m.data = null;
  }
}

function linkZip(a, made, name, text) {
  a.href = blobUrl([made.blob], "application/zip");
  a.download = name;
  a.dataset.sha256 = made.sha256;
  a.textContent = `${text || `Download ${name}`} (${made.blob.size} bytes)`;
  a.title = `${made.blob.size} bytes`;
  a.hidden = false;
  return made;
}

function archiveNote(name, problem, text) {
  const li = document.createElement("li");
  li.dataset.name = name;
  if (problem) li.dataset.problem = problem;
  li.className = problem ? "problem" : "";
  li.textContent = text;
  archives.appendChild(li);
  return li;
}

// Download all: a button that makes the ZIP when it is first pressed,
// then hands it to the browser as a download.
let allZip = null;
function offerAll(name, text, make) {
  allZip = { name, make, url: null };
  downloadAll.textContent = text;
  downloadAll.dataset.name = name;
  downloadAll.hidden = false;
}
async function downloadAllNow() {
  const offer = allZip;
  if (!offer) return;
  if (!offer.url) {
    const text = downloadAll.textContent;
    downloadAll.disabled = true;
    downloadAll.textContent = `Making ${offer.name}...`;
    try {
      offer.url = blobUrl([await offer.make()], "application/zip");
    } catch (error) {
      setStatus("refused", `${offer.name} could not be made (${error.message || error}): the browser may be out of memory; download the outputs one by one.`);
    }
    downloadAll.textContent = text;
    downloadAll.disabled = false;
    if (!offer.url || allZip !== offer) return;
  }
  const a = document.createElement("a");
  a.href = offer.url;
  a.download = offer.name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  downloadAll.focus();
}

// Runs the jobs, a few at once while the memory that they need stays
// within the browser's.
async function runQueue(batchRun, jobs) {
  let next = 0;
  let inUse = 0;
  const running = new Set();
  await new Promise((resolve) => {
    const pump = () => {
      if (batchRun.cancelled) return resolve();
      while (next < jobs.length && running.size < WORKERS) {
        const need = (jobs[next].size || 0) * PEAK;
        if (running.size && inUse + need > BUDGET / 2) break;
        const job = jobs[next++];
        inUse += need;
        const p = runJob(batchRun, job).then(() => {
          inUse -= need;
          running.delete(p);
          pump();
        });
        running.add(p);
      }
      if (!running.size && next >= jobs.length) resolve();
    };
    pump();
  });
}

async function run(args = switchArgs()) {
  if (!chosenItems.length || (current && current.running)) return;
  forgetUrls();
  const items = chosenItems;
  const batchRun = {
    args,
    rows: [],
    workers: new Set(),
    stops: new Set(),
    running: true,
    cancelled: false,
    shownByHand: false,
    started: performance.now(),
  };
  current = batchRun;
  document.body.dataset.state = "running";
  results.textContent = "";
  archives.textContent = "";
  downloadAll.hidden = true;
  allZip = null;
  shown = null;
  redrawConsole();
  showRow({ log: consoleOf(), args, runName: "", result: null }, false);
  shown = null;
  runButton.disabled = true;
  cancelButton.disabled = false;
  const what = items.length === 1 ? items[0].path : `${items.length} files`;
  setStatus("busy", `Working on ${what}...`);
  say(`Run started: ${what}.`);
  const tick = () => {
    elapsed.textContent = `${((performance.now() - batchRun.started) / 1000).toFixed(1)} s`;
  };
  tick();
  const timer = setInterval(tick, 100);

  // Rows first, in the order chosen: a WAD is a row, an archive is opened
  // and each WAD inside it is a row.
  const jobs = [];
  const groups = [];
  for (const item of items) {
    if (batchRun.cancelled) break;
    if (await isArchive(item)) {
      let bytes;
      try {
        bytes = new Uint8Array(await item.file.arrayBuffer());
      } catch (error) {
        archiveNote(item.path, "unreadable", `The browser could not read ${item.path}: ${error}`);
        continue;
      }
      setStatus("busy", `Checking ${item.path}...`);
      const opened = await openArchive(item, bytes);
      if (current !== batchRun || batchRun.cancelled) break;
      if (opened.problem) {
        archiveNote(item.path, opened.problem, opened.message);
        continue;
      }
      setStatus("busy", `Working on ${what}...`);
      // The archive's bytes stay until its -tidy archive is made: its
      // members are copied from them.
      const group = { item, opened, bytes, rows: [] };
      groups.push(group);
      for (const entry of opened.wads) {
        const row = newRow(batchRun, entry.name, entry.data.byteLength);
        batchRun.rows.push(row);
        group.rows.push(row);
        entry.row = row;
        jobs.push({
          row,
          size: entry.data.byteLength,
          inArchive: true,
          // A copy of the member's bytes goes to the worker: the member
          // itself stays for the archive, whatever becomes of the run.
          read: async () => entry.data.slice().buffer,
          bytes: () => entry.data,
        });
      }
    } else {
      const row = newRow(batchRun, item.path, item.file.size);
      batchRun.rows.push(row);
      jobs.push({
        row,
        size: item.file.size,
        // Read here, in the page's own thread, and handed to the worker.
        read: () => item.file.arrayBuffer(),
      });
    }
  }
  batch.hidden = batchRun.rows.length < 2 && !groups.length && !archives.childElementCount;
  await runQueue(batchRun, jobs);
  clearInterval(timer);
  // A cancelled run has left the page as Cancel made it (or to the new
  // files chosen).
  if (current !== batchRun || batchRun.cancelled) return;
  tick();

  // The archives and Download all; a failure to make them (the browser's
  // memory) is said, and the runs' own downloads stay.
  let zipFailure = null;
  try {
    await makeArchives(batchRun, groups);
    if (current !== batchRun) return;
    // Download all: the archive's -tidy archive when one archive was
    // chosen, otherwise one ZIP of every output (and of each archive's
    // -tidy archive).
    const outputs = batchRun.rows.filter((row) => row.done && !groups.some((g) => g.rows.includes(row)));
    const madeGroups = groups.filter((group) => group.zip);
    if (items.length === 1 && groups.length === 1) {
      const made = groups[0].zip;
      if (made) offerAll(groups[0].name, `Download all: ${groups[0].name} (${made.blob.size} bytes)`, async () => made.blob);
    } else if (outputs.length + madeGroups.length > 1 || (batchRun.rows.length > 1 && outputs.length)) {
      // Made when it is asked for, from the outputs' downloads, stored
      // rather than deflated: the batch ends when its runs end.
      const parts = outputs.map((row) => ({ name: outputNameOf(row.name), blob: row.result.blob }));
      for (const group of madeGroups) parts.push({ name: group.name, blob: group.zip.blob });
      const bytes = parts.reduce((n, part) => n + part.blob.size, 0);
      offerAll("tarvelin-tidy.zip", `Download all: tarvelin-tidy.zip, ${parts.length} files (${formatSize(bytes)})`, async () =>
        (await archiveOf((onChunk) => writeStoredArchive(parts, onChunk))).blob);
    }
  } catch (error) {
    zipFailure = error;
  }
  if (current !== batchRun) return;
  // The bytes of the archives' WADs are kept only while the archives are
  // made; their downloads hold them from then on.
  for (const row of batchRun.rows) row.output = null;
  batchRun.running = false;
  elapsed.textContent = "";
  document.body.dataset.state = "done";
  runButton.disabled = false;
  cancelButton.disabled = true;
  if (batchRun.cancelled) return;
  const seconds = ((performance.now() - batchRun.started) / 1000).toFixed(2);
  const done = batchRun.rows.filter((row) => row.result);
  let ending;
  if (batchRun.rows.length === 1 && !archives.querySelector(".problem") && !groups.length) {
    ending = batchRun.rows[0].result.statusText;
  } else {
    const ok = done.filter((row) => row.result.kind === "ok").length;
    const problems = archives.querySelectorAll(".problem").length;
    ending =
      `${batchRun.rows.length} ${batchRun.rows.length === 1 ? "WAD" : "WADs"}: ${ok} completed, ` +
      `${done.length - ok} refused` +
      (problems ? `; ${problems} ${problems === 1 ? "archive" : "archives"} not run` : "") +
      ` (${seconds} s).`;
    if (problems && !batchRun.rows.length)
      ending = [...archives.querySelectorAll(".problem")].map((li) => li.textContent).join(" ");
    if (zipFailure)
      ending += ` The ZIP of the outputs could not be made (${zipFailure.message || zipFailure}): download the outputs one by one.`;
    setStatus(ok === batchRun.rows.length && !problems && !zipFailure ? "ok" : "refused", ending);
  }
  say(`Run ended. ${statusLine.textContent}`);
  // Focus to what comes next: the +is offer, the download (of all the
  // outputs, after a batch), or the status.
  const order = batchRun.rows.length === 1 && !groups.length ? [runIs, download] : [downloadAll, runIs];
  (order.find((el) => !el.hidden) || statusLine).focus();
}

// Stops the running runs (their workers are ended) and the queued ones.
function cancel(why = "cancelled") {
  const batchRun = current;
  if (!batchRun || !batchRun.running) return;
  batchRun.cancelled = true;
  for (const stop of batchRun.stops) stop();
  for (const row of batchRun.rows) if (!row.result) row.status.textContent = "cancelled";
  batchRun.running = false;
  document.body.dataset.state = "cancelled";
  runButton.disabled = false;
  cancelButton.disabled = true;
  setStatus("refused", `Run ${why}.`);
  say(`Run ${why}.`);
}

// ------------------------------------------------------------ input

// The dropped files, or a promise of the files of a dropped folder, at any
// depth, with their paths (the entries are taken while the drop event
// lasts).
function droppedItems(dataTransfer) {
  const entries = [...(dataTransfer.items || [])]
    .map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry())
    .filter(Boolean);
  if (!entries.length || entries.every((e) => e.isFile))
    return [...dataTransfer.files].map((file) => ({ file, path: file.name }));
  return folderItems(entries);
}
async function folderItems(entries) {
  const items = [];
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      if (isWadName(file.name) || isArchiveName(file.name)) items.push({ file, path: prefix + file.name });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batchEntries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batchEntries.length) break;
        for (const e of batchEntries) await walk(e, prefix + entry.name + "/");
      }
    }
  };
  for (const entry of entries) await walk(entry, "");
  return items;
}

// A new choice in one chooser (or a drop) clears the other, so that neither
// goes on showing files that are no longer the ones chosen.
input.addEventListener("change", () => {
  folder.value = "";
  choose([...input.files].map((file) => ({ file, path: file.name })));
});
folder.addEventListener("change", () => {
  input.value = "";
  choose(
    [...folder.files]
      .filter((file) => isWadName(file.name) || isArchiveName(file.name))
      .map((file) => ({ file, path: file.webkitRelativePath || file.name })),
  );
});
for (const name of ["dragenter", "dragover"]) {
  drop.addEventListener(name, (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
}
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  input.value = "";
  folder.value = "";
  const got = droppedItems(event.dataTransfer);
  if (Array.isArray(got)) choose(got);
  else got.then(choose, (error) => setStatus("refused", `The browser could not read the folder: ${error}`));
});
// A file dropped anywhere else must not make the browser open it.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => event.preventDefault());
for (const b of switchBoxes())
  b.addEventListener("change", () => {
    showSwitches();
    showCommand();
  });
verbosity.addEventListener("change", () => showCommand());
runButton.addEventListener("click", () => run());
downloadAll.addEventListener("click", downloadAllNow);
cancelButton.addEventListener("click", () => {
  cancel();
  runButton.focus();
});
runIs.addEventListener("click", () => {
  box("is").checked = true;
  showCommand();
  run();
});
showHelp.addEventListener("click", () => {
  help.open = true;
  help.querySelector("summary").focus();
  help.scrollIntoView({ block: "nearest" });
});
consoleFilter.addEventListener("change", redrawConsole);
showSwitches();
