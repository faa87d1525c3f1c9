// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The tables of lump names that the tests' own models of the program match
// names against, written out as the program lists them: the lumps outside
// marker blocks taken for pictures, and the sounds without a DS or DP
// prefix. '?' is any one character, '*' any rest. The models keep their
// copy apart from the program's, so that a change to the program's tables
// shows in the tests.
#pragma once

namespace wadtest {

inline constexpr const char *picture_patterns[] = {
    "TITLEPIC", "VICTORY*", "PFUB*",    "END?",     "CREDIT*",  "HELP*",
    "AMMNUM*",  "ST*",      "M_*",      "BRDR_*",   "WI*",      "ADVISOR",
    "IN*",      "MAPE?",    "FACE??",   "?TFACE",   "?TFCTOP",  "BARBACK",
    "CHAIN",    "CHAINBAC", "LIFEGEM?", "ARTIBOX",  "SELECTBO", "USEARTI?",
    "INVGEM??", "STATBAR",  "INVBAR",   "?KEYICON", "BLACKSQ",  "ARMCLEAR",
    "MEGNUM",   "LAME",     "SMALLIN?", "BORD*",    "LIFEBAR",  "SPINBK*",
    "SPFLY*",   "GOD?",     "PAUSED",   "BOSSBACK",
};

inline constexpr const char *sound_patterns[] = {
    "ARTIUSE", "GFRAG",   "GN*",     "???SHT",  "???HIT",  "STF???",
    "???POW",  "IMP???",  "NUM???",  "KGT???",  "WIZ???",  "HED???",
    "PLR???",  "GIBDTH",  "????UP",  "???UP",   "TELEPT",  "DOR???",
    "SWITCH",  "PST*",    "STNMOV",  "WIND",    "CHIC???", "RIPSLOP",
    "NEWPOD",  "PODEXP",  "BURN",    "GLOOP",   "MUMHED",  "RESPAWN",
    "AMB*",    "RAM????", "BOUNCE",  "BST???",  "CLK???",  "SNK???",
    "MIN???",  "SOR*",    "SBT???",  "WATERFL", "CHAT",
};

}  // namespace wadtest
