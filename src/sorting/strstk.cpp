// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The stack of open START markers.
#include "sorting.h"

// Each open marker takes 8 bytes of the stack's block in every build, the
// width of a pointer on 64-bit machines, so that the block's limit stops
// the same nesting everywhere (a build with 4-byte pointers asks for more
// than it uses).
enum : uint32_t { SLOT_BYTES = 8 };
static_assert(sizeof(char *) <= SLOT_BYTES, "a slot holds a pointer");

strstk *newstrstk(int32_t capacity)
{
    strstk *stk = (strstk *)memalloc(sizeof(strstk));
    stk->capacity = capacity;
    stk->count = 0;
    stk->strings =
        (char **)memalloc((uint32_t)capacity * SLOT_BYTES);
    return stk;
}

void strstkpush(strstk *stk, const char *text)
{
    if (!stk || !stk->strings)
        return;
    if (stk->count >= stk->capacity) {
        stk->capacity++;
        stk->strings = (char **)memrealloc(
            stk->strings, (uint32_t)stk->capacity * SLOT_BYTES);
    }
    stk->strings[stk->count++] = strdp(text);
}

static void pop(strstk *stk)
{
    memfree(stk->strings[--stk->count]);
}

int strstkpop(strstk *stk, const char *name)
{
    if (!stk || !stk->strings)
        prog_error("TARVELIN", __LINE__);
    if (stk->count == 0)
        return options[OPT_IS].on ? 0 : 1;
    if (options[OPT_IS].on) {
        pop(stk);
        return 0;
    }
    // Open and close match when their prefixes up to the first '_' agree.
    const char *open = stk->strings[stk->count - 1];
    for (int i = 0; open[i] && name[i] && open[i] == name[i]; i++) {
        if (open[i] == '_') {
            pop(stk);
            return 0;
        }
    }
    return -1;
}

void killstrstk(strstk *stk)
{
    if (!stk)
        return;
    for (int32_t i = 0; i < stk->count; i++)
        memfree(stk->strings[i]);
    memfree(stk->strings);
    memfree(stk);
}

char section(const strstk *stk)
{
    if (!stk || !stk->strings || stk->count == 0 ||
        !stk->strings[stk->count - 1])
        return '\0';
    return stk->strings[stk->count - 1][0];
}
