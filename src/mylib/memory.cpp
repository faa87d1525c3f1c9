// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The layer's memory: the two families of checked blocks, the free-memory
// query, and the byte helpers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fileio.h"
#include "layer.h"

mem_calls mem_os = {realloc, free};

enum : uint32_t { NEAR_LIMIT = 65535 };

// ---------------------------------------------------------------- heap
//
// Every block carries its size in a header in front of it, so that the
// layer knows how many bytes are held and coreleft() falls by exactly what
// was not given back. The headers also link the held blocks in a list, so
// that the give-back after a run that a fatal exit ended can free them all.

static const uint64_t CORE_CEILING = 0xFFFFFFFFu;
static uint64_t held;

union block_header {
    struct {
        uint64_t size;
        block_header *prev, *next;  // the neighbours in held_blocks
    } b;
    std::max_align_t align;
};

static block_header *held_blocks;  // every block held, the newest first

static void link_block(block_header *h)
{
    h->b.prev = nullptr;
    h->b.next = held_blocks;
    if (held_blocks)
        held_blocks->b.prev = h;
    held_blocks = h;
}

static void unlink_block(block_header *h)
{
    if (h->b.prev)
        h->b.prev->b.next = h->b.next;
    else
        held_blocks = h->b.next;
    if (h->b.next)
        h->b.next->b.prev = h->b.prev;
}

static void *heap_resize(void *block, uint32_t size)
{
    if (size == 0)
        return nullptr;  // a request for 0 bytes never gives a block
    // Where size_t is 32 bits wide (WebAssembly), a request near 4 GiB
    // and its header would wrap around to a small block.
    if ((size_t)size > SIZE_MAX - sizeof(block_header))
        return nullptr;
    block_header *h = block ? (block_header *)block - 1 : nullptr;
    uint64_t old = h ? h->b.size : 0;
    // Out of the list while realloc may move it; a refused block stays
    // where it was and goes back in.
    if (h)
        unlink_block(h);
    void *raw = mem_os.realloc(h, sizeof(block_header) + (size_t)size);
    if (!raw) {
        if (h)
            link_block(h);
        return nullptr;
    }
    h = (block_header *)raw;
    h->b.size = size;
    link_block(h);
    held = held - old + size;
    return h + 1;
}

static void heap_release(void *block)
{
    if (!block)
        return;
    block_header *h = (block_header *)block - 1;
    unlink_block(h);
    held -= h->b.size;
    mem_os.free(h);
}

void mem_release_all(void)
{
    while (held_blocks)
        heap_release(held_blocks + 1);
}

uint32_t coreleft(void)
{
    return held >= CORE_CEILING ? 0 : (uint32_t)(CORE_CEILING - held);
}

void *memalloc(uint32_t size)
{
    if (size > NEAR_LIMIT)
        mem_error("will not attempt to allocate %lu bytes",
                  (unsigned long)size);
    void *p = heap_resize(nullptr, size);
    if (!p)
        mem_error("error allocating %lu bytes", (unsigned long)size);
    return p;
}

void *memrealloc(void *block, uint32_t size)
{
    if (size > NEAR_LIMIT)
        mem_error("will not attempt to reallocate to %lu bytes",
                  (unsigned long)size);
    void *p = heap_resize(block, size);
    if (!p)
        mem_error("error reallocating to %lu bytes", (unsigned long)size);
    return p;
}

void memfree(void *block) { heap_release(block); }

void *farmemalloc(uint32_t size)
{
    void *p = heap_resize(nullptr, size);
    if (!p)
        mem_error("error farallocating %lu bytes", (unsigned long)size);
    return p;
}

void *farmemrealloc(void *block, uint32_t size)
{
    void *p = heap_resize(block, size);
    if (!p)
        mem_error("error farreallocating to %lu bytes", (unsigned long)size);
    return p;
}

void farmemfree(void *block) { heap_release(block); }

// ---------------------------------------------------------------- bytes

char *strdp(const char *text)
{
    uint32_t n = (uint32_t)strlen(text) + 1;
    char *copy = (char *)memalloc(n);
    mymemcpy(copy, text, n);
    return copy;
}

void *mymemcpy(void *dest, const void *src, uint32_t count)
{
    unsigned char *d = (unsigned char *)dest;
    const unsigned char *s = (const unsigned char *)src;
    // Byte by byte upward means the same as a block move unless the
    // destination starts inside the source, where each byte copied is read
    // again further on.
    if (d <= s || d >= s + count) {
        if (count)
            memmove(d, s, count);
        return d + count;
    }
    for (uint32_t i = 0; i < count; i++)
        d[i] = s[i];
    return d + count;
}

int mymemcmp(const void *a, const void *b, uint32_t count)
{
    return count != 0 && memcmp(a, b, count) != 0;
}
