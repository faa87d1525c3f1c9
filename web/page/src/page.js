// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's wiring: the document's controls and views, drawn from the
// records of the batch (batch.js: one record per WAD, its outcome, the
// totals), the switches (switches.js), the names (names.js), the console
// (consolelog.js) and the archives read and made anew (archives.js); the
// workers that run the program, kept from run to run. TARVELIN_MODULE
// (the module, base64), TARVELIN_WORKER (the worker's script) and
// TARVELIN_ARCHIVE_WORKER (the archive worker's) are put
// in when the page is built.
import { archiveLine, fileKind, writeStoredArchive } from "./archives.js";
import { archiveProgressText, archiveWorkers } from "./archive_work.js";
import {
  LARGEST,
  PEAK,
  batchEnding,
  batchLogText,
  cancelEnding,
  budgetOf,
  chosenText,
  displayOrder,
  distinctItems,
  downloadAllPlan,
  downloadAllText,
  emptyFolderText,
  hasLookalikes,
  memoryWarning,
  newRow,
  outcomeOf,
  progressOf,
  refusalGroups,
  rerunIsRows,
  rerunIsText,
  rerunWithIs,
  runQueue,
  sameFileBytes,
  savedText,
  sizeReport,
  spentSeconds,
  stageText,
  sumFigures,
  totalsCells,
  totalsOf,
  twiceNote,
  zipFailureText,
} from "./batch.js";
import { consoleEnd, consoleWrite, logText, warningsAndErrors } from "./consolelog.js";
import { baseName, commandOf, count, downloadNameOf, isArchiveName, isWadName, logNameOf, outputNameOf, outputNamer } from "./names.js";
import { switchArgs, switchStates } from "./switches.js";
import { escapeHtml, summaryMarkup, formatSize } from "./summary.js";
import { sha256Stream } from "./hash.js";
import { archiveNotes, largerText, mergeText, offeredOf } from "./offers.js";

const $ = (selector) => document.querySelector(selector);
const input = $("#input");
const folder = $("#folder");
const drop = $("#drop");
const chosen = $("#chosen");
const twiceLine = $("#twice");
const memoryLine = $("#memory");
const runButton = $("#run");
const cancelButton = $("#cancel");
const command = $("#command");
const commandNote = $("#command-note");
const statusLine = $("#status");
const elapsed = $("#elapsed");
const progressLine = $("#progress-line");
const progress = $("#progress");
const progressText = $("#progress-text");
const stageLine = $("#stage");
const announce = $("#announce");
const sizes = $("#sizes");
const download = $("#download");
const advice = $("#advice");
const adviceText = $("#advice-text");
const runIs = $("#run-is");
const showHelp = $("#show-help");
const summary = $("#summary");
const batch = $("#batch");
const totals = $("#totals");
const refusals = $("#refusals");
const refusalList = $("#refusal-groups");
const refusedOnly = $("#refused-only");
const rerunIs = $("#rerun-is");
const results = $("#results tbody");
const archives = $("#archives");
const downloadAll = $("#download-all");
const rowSummary = $("#row-summary");
const saveLog = $("#save-log");
const consoleFilter = $("#console-filter");
const consoleView = $("#console");
const help = $("#help");
const verbosity = $("select[name=verbosity]");
const mergeBox = $("#merge");
const keepSmallerBox = $("#keep-smaller");

// The browser's memory is what it reports, or 4 GiB where it says nothing
// (for the queue only: no warning is given then).
const BUDGET = budgetOf(navigator.deviceMemory);
const WORKERS = Math.max(1, Math.min(6, (navigator.hardwareConcurrency || 2) - 1));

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
// Each archive is read, checked and written anew in a worker of its own.
const archiveWorkerUrl = URL.createObjectURL(
  new Blob([TARVELIN_ARCHIVE_WORKER], { type: "text/javascript" }),
);
const archiveWork = archiveWorkers(() => new Worker(archiveWorkerUrl));

function blobUrl(parts, type) {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  urls.add(url);
  return url;
}
function forgetUrls() {
  for (const url of urls) URL.revokeObjectURL(url);
  urls.clear();
}

// ------------------------------------------------------------ workers

// The workers wait between runs for the next one: starting a worker costs
// more than most runs of a small WAD. A run that is stopped ends its
// worker; Cancel ends them all.
const idleWorkers = [];
const takeWorker = () => idleWorkers.pop() || new Worker(workerUrl);
function endWorkers() {
  for (const worker of idleWorkers) worker.terminate();
  idleWorkers.length = 0;
}

// ------------------------------------------------------------ switches

const switchBoxes = () => [
  ...document.querySelectorAll("#switches input[type=checkbox]"),
];
const box = (name) => $(`#switches input[name=${name}]`);
const checkedSwitches = () => Object.fromEntries(switchBoxes().map((b) => [b.name, b.checked]));

function showSwitches() {
  const states = switchStates(checkedSwitches());
  for (const [name, state] of Object.entries(states)) {
    const own = box(name);
    own.checked = state.checked;
    own.disabled = state.disabled;
    own.closest(".switch-row").classList.toggle("inactive", state.disabled);
    const note = $(`#note-${name}`);
    note.textContent = state.note;
    note.classList.toggle("overridden", state.overridden);
  }
}

const currentArgs = () => switchArgs(checkedSwitches(), verbosity.value);

// The command line of the next run (the first file's), or of the run
// shown while one runs.
function showCommand(row) {
  const first = chosenItems.find((item) => !isArchiveName(item.file.name));
  const name = row ? row.runName : first ? baseName(first.path) : chosenItems.length ? "FILE.wad" : null;
  const args = row ? row.args : currentArgs();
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

let choices = 0;
// seen: the number of files of a folder chosen (or dropped), of which
// items are those the page takes.
function choose(items, seen) {
  items = items.filter((item) => item.file);
  if (!items.length) {
    if (seen !== undefined && !(current && current.running)) {
      chosenItems = [];
      chosen.textContent = "";
      runButton.disabled = true;
      showCommand();
      setStatus("refused", emptyFolderText(seen));
      say(statusLine.textContent);
    }
    return;
  }
  let note = "";
  if (current && current.running) {
    cancel("cancelled: new files were chosen");
    note = "The run was cancelled for the new files. ";
  }
  const choice = ++choices;
  const take = ({ items: distinct, twice }) => {
    if (choice !== choices) return;
    chosenItems = distinct;
    chosen.textContent = chosenText(distinct, totalSize(distinct));
    twiceLine.textContent = twiceNote(twice);
    twiceLine.hidden = !twice.length;
    // A warning goes with the files that it is about.
    const warning = memoryWarning(distinct, navigator.deviceMemory);
    memoryLine.hidden = !warning;
    memoryLine.textContent = warning;
    runButton.disabled = false;
    setStatus("", `${note}Ready: press Run.`);
    if (note) say(`${note}Ready: press Run.`);
    showCommand();
  };
  // The same file chosen twice runs once; only files of one name and size
  // are read to tell, and Run waits for them.
  if (hasLookalikes(items)) {
    chosenItems = [];
    runButton.disabled = true;
    setStatus("busy", "Comparing the files of one name and size...");
    distinctItems(items, sameFileBytes).then(take, () => take({ items, twice: [] }));
  } else take({ items, twice: [] });
}

// ------------------------------------------------------------ console

// The console view shows one row's console: one span per stretch of one
// stream, stderr set apart, every line or the warnings and errors only
// (as consolelog.js filters them).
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
    for (const { stream, line } of warningsAndErrors(chunks)) appendSpan(stream, line + "\n");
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

function cell(tr, text, className) {
  const td = document.createElement("td");
  if (className) td.className = className;
  if (text !== undefined) td.textContent = text;
  tr.appendChild(td);
  return td;
}

// Each row record's cells in the table.
const views = new Map();

function addRow(batchRun, row) {
  const tr = document.createElement("tr");
  tr.dataset.name = row.name;
  tr.dataset.output = row.outputPath;
  const th = document.createElement("th");
  th.scope = "row";
  th.className = "name";
  // A long name wraps; the whole of it is on hover. A WAD of an archive
  // shows the archive's name over the member's path.
  if (row.archive) {
    tr.dataset.archive = row.archive;
    const from = document.createElement("span");
    from.className = "archive";
    from.textContent = row.archiveLabel;
    th.append(from, " ", row.label);
    th.title = `${row.archiveLabel}: ${row.label}`;
  } else {
    th.textContent = row.label;
    th.title = row.label;
  }
  tr.appendChild(th);
  const view = {
    tr,
    status: cell(tr, "queued", "state"),
    inCell: cell(tr, formatSize(row.inputSize), "num"),
    outCell: cell(tr, "", "num"),
    savedCell: cell(tr, "", "num saved"),
    linkCell: cell(tr, undefined, "link"),
    consoleCell: cell(tr),
  };
  view.inCell.title = `${row.inputSize} bytes`;
  const show = document.createElement("button");
  show.type = "button";
  show.textContent = "Show";
  show.setAttribute("aria-label", `Show the summary and console of ${row.label}`);
  show.addEventListener("click", () => showRow(row, true));
  view.consoleCell.appendChild(show);
  views.set(row, view);
  results.appendChild(tr);
}

// A row's cells as its record stands.
function drawRow(row, inArchive) {
  const view = views.get(row);
  const { tr } = view;
  const o = row.outcome;
  delete tr.dataset.status;
  delete tr.dataset.refusal;
  delete tr.dataset.mergedBytes;
  delete tr.dataset.mergedSha256;
  delete tr.dataset.larger;
  view.outCell.textContent = "";
  view.savedCell.textContent = "";
  view.linkCell.textContent = "";
  if (!o) {
    view.status.textContent = row.state === "running" && row.stage ? `running: ${stageText(row.stage)}` : row.state;
    return;
  }
  view.status.textContent = "";
  if (o.status !== null) {
    tr.dataset.status = String(o.status);
    view.status.append(`${o.status}: `);
  }
  // Why, in a few words: the refusal's own, or the exit status's meaning.
  if (o.refusal) {
    tr.dataset.refusal = o.refusal.id;
    const why = document.createElement("span");
    why.className = "why";
    why.textContent = o.refusal.meaning;
    view.status.append(why);
  } else view.status.append(o.status === null ? o.cellText : o.meaning);
  if (o.kind === "ok") {
    const saved = row.inputSize - o.outputSize;
    const offered = offeredOf(o);
    view.outCell.textContent = formatSize(o.outputSize);
    view.outCell.title = `${o.outputSize} bytes, the program's output`;
    view.savedCell.textContent = savedText(saved, row.inputSize);
    view.savedCell.title = `${saved} bytes, by the program`;
    // The merge, as a step of its own below the program's figures.
    const merge = mergeText(o);
    if (merge) {
      if (offered.merged) {
        tr.dataset.mergedBytes = String(offered.size);
        tr.dataset.mergedSha256 = offered.sha256;
        view.outCell.append(note("merged", `merged ${formatSize(offered.size)}`, `${offered.size} bytes after the merge`));
      }
      view.savedCell.append(note("merged", offered.merged ? `merge saved ${formatSize(o.merged.bytesSaved)}, ${count(o.merged.entriesMerged, "entry", "entries")}` : "merge: nothing shared", merge));
    }
    // A download larger than the input is said first, and the original
    // offered before it.
    const larger = largerText(row.inputSize, offered.size, offered.merged ? "The merged WAD" : "The output", row.runName);
    if (larger) {
      tr.dataset.larger = String(offered.size - row.inputSize);
      view.linkCell.append(note("larger", `${formatSize(offered.size - row.inputSize)} larger`, larger));
      if (row.inputUrl) {
        const keep = document.createElement("a");
        keep.className = "keep";
        keep.href = row.inputUrl;
        keep.download = row.inputDownload;
        keep.textContent = "Keep original";
        keep.title = `${row.inputDownload}: ${row.inputSize} bytes, the WAD as it was`;
        view.linkCell.append(keep, " ");
      }
    }
    const a = document.createElement("a");
    outputLink(a, row.downloadName, offered.merged ? row.mergedUrl : row.url, offered.size, o.sha256, offered);
    // The whole output name on hover and for a screen reader: the column
    // gives its width to the WADs' names.
    a.textContent = larger ? "Download anyway" : "Download";
    a.title = `${row.downloadName}: ${offered.size} bytes${offered.merged ? ", identical entries merged" : ""}`;
    a.setAttribute("aria-label", `Download ${row.downloadName} (${offered.size} bytes)`);
    view.linkCell.appendChild(a);
  } else if (inArchive) view.linkCell.textContent = "kept as it was";
}

// A download of a completed run: data-sha256 names the program's output;
// a merged WAD offered in its place has data-merged-bytes and
// data-merged-sha256 of its own.
function outputLink(a, name, url, bytes, hash, offered) {
  a.href = url;
  a.download = name;
  a.dataset.sha256 = hash;
  if (offered && offered.merged) {
    a.dataset.mergedBytes = String(offered.size);
    a.dataset.mergedSha256 = offered.sha256;
  } else {
    delete a.dataset.mergedBytes;
    delete a.dataset.mergedSha256;
  }
  a.textContent = `Download ${name} (${bytes} bytes)`;
  a.hidden = false;
}

// A line of small print in a cell: the merge's figures, a larger output.
function note(className, text, title) {
  const span = document.createElement("span");
  span.className = `cell-note ${className}`;
  span.textContent = text;
  if (title) span.title = title;
  return span;
}

// The totals of the batch at the top of the results, with their figures
// for scripts in data- attributes.
function drawTotals(batchRun) {
  const t = totalsOf(batchRun.rows);
  const seconds = batchRun.running ? null : spentSeconds(batchRun.spans, performance.now());
  totals.textContent = "";
  for (const [label, value, exact] of totalsCells(t, seconds)) {
    const div = document.createElement("div");
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.textContent = value;
    if (exact) dd.title = exact;
    div.append(dt, dd);
    totals.appendChild(div);
  }
  totals.dataset.wads = t.wads;
  totals.dataset.completed = t.completed;
  totals.dataset.refused = t.refused;
  totals.dataset.refusedBytes = t.refusedBytes;
  totals.dataset.notRun = t.notRun;
  totals.dataset.notRunBytes = t.notRunBytes;
  totals.dataset.inputBytes = t.inputBytes;
  totals.dataset.outputBytes = t.outputBytes;
  totals.dataset.mergedBytes = t.mergedBytes;
  if (seconds === null) delete totals.dataset.seconds;
  else totals.dataset.seconds = seconds.toFixed(3);
}

// The progress of the batch: WADs done of all, and what the page does
// after the program's end of the WAD running (one WAD) or the largest
// one running.
function drawProgress(batchRun) {
  const p = progressOf(batchRun.rows);
  progress.max = Math.max(1, p.max);
  progress.value = p.value;
  progressText.textContent = p.text;
  const staged = batchRun.rows.filter((row) => row.state === "running" && row.stage).sort((a, b) => b.inputSize - a.inputSize)[0];
  stageLine.textContent = staged ? `${staged.name}: ${stageText(staged.stage)}...` : "";
}

// The refusals by reason, the filter to show the refused rows alone (by
// reason), and the offer to run the marker-syntax refusals again.
function drawRefusals(batchRun) {
  const groups = refusalGroups(batchRun.rows);
  refusals.hidden = !groups.length || batchRun.rows.length < 2;
  refusalList.textContent = groups.length ? "Refused: " + groups.map((g) => `${g.meaning} (${g.rows.length})`).join("; ") + "." : "";
  filterRows(batchRun);
  const again = batchRun.running ? [] : rerunIsRows(batchRun.rows);
  rerunIs.hidden = !again.length;
  rerunIs.textContent = rerunIsText(again.length);
}

function filterRows(batchRun) {
  const only = refusedOnly.checked;
  const order = only ? displayOrder(batchRun.rows) : batchRun.rows;
  for (const row of order) {
    const view = views.get(row);
    if (!view) continue;
    view.tr.hidden = only && (!row.outcome || row.outcome.kind === "ok");
    results.appendChild(view.tr);
  }
}

// Draws what the batch has come to, at most once a frame while it runs.
let batchDrawScheduled = false;
function scheduleBatch(batchRun) {
  if (batchDrawScheduled) return;
  batchDrawScheduled = true;
  requestAnimationFrame(() => {
    batchDrawScheduled = false;
    if (current !== batchRun) return;
    drawProgress(batchRun);
    drawTotals(batchRun);
  });
}

// The summary of the batch: the sum of its completed runs (the one run's,
// for one WAD).
function drawSummary(batchRun) {
  const done = batchRun.rows.filter((row) => row.outcome && row.outcome.kind === "ok");
  summary.textContent = "";
  delete summary.dataset.figures;
  summary.hidden = !done.length;
  if (!done.length) return;
  const figures = done.length === 1 ? done[0].outcome.figures : sumFigures(done.map((row) => row.outcome.figures));
  const one = batchRun.rows.length === 1 ? done[0] : null;
  summary.innerHTML =
    `<h2>${escapeHtml(one ? `Summary: ${one.name}` : `Summary of the batch: ${done.length} of ${count(batchRun.rows.length, "WAD")} completed`)}</h2>` +
    summaryMarkup(figures, one ? { input: one.runName, output: one.downloadName } : {});
  summary.dataset.figures = JSON.stringify(figures);
}

// Shows a row's outcome: its status, explanation, sizes, download,
// its own summary (in a batch) and its console.
function showRow(row, byHand) {
  if (byHand && current) current.shownByHand = true;
  shown = row;
  // The row whose outcome, summary and console stand above and below the
  // table is marked in it.
  const view = views.get(row);
  for (const tr of results.children) tr.classList.toggle("shown", Boolean(view) && tr === view.tr);
  redrawConsole();
  showCommand(row.name ? row : null);
  const o = row.outcome;
  advice.hidden = true;
  delete advice.dataset.refusal;
  runIs.hidden = true;
  showHelp.hidden = true;
  sizes.textContent = "";
  download.hidden = true;
  download.removeAttribute("href");
  delete download.dataset.sha256;
  delete download.dataset.mergedBytes;
  delete download.dataset.mergedSha256;
  rowSummary.hidden = true;
  rowSummary.textContent = "";
  drawSaveLog(row);
  if (!o) return;
  // In a batch, what stands above the results is the batch's (its status,
  // totals and summary): a row's own outcome only once it is picked.
  if (!byHand && current && current.rows.length > 1) return;
  if (byHand) setStatus(o.kind, o.statusText);
  if (o.kind === "ok") {
    const offered = offeredOf(o);
    const larger = largerText(row.inputSize, offered.size, offered.merged ? "The merged WAD" : "The output", row.runName);
    const merge = mergeText(o);
    sizes.textContent =
      (larger ? `${larger}. ` : "") +
      sizeReport(row.runName, row.inputSize, row.downloadName, o.outputSize) +
      (merge ? ` Then ${merge}${offered.merged ? `: ${row.downloadName} ${offered.size} bytes` : ""}.` : "");
    if (larger && row.inputUrl) {
      const keep = document.createElement("a");
      keep.className = "keep";
      keep.href = row.inputUrl;
      keep.download = row.inputDownload;
      keep.textContent = `Keep the original, ${row.inputDownload} (${row.inputSize} bytes)`;
      sizes.append(" ", keep);
    }
    outputLink(download, row.downloadName, offered.merged ? row.mergedUrl : row.url, offered.size, o.sha256, offered);
    if (current && current.rows.length > 1) {
      rowSummary.innerHTML =
        `<h2>Summary: ${escapeHtml(row.label)}</h2>` +
        summaryMarkup(o.figures, { input: row.runName, output: row.downloadName });
      rowSummary.dataset.name = row.name;
      rowSummary.hidden = false;
    }
  }
  if (o.refusal) {
    advice.dataset.refusal = o.refusal.id;
    adviceText.textContent = `${row.label}: ${o.refusal.explanation}`;
    advice.hidden = false;
    runIs.hidden = !(o.refusal.action === "offer-is" && !row.args.includes("+is"));
    // The usage screen where it tells what to change.
    showHelp.hidden = !o.refusal.usageHelps;
  }
}

// "Save log": the row's console, or in a batch that has ended, the log of
// every row (batchLogText).
let savedLogUrl = null;
function drawSaveLog(row) {
  const batchRun = current;
  const all = batchRun && batchRun.rows.length > 1 && !batchRun.running;
  const text = all ? batchLogText(batchRun.rows) : row.log.chunks.length ? logText(row.log.chunks) : "";
  saveLog.hidden = !text;
  if (savedLogUrl) {
    URL.revokeObjectURL(savedLogUrl);
    urls.delete(savedLogUrl);
    savedLogUrl = null;
  }
  if (!text) return;
  savedLogUrl = saveLog.href = blobUrl([text], "text/plain;charset=utf-8");
  saveLog.download = all ? "tarvelin-batch.log" : logNameOf(row.runName);
  saveLog.textContent = all ? `Save log (${count(batchRun.rows.length, "WAD")})` : "Save log";
}

// ------------------------------------------------------------ runs

// Whether this engine's workers can read a File they are given (WebKit's
// cannot); until a worker could not, they do.
let workersRead = true;

// One run of the program on a File (which the worker reads) or bytes (an
// ArrayBuffer, transferred to the worker), its console going to the row
// as it is printed.
function runProgram(batchRun, job, bytes) {
  const row = job.row;
  const worker = takeWorker();
  return new Promise((resolve) => {
    let ended = false;
    const done = (result, keep) => {
      if (ended) return;
      ended = true;
      batchRun.stops.delete(stop);
      worker.onmessage = worker.onerror = null;
      if (keep && !batchRun.cancelled) idleWorkers.push(worker);
      else worker.terminate();
      resolve(result);
    };
    const stop = () => done({ kind: "cancelled" }, false);
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === "console") {
        consoleWrite(row.log, message.stream, message.bytes);
        if (shown === row) scheduleConsole();
      } else if (message.kind === "stage") {
        // Each stage is marked on the page's timeline (the benchmark reads
        // the marks: tarvelin:read, :summarising, :hashing, :handing,
        // :ended, :shown).
        performance.mark(`tarvelin:${message.stage}`);
        if (message.stage === "read") return;
        row.stage = message.stage;
        drawRow(row);
        scheduleBatch(batchRun);
      } else {
        performance.mark("tarvelin:ended");
        done(message, true);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      done({ kind: "failed", stage: "run", message: event.message, memory: /memory/i.test(event.message) }, false);
    };
    batchRun.stops.add(stop);
    modulePromise.then(
      (module) => {
        if (ended) return;
        worker.postMessage(
          {
            module,
            input: bytes,
            inputName: row.runName,
            outputName: outputNameOf(row.runName),
            args: row.args,
            wantOutput: Boolean(job.inArchive),
            merge: batchRun.merge,
          },
          bytes instanceof ArrayBuffer ? [bytes] : [],
        );
      },
      (error) => done({ kind: "failed", stage: "load", message: String(error) }, true),
    );
  });
}

// Runs one job (a WAD, or a WAD inside an archive) and fills in its row.
async function runJob(batchRun, job) {
  const row = job.row;
  if (batchRun.cancelled) return;
  row.state = "running";
  drawRow(row);
  const started = performance.now();
  if (!batchRun.shownByHand) {
    shown = row;
    redrawConsole();
    showCommand(row);
  }
  let bytes;
  try {
    bytes = await job.read();
  } catch (error) {
    return finishRow(batchRun, job, { kind: "failed", stage: "read", message: String(error), memory: error instanceof RangeError }, started);
  }
  if (batchRun.cancelled) return;
  let result = await runProgram(batchRun, job, bytes);
  if (result.kind === "unreadable") {
    // The worker could not read the file: read here, and if that works,
    // so from now on.
    try {
      bytes = await job.file.arrayBuffer();
      workersRead = false;
    } catch (error) {
      return finishRow(batchRun, job, { kind: "failed", stage: "read", message: String(error), memory: error instanceof RangeError }, started);
    }
    if (batchRun.cancelled) return;
    result = await runProgram(batchRun, job, bytes);
  }
  consoleEnd(row.log);
  if (result.kind === "cancelled") {
    row.state = "cancelled";
    drawRow(row);
    return;
  }
  return finishRow(batchRun, job, result, started);
}

function finishRow(batchRun, job, result, started) {
  if (batchRun.cancelled) return;
  const row = job.row;
  row.state = "done";
  row.stage = null;
  row.outcome = outcomeOf(row, result, (performance.now() - started) / 1000);
  if (row.outcome.blob) {
    row.url = URL.createObjectURL(row.outcome.blob);
    urls.add(row.url);
    if (row.outcome.merged && row.outcome.merged.blob) {
      row.mergedUrl = URL.createObjectURL(row.outcome.merged.blob);
      urls.add(row.mergedUrl);
    }
    // The bytes of an archive's WAD, for its -tidy.zip: the merged WAD's
    // where the merge saved bytes.
    const merged = result.merged && result.merged.bytes;
    row.output = merged ? merged : result.output ? new Uint8Array(result.output) : null;
    if (result.merged) result.merged.bytes = null;
    row.done = true;
  }
  drawRow(row, job.inArchive);
  scheduleBatch(batchRun);
  performance.mark("tarvelin:shown");
  if (!batchRun.shownByHand || shown === row) {
    if (batchRun.rows.length === 1) setStatus(row.outcome.kind, row.outcome.statusText);
    showRow(row, false);
  }
}

// An archive (a ZIP or a PK3, by its name or its first bytes): read with
// every member checked (archives.js), within what the page can hold.
// Read in its own worker; its progress, member by member, drawn here.
async function openArchive(batchRun, item, buffer) {
  const opened = await archiveWork.open(buffer, item.path, { largest: LARGEST, budget: BUDGET, peak: PEAK }, (p) =>
    drawArchiveProgress(batchRun, item.path, p),
  );
  drawProgress(batchRun);
  return opened;
}
// A file whose first bytes are a WAD's is a WAD whatever its name.
async function isArchive(item) {
  let head;
  try {
    head = new Uint8Array(await item.file.slice(0, 4).arrayBuffer());
  } catch {
    head = new Uint8Array(0); // read again, and reported, by its run
  }
  return fileKind(head, item.file.name) === "archive";
}
function drawArchiveProgress(batchRun, path, { phase, done, total }) {
  if (current !== batchRun || batchRun.cancelled) return;
  progress.max = Math.max(1, total);
  progress.value = Math.min(total, done);
  progressText.textContent = archiveProgressText(path, phase, done, total);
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
// says what became of its members, and both sizes. An archive made before
// whose WADs cannot have changed since (its bytes are let go once none of
// its WADs may run again with +is) keeps what was made of it.
async function makeArchives(batchRun, groups) {
  for (const group of groups) {
    const { opened } = group;
    // Its own download's name (its folders in it); its path in Download
    // all is group.output.
    group.name = group.download;
    if (opened.held) {
      // What became of each WAD, its output handed to the archive's
      // worker, which tells a rewrite from an output equal to its input.
      const results = group.rows.map((row) => {
        if (row.done) return { state: "done", output: row.output ? row.output.buffer : null, merged: offeredOf(row.outcome).merged };
        return { state: row.outcome && row.outcome.status !== null ? "refused" : "failed" };
      });
      for (const row of group.rows) row.output = null;
      setStatus("busy", `Making ${group.name}...`);
      const made = await opened.tidy(results, (p) => drawArchiveProgress(batchRun, group.name, p));
      if (current !== batchRun || batchRun.cancelled || made.stopped) return;
      if (made.error) throw new Error(`${group.name}: ${made.error}`);
      group.inputSize = group.item.file.size;
      group.zip = made.zip;
      group.line = archiveLine(group.label, group.name, made.counts, group.inputSize, group.zip ? group.zip.blob.size : null);
      // Said first when the -tidy archive is larger; the merged WADs after.
      group.larger = group.zip ? largerText(group.inputSize, group.zip.blob.size, group.name, group.label) : null;
      const notes = archiveNotes(group.zip ? made.counts.merged : 0, group.larger);
      group.line = notes.first + group.line + notes.after;
      // The archive and its WADs are held only until it is made, unless a
      // WAD of it may run again with +is.
      if (!rerunIsRows(group.rows).length) opened.release();
    }
    const li = archiveNote(group.item.path, null, group.line);
    li.dataset.inputBytes = String(group.inputSize);
    group.url = null;
    if (group.zip) {
      li.dataset.outputBytes = String(group.zip.blob.size);
      if (group.larger) {
        li.dataset.larger = String(group.zip.blob.size - group.inputSize);
        const keep = document.createElement("a");
        keep.className = "keep";
        keep.href = URL.createObjectURL(group.item.file);
        urls.add(keep.href);
        keep.download = downloadNameOf(group.item.path);
        keep.textContent = `Keep the original, ${keep.download} (${group.inputSize} bytes)`;
        li.append(keep, " ");
      }
      const a = document.createElement("a");
      li.appendChild(a);
      linkZip(a, group.zip, group.name, group.larger ? `Download ${group.name} anyway` : null);
      group.url = a.href;
    } else li.dataset.unchanged = "";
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
function offerAll(plan) {
  allZip = null;
  downloadAll.hidden = !plan;
  if (!plan) return;
  // Made when it is asked for, from the outputs' downloads, stored rather
  // than deflated: the batch ends when its runs end.
  const make = plan.single
    ? async () => plan.parts[0].blob
    : async () => (await archiveOf((onChunk) => writeStoredArchive(plan.parts, onChunk))).blob;
  allZip = { name: plan.name, make, url: null };
  downloadAll.textContent = downloadAllText(plan);
  downloadAll.dataset.name = plan.name;
  downloadAll.dataset.files = plan.parts.map((part) => part.name).join("\n");
  downloadAll.dataset.bytes = String(plan.parts.reduce((n, part) => n + part.blob.size, 0));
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
      setStatus("refused", zipFailureText(offer.name, error));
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

// A batch: its rows in the order chosen (a WAD is a row, an archive is
// opened and each WAD inside it is a row), the jobs that run them, the
// archives opened and those that could not be.
async function run(args = currentArgs()) {
  if (!chosenItems.length || (current && current.running)) return;
  forgetUrls();
  const items = chosenItems;
  const batchRun = {
    items,
    args,
    rows: [],
    jobs: [],
    groups: [],
    problems: [],
    stops: new Set(),
    running: true,
    cancelled: false,
    shownByHand: false,
    // "Merge identical entries", as it was when the batch started.
    merge: mergeBox.checked,
    // Each output's name, its own (names.js).
    names: outputNamer(),
    // The spans of time that the batch runs: its first run, and each run
    // again with +is.
    spans: [],
  };
  current = batchRun;
  views.clear();
  results.textContent = "";
  archives.textContent = "";
  refusedOnly.checked = false;
  downloadAll.hidden = true;
  allZip = null;
  startRun(batchRun, items.length === 1 ? items[0].path : count(items.length, "file"));

  for (const item of items) {
    if (batchRun.cancelled) break;
    const archive = await isArchive(item);
    if (batchRun.cancelled) break;
    if (archive) {
      let buffer;
      try {
        buffer = await item.file.arrayBuffer();
      } catch (error) {
        batchRun.problems.push({ path: item.path, problem: "unreadable", message: `The browser could not read ${item.path}: ${error}` });
        continue;
      }
      if (current !== batchRun || batchRun.cancelled) break;
      setStatus("busy", `Checking ${item.path}...`);
      const opened = await openArchive(batchRun, item, buffer);
      if (current !== batchRun || batchRun.cancelled) break;
      if (opened.problem) {
        batchRun.problems.push({ path: item.path, problem: opened.problem, message: opened.message });
        continue;
      }
      // The archive stays in its worker while its -tidy archive may be
      // made from it: its members are copied from it.
      setStatus("busy", `Working on ${batchRun.what}...`);
      const own = batchRun.names.take(item.path);
      const group = { item, opened, rows: [], output: own.output, download: own.download, label: own.label };
      batchRun.groups.push(group);
      opened.wads.forEach((entry, index) => {
        const row = newRow({
          name: entry.name,
          size: entry.size,
          args,
          archive: item.path,
          archiveLabel: own.label,
          names: batchRun.names.take(`${item.path}/${entry.name}`),
        });
        batchRun.rows.push(row);
        group.rows.push(row);
        addRow(batchRun, row);
        batchRun.jobs.push({
          row,
          size: entry.size,
          inArchive: true,
          // A copy of the member's bytes goes to the worker: the member
          // itself stays for the archive, whatever becomes of the run.
          read: () => opened.member(index),
        });
      });
    } else {
      const row = newRow({ name: item.path, size: item.file.size, args, names: batchRun.names.take(item.path) });
      // The WAD as it was, offered where what was made is larger.
      row.inputFile = item.file;
      row.inputUrl = URL.createObjectURL(item.file);
      urls.add(row.inputUrl);
      row.inputDownload = downloadNameOf(item.path);
      batchRun.rows.push(row);
      addRow(batchRun, row);
      batchRun.jobs.push({
        row,
        size: item.file.size,
        // Read by the worker, or here, in the page's own thread, where
        // the engine's workers cannot read a File they are given.
        file: item.file,
        read: () => (workersRead ? item.file : item.file.arrayBuffer()),
      });
    }
  }
  if (current !== batchRun) return;
  drawArchiveProblems(batchRun);
  await runJobs(batchRun, batchRun.jobs);
}

// The page as a run starts: the controls, the status, the progress.
function startRun(batchRun, what) {
  document.body.dataset.state = "running";
  batchRun.what = what;
  batchRun.running = true;
  batchRun.cancelled = false;
  batchRun.spans.push([performance.now(), null]);
  shown = null;
  redrawConsole();
  showRow({ log: { chunks: [] }, args: batchRun.args, runName: "", outcome: null }, false);
  shown = null;
  rerunIs.hidden = true;
  runButton.disabled = true;
  cancelButton.disabled = false;
  setStatus("busy", `Working on ${what}...`);
  say(`Run started: ${what}.`);
  progressLine.hidden = false;
  // The status and the progress in sight, wherever the page was scrolled.
  // (the progress line once it is laid out: an engine may not have yet).
  statusLine.scrollIntoView({ block: "nearest" });
  requestAnimationFrame(() => progressLine.scrollIntoView({ block: "nearest" }));
  const tick = () => {
    elapsed.textContent = `${spentSeconds(batchRun.spans, performance.now()).toFixed(1)} s`;
  };
  tick();
  batchRun.timer = setInterval(tick, 100);
  batchRun.tick = tick;
}

function drawArchiveProblems(batchRun) {
  for (const p of batchRun.problems) archiveNote(p.path, p.problem, p.message);
  batch.hidden = batchRun.rows.length < 2 && !batchRun.groups.length && !batchRun.problems.length;
  totals.hidden = batch.hidden;
  drawTotals(batchRun);
  drawProgress(batchRun);
}

// Runs the jobs, a few at once while the memory that they need stays
// within the browser's, then ends the batch.
async function runJobs(batchRun, jobs) {
  await runQueue(jobs, {
    slots: WORKERS,
    budget: BUDGET,
    run: (job) => runJob(batchRun, job),
    cancelled: () => batchRun.cancelled,
  });
  clearInterval(batchRun.timer);
  // A cancelled run has left the page as Cancel made it (or to the new
  // files chosen).
  if (current !== batchRun || batchRun.cancelled) return;
  batchRun.tick();
  await endBatch(batchRun);
}

// The archives and Download all; a failure to make them (the browser's
// memory) is said, and the runs' own downloads stay.
async function endBatch(batchRun) {
  const { items, groups } = batchRun;
  let zipFailure = null;
  archives.textContent = "";
  drawArchiveProblems(batchRun);
  try {
    await makeArchives(batchRun, groups);
    if (current !== batchRun || batchRun.cancelled) return;
    offerAll(downloadAllPlan(batchRun.rows, groups, items.length === 1, { keepSmaller: keepSmallerBox.checked }));
  } catch (error) {
    zipFailure = error;
  }
  if (current !== batchRun || batchRun.cancelled) return;
  // The bytes of the archives' WADs are kept only while the archives are
  // made; their downloads hold them from then on.
  for (const row of batchRun.rows) row.output = null;
  batchRun.running = false;
  endSpan(batchRun);
  elapsed.textContent = "";
  progressLine.hidden = true;
  document.body.dataset.state = "done";
  runButton.disabled = false;
  cancelButton.disabled = true;
  drawTotals(batchRun);
  drawProgress(batchRun);
  drawRefusals(batchRun);
  drawSummary(batchRun);
  if (shown) drawSaveLog(shown);
  const problems = batchRun.problems.length;
  const t = totalsOf(batchRun.rows);
  if (batchRun.rows.length === 1 && !problems && !groups.length) {
    setStatus(batchRun.rows[0].outcome.kind, batchRun.rows[0].outcome.statusText);
  } else {
    let ending = batchEnding(t, { problems, seconds: spentSeconds(batchRun.spans, performance.now()) });
    if (problems && !batchRun.rows.length) ending = batchRun.problems.map((p) => p.message).join(" ");
    if (zipFailure)
      ending += ` The ZIP of the outputs could not be made (${zipFailure.message || zipFailure}): download the outputs one by one.`;
    setStatus(t.completed === t.wads && !problems && !zipFailure ? "ok" : "refused", ending);
  }
  say(`Run ended. ${statusLine.textContent}`);
  // Focus to what comes next: the +is offer, the download (of all the
  // outputs, after a batch), or the status.
  const order = batchRun.rows.length === 1 && !groups.length ? [runIs, download] : [downloadAll, rerunIs, runIs];
  (order.find((el) => !el.hidden) || statusLine).focus();
}

// Runs rows of the batch shown again with +is; the other rows stay as
// they are, and the archives and Download all are made again.
async function runAgainWithIs(rows) {
  const batchRun = current;
  if (!batchRun || batchRun.running || !rows.length) return;
  // The switches shown stay those of the next run: +is goes to these
  // rows' own command lines alone.
  const jobs = [];
  for (const row of rows) {
    const job = batchRun.jobs.find((j) => j.row === row);
    if (!job) continue;
    if (row.url) URL.revokeObjectURL(row.url);
    if (row.mergedUrl) URL.revokeObjectURL(row.mergedUrl);
    row.mergedUrl = null;
    rerunWithIs(row);
    drawRow(row, job.inArchive);
    jobs.push(job);
  }
  // The archives are made again from every WAD's output.
  for (const group of batchRun.groups)
    if (group.opened.held)
      for (const row of group.rows)
        if (row.done && row.outcome && row.outcome.blob) row.output = new Uint8Array(await offeredOf(row.outcome).blob.arrayBuffer());
  batchRun.shownByHand = false;
  downloadAll.hidden = true;
  allZip = null;
  startRun(batchRun, jobs.length === 1 ? jobs[0].row.name : count(jobs.length, "WAD"));
  drawTotals(batchRun);
  drawProgress(batchRun);
  drawRefusals(batchRun);
  await runJobs(batchRun, jobs);
}

function endSpan(batchRun) {
  const last = batchRun.spans[batchRun.spans.length - 1];
  if (last && last[1] === null) last[1] = performance.now();
}

// Stops the running runs (their workers are ended) and the queued ones.
function cancel(why = "cancelled") {
  const batchRun = current;
  if (!batchRun || !batchRun.running) return;
  batchRun.cancelled = true;
  for (const stop of [...batchRun.stops]) stop();
  endWorkers();
  archiveWork.stopAll();
  clearInterval(batchRun.timer);
  for (const row of batchRun.rows)
    if (!row.outcome) {
      row.state = "cancelled";
      drawRow(row);
    }
  batchRun.running = false;
  endSpan(batchRun);
  elapsed.textContent = "";
  progressLine.hidden = true;
  document.body.dataset.state = "cancelled";
  runButton.disabled = false;
  cancelButton.disabled = true;
  // What was done before the Cancel stays, and can be downloaded together
  // (a chooser's new files leave it for theirs).
  drawTotals(batchRun);
  drawProgress(batchRun);
  if (batch.hidden && batchRun.rows.length > 1) batch.hidden = totals.hidden = false;
  offerAll(downloadAllPlan(batchRun.rows, batchRun.groups, batchRun.items.length === 1, { keepSmaller: keepSmallerBox.checked }));
  drawSummary(batchRun);
  // The row shown is one that ended, where one did: not one stopped with
  // nothing in its console.
  const ended = batchRun.rows.filter((row) => row.outcome);
  if (shown && !shown.outcome && ended.length && !batchRun.shownByHand) showRow(ended[ended.length - 1], false);
  else if (shown) drawSaveLog(shown);
  const text = cancelEnding(why, totalsOf(batchRun.rows));
  setStatus("refused", text);
  say(text);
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
  items.seen = 0;
  const walk = async (entry, prefix) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      items.seen++;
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
    folder.files.length,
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
  else got.then((items) => choose(items, items.seen), (error) => setStatus("refused", `The browser could not read the folder: ${error}`));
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
// Download all is planned again when the choice of the smaller changes
// after a batch.
keepSmallerBox.addEventListener("change", () => {
  const batchRun = current;
  if (!batchRun || batchRun.running || downloadAll.hidden) return;
  offerAll(downloadAllPlan(batchRun.rows, batchRun.groups, batchRun.items.length === 1, { keepSmaller: keepSmallerBox.checked }));
});
cancelButton.addEventListener("click", () => {
  cancel();
  runButton.focus();
});
// The offer under one refused WAD runs that WAD again; the one above the
// results, every WAD of the batch refused for its marker syntax.
runIs.addEventListener("click", () => {
  if (shown && shown.outcome) runAgainWithIs([shown]);
});
rerunIs.addEventListener("click", () => {
  if (current) runAgainWithIs(rerunIsRows(current.rows));
});
refusedOnly.addEventListener("change", () => {
  if (current) filterRows(current);
});
showHelp.addEventListener("click", () => {
  help.open = true;
  help.querySelector("summary").focus();
  help.scrollIntoView({ block: "nearest" });
});
consoleFilter.addEventListener("change", redrawConsole);
showSwitches();
