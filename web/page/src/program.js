// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Made by web/page/build.mjs from the program's usage screen (usage.js);
// the build fails while this file differs from what the screen gives.
// Made anew with: node web/page/build.mjs --wasm build-wasm/tarvelin.wasm
// --write-program
export const PROGRAM = {
  switches: [
    {"name":"rr","meaning":"remove redundant entries","on":true,"needs":null,"winsOver":null},
    {"name":"tw","meaning":"truncate WAV resources","on":true,"needs":null,"winsOver":null},
    {"name":"rb","meaning":"rebuild blockmap resources","on":false,"needs":null,"winsOver":null},
    {"name":"pb","meaning":"pack blockmap resources","on":false,"needs":"rb","winsOver":null},
    {"name":"ub","meaning":"unpack blockmap resources","on":false,"needs":"rb","winsOver":"pb"},
    {"name":"rp","meaning":"rebuild picture resources","on":true,"needs":null,"winsOver":null},
    {"name":"pp","meaning":"pack picture resources","on":false,"needs":"rp","winsOver":null},
    {"name":"up","meaning":"unpack picture resources","on":false,"needs":"rp","winsOver":"pp"},
    {"name":"al","meaning":"align resources on a 4 byte boundary","on":true,"needs":null,"winsOver":null},
    {"name":"is","meaning":"ingnore WAD syntax","on":false,"needs":null,"winsOver":null},
  ],
  verbosity: {"min":0,"max":4,"default":3},
};
