// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The option table, the command-line switches and levelled reporting.
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../mylib/mylib.h"
#include "driver.h"

#ifndef TARVELIN_VERSION
// Stands in when the build defines no version. A definition given by the build must be a quoted
// string too, since banner joins it to its neighbours as adjacent literals.
#define TARVELIN_VERSION "0.0"
#endif
#ifndef TARVELIN_BUILD_DATE
#define TARVELIN_BUILD_DATE "unknown date"
#endif

const char banner[] =
    "tarvelin " TARVELIN_VERSION ", built " TARVELIN_BUILD_DATE "\n";

// Each description is padded with blanks to one width, which keeps the ON/OFF column of Usage
// aligned.
option_rec options[OPTION_COUNT] = {
    {"rr", "remove redundant entries            ", 1},
    {"tw", "truncate WAV resources              ", 1},
    {"rb", "rebuild blockmap resources          ", 0},
    {"pb", "pack blockmap resources             ", 0},
    {"ub", "unpack blockmap resources           ", 0},
    {"rp", "rebuild picture resources           ", 1},
    {"pp", "pack picture resources              ", 0},
    {"up", "unpack picture resources            ", 0},
    {"al", "align resources on a 4 byte boundary", 1},
    {"is", "ingnore WAD syntax                  ", 0},
};

int16_t verbosity = DEFAULT_VERBOSITY;

// Has to run before parse_options: it overwrites every switch and the verbosity, so a later call
// would discard what the command line set.
void default_options(void)
{
    for (option_rec &o : options)
        o.on = o.by_default;
    verbosity = DEFAULT_VERBOSITY;
}

void report(int level, const char *format, ...)
{
    // A lower level is more urgent: at verbosity 0 a warning (level 1) is dropped while an error
    // (level 0) still prints.
    if (!format || level > verbosity)
        return;
    if (level == 1)
        fputs("WARNING: ", stdout);
    else if (level == 0)
        fputs("ERROR: ", stdout);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fputs("\n", stdout);
}

// The last column and the closing line print the current values of on and verbosity, so they show
// the defaults only after default_options and before any switch is parsed.
void Usage(void)
{
    printf("Usage: tarvelin infname.wad outfname.wad [{+|-}option]... vN\n\n");
    printf("    option  meaning                               default\n");
    for (int i = 0; i < OPTION_COUNT; i++)
        printf("      %s    %s     %s", options[i].name, options[i].desc,
               options[i].on ? "ON\n" : "OFF\n");
    printf("\nvN sets verbosity level to N, where N is 0..4 (default = %d)\n",
           verbosity);
    myexit(1);
}

// The format carries no newline or closing mark, as both are added here. With a null format
// nothing is printed and only the exit remains.
void UsageError(const char *format, ...)
{
    if (format) {
        fflush(stdout);  // what was printed before stands before the message
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
        fputs(" !\n\n", stderr);
        fputs("For a brief explanation of syntax, ", stderr);
        fputs("run tarvelin with no arguments.\n", stderr);
    }
    myexit(1);
}

// Scans one signed decimal number as "%d" does: leading blanks, an optional
// sign, digits up to the first other character. Returns 0 when no digit is
// converted.
static int scan_int(const char *text, int *value)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        p++;
    if (*p == '+' || *p == '-')
        p++;
    // strtol returns 0 for text without digits as well as for "0", so this test is what tells a
    // bare "v" from "v0".
    if (!isdigit((unsigned char)*p))
        return 0;
    // Trailing characters are ignored, so "3x" gives 3. Where long is 64 bits, 3000000000 is
    // clamped to 2147483647.
    long v = strtol(text, nullptr, 10);
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
    return 1;
}

// The sign picks the state and the rest must match a name exactly, case included: "+rb" turns rb
// on, "-rb" turns it off.
static void set_option(const char *arg)
{
    for (int i = 0; i < OPTION_COUNT; i++) {
        if (strcmp(arg + 1, options[i].name) == 0) {
            options[i].on = arg[0] == '+';
            return;
        }
    }
    report(1, "invalid option: %s", arg + 1);
}

static void set_verbosity(const char *arg)
{
    int value;
    if (!scan_int(arg + 1, &value)) {
        report(1, "invalid verbosity argument: %s", arg + 1);
        return;
    }
    // verbosity is 16 bits wide; a value that does not fit wraps as the
    // store into it does.
    verbosity = (int16_t)value;
    if (verbosity < 0 || verbosity > 4)
        report(1, "invalid verbosity level: %d", verbosity);
}

// Arguments take effect from left to right, so the last switch for an option wins, and a "v0"
// silences warnings only about the arguments after it. A bad argument is reported and skipped, and
// parsing goes on.
void parse_options(int argc, char **argv, int first)
{
    for (int i = first; i < argc; i++) {
        const char *arg = argv[i];
        switch (arg[0]) {
        case '+':
        case '-':
            set_option(arg);
            break;
        case 'v':
        case 'V':
            set_verbosity(arg);
            break;
        default:
            report(1, "invalid argument: %s", arg);
            break;
        }
    }
}
