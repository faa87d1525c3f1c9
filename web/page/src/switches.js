// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The switches as the page shows them: which ones act only with another
// one on, which one wins over which, the note beside each, and the
// arguments of a run, all as the program's usage screen says (program.js).
// Pure functions, no DOM: the page bundles this module and the tests import
// it in Node.
import { PROGRAM } from "./program.js";

// NEEDS: {switch: the switch it acts only with} (pb and ub act only in a
// rebuild of the BLOCKMAPs, rb); WINS: {switch: the switch that wins over
// it} (ub over pb).
export const NEEDS = Object.fromEntries(PROGRAM.switches.filter((s) => s.needs).map((s) => [s.name, s.needs]));
export const WINS = Object.fromEntries(PROGRAM.switches.filter((s) => s.winsOver).map((s) => [s.winsOver, s.name]));

// The defaults of a run: {switches: {name: on}, verbosity}.
export const DEFAULTS = {
  switches: Object.fromEntries(PROGRAM.switches.map((s) => [s.name, s.on])),
  verbosity: PROGRAM.verbosity.default,
};

// checked: {name: on} as the boxes are ticked. Gives, for each switch of
// NEEDS, {checked, disabled, note, overridden}: a switch that would do
// nothing is off and cannot be set (so that the command line says what the
// run does); the note says what it needs, and which switch wins over it
// while that one is on.
export function switchStates(checked) {
  const states = {};
  for (const [name, needed] of Object.entries(NEEDS)) {
    const on = Boolean(checked[needed]);
    const own = on && Boolean(checked[name]);
    const winner = WINS[name];
    const winnerOn = Boolean(winner && on && checked[winner]);
    const overridden = own && winnerOn;
    const note = !on
      ? `acts only with ${needed}: turn ${needed} on first`
      : overridden
        ? `${winner} wins over it: ${winner} is on`
        : winnerOn
          ? `${winner} is on and wins over it`
          : `acts only with ${needed}`;
    states[name] = { checked: own, disabled: !on, note, overridden };
  }
  return states;
}

// The switches that differ from their defaults, in the order given, then
// vN unless N is the default verbosity. defaults: {switches: {name: on},
// verbosity}, the program's by default.
export function switchArgs(checked, verbosity, defaults = DEFAULTS) {
  const args = [];
  for (const [name, on] of Object.entries(checked))
    if (on !== defaults.switches[name]) args.push((on ? "+" : "-") + name);
  if (Number(verbosity) !== defaults.verbosity) args.push("v" + verbosity);
  return args;
}

// The arguments with one switch set: replaced where it is given, added
// otherwise.
export function withSwitch(args, name, on) {
  const word = (on ? "+" : "-") + name;
  const rest = args.filter((a) => a.slice(1) !== name || !/^[+-]/.test(a));
  const at = args.findIndex((a) => a.slice(1) === name && /^[+-]/.test(a));
  if (at < 0) {
    const v = rest.findIndex((a) => /^v\d/.test(a));
    if (v < 0) return [...rest, word];
    return [...rest.slice(0, v), word, ...rest.slice(v)];
  }
  return [...args.slice(0, at), word, ...args.slice(at + 1)];
}
