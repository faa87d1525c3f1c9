// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page: the chosen WAD, the switches, a run in a worker, the console
// as the program prints it, the exit status and the output to download.
// TARVELIN_MODULE (the module, base64), TARVELIN_WORKER (the worker's
// script) and TARVELIN_DEFAULTS (each switch's default, and the
// verbosity's) are put in when the page is built.

const $ = (selector) => document.querySelector(selector);
const input = $("#input");
const drop = $("#drop");
const chosen = $("#chosen");
const runButton = $("#run");
const command = $("#command");
const statusLine = $("#status");
const sizes = $("#sizes");
const download = $("#download");
const advice = $("#advice");
const consoleView = $("#console");
const verbosity = $("select[name=verbosity]");

const MEANINGS = {
  0: "the run completed",
  1: "a command-line or marker syntax error",
  2: "a memory or file failure",
  3: "an internal error",
};
// What the program prints when it refuses a WAD for its marker syntax.
const MARKER_REFUSAL = /^(parse error at |unrecognized section header: )/m;

let file = null;
let running = false;
let downloadUrl = null;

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
// whose only dot comes first) gets -tidy at its end.
function outputNameOf(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0
    ? name.slice(0, dot) + "-tidy" + name.slice(dot)
    : name + "-tidy";
}

function switchBoxes() {
  return [...document.querySelectorAll("#switches input[type=checkbox]")];
}

// The switches that differ from their defaults, then vN unless N is the
// default verbosity.
function switchArgs() {
  const args = [];
  for (const box of switchBoxes()) {
    if (box.checked !== TARVELIN_DEFAULTS.switches[box.name])
      args.push((box.checked ? "+" : "-") + box.name);
  }
  if (Number(verbosity.value) !== TARVELIN_DEFAULTS.verbosity)
    args.push("v" + verbosity.value);
  return args;
}

function showCommand() {
  command.textContent = file
    ? ["tarvelin", file.name, outputNameOf(file.name), ...switchArgs()].join(
        " ",
      )
    : "";
}

function choose(chosenFile) {
  if (!chosenFile || running) return;
  file = chosenFile;
  chosen.textContent = `${file.name} (${file.size} bytes)`;
  runButton.disabled = false;
  setStatus("", "Ready: press Run.");
  showCommand();
}

function setStatus(kind, text) {
  statusLine.className = "status" + (kind ? " " + kind : "");
  statusLine.textContent = text;
}

// The console: one span per stretch of one stream, stderr set apart. Text
// is decoded per stream, so a character split between two writes stays
// whole, and put on the page once per frame.
function consoleWriter() {
  const decoders = {
    stdout: new TextDecoder(),
    stderr: new TextDecoder(),
  };
  let pending = [];
  let scheduled = false;
  let last = null;
  function flush() {
    scheduled = false;
    for (const [stream, text] of pending) {
      if (!last || last.dataset.stream !== stream) {
        last = document.createElement("span");
        last.className = stream;
        last.dataset.stream = stream;
        last.appendChild(document.createTextNode(""));
        consoleView.appendChild(last);
      }
      last.firstChild.appendData(text);
    }
    pending = [];
    consoleView.scrollTop = consoleView.scrollHeight;
  }
  return {
    write(stream, bytes) {
      const text = decoders[stream].decode(bytes, { stream: true });
      if (text) pending.push([stream, text]);
      if (!scheduled) {
        scheduled = true;
        requestAnimationFrame(flush);
      }
    },
    end() {
      for (const stream of Object.keys(decoders)) {
        const text = decoders[stream].decode();
        if (text) pending.push([stream, text]);
      }
      flush();
    },
  };
}

function clearResult() {
  consoleView.textContent = "";
  sizes.textContent = "";
  advice.hidden = true;
  download.hidden = true;
  download.removeAttribute("href");
  download.removeAttribute("data-sha256");
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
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

async function run() {
  if (!file || running) return;
  running = true;
  runButton.disabled = true;
  clearResult();
  const inputName = file.name;
  const outputName = outputNameOf(inputName);
  const args = switchArgs();
  const isOn = args.includes("+is");
  showCommand();
  const started = performance.now();
  const tick = () =>
    setStatus(
      "busy",
      `Working... ${((performance.now() - started) / 1000).toFixed(1)} s`,
    );
  tick();
  const timer = setInterval(tick, 100);
  const writer = consoleWriter();
  const worker = new Worker(workerUrl);
  const finished = new Promise((resolve) => {
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === "console") writer.write(message.stream, message.bytes);
      else resolve(message);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      resolve({ kind: "failed", stage: "run", message: event.message });
    };
  });
  let module = null;
  let loadError = "";
  try {
    module = await modulePromise;
  } catch (error) {
    loadError = String(error);
    worker.terminate();
  }
  // The input is read here, in the page's own thread, and its bytes are
  // handed over to the worker (transferred, not copied): a browser may
  // refuse to read a chosen file inside the worker of a page opened from
  // disk.
  let bytes = null;
  let readError = "";
  if (module) {
    try {
      bytes = await file.arrayBuffer();
    } catch (error) {
      readError = String(error);
    }
  }
  if (bytes)
    worker.postMessage({ module, input: bytes, inputName, outputName, args }, [bytes]);
  const result = bytes
    ? await finished
    : module
      ? { kind: "failed", stage: "read", message: readError }
      : { kind: "failed", stage: "load", message: loadError };
  worker.terminate();
  // The output, with its SHA-256 (lowercase hex) for whoever wants to check
  // the download. Hashed and put in a Blob here, once the worker, with
  // the input and the program's memory, is gone.
  if (result.kind === "exit" && result.output) {
    const output = new Uint8Array(result.output, 0, result.outputSize);
    result.sha256 = await sha256Hex(output);
    result.output = new Blob([output], { type: "application/octet-stream" });
  }
  clearInterval(timer);
  writer.end();
  const seconds = ((performance.now() - started) / 1000).toFixed(2);
  if (result.kind === "exit") {
    const meaning = MEANINGS[result.status] || "an unknown exit status";
    setStatus(
      result.status === 0 ? "ok" : "refused",
      `${result.status}: ${meaning} (exit status ${result.status}, ${seconds} s)`,
    );
    if (result.output) {
      sizes.textContent = sizeReport(
        inputName,
        result.inputSize,
        outputName,
        result.output.size,
      );
      downloadUrl = URL.createObjectURL(result.output);
      download.href = downloadUrl;
      download.download = outputName;
      download.dataset.sha256 = result.sha256;
      download.textContent = `Download ${outputName} (${result.output.size} bytes)`;
      download.hidden = false;
    }
    if (
      result.status === 1 &&
      !isOn &&
      [...consoleView.querySelectorAll(".stderr")].some((span) =>
        MARKER_REFUSAL.test(span.textContent),
      )
    )
      advice.hidden = false;
  } else if (result.stage === "read") {
    setStatus("refused", `The browser could not read ${inputName}: ${result.message}`);
  } else if (result.stage === "load") {
    setStatus("refused", `The program could not be started: ${result.message}`);
  } else {
    setStatus("refused", `The program stopped without an exit status: ${result.message}`);
  }
  running = false;
  runButton.disabled = false;
}

input.addEventListener("change", () => choose(input.files[0]));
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
  const dropped = event.dataTransfer.files;
  if (dropped.length) choose(dropped[0]);
});
// A file dropped anywhere else must not make the browser open it.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => event.preventDefault());
for (const box of switchBoxes()) box.addEventListener("change", showCommand);
verbosity.addEventListener("change", showCommand);
runButton.addEventListener("click", run);
$("#run-is").addEventListener("click", () => {
  $("#switches input[name=is]").checked = true;
  run();
});
