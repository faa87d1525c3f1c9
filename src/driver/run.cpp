// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The rewrite run: header and directory in, sections sorted, data and the
// new directory out.
#include "../mylib/mylib.h"
#include "../output/output.h"
#include "../sorting/sorting.h"
#include "driver.h"

// A directory of 2^28 entries or more would need more than 32 bits of bytes.
static const int32_t MAX_ENTRY_COUNT = 1 << 28;

static void read_header(file_slot *in, wad_header *h)
{
    unsigned char image[WAD_HEADER_SIZE];
    fileread(image, 1, WAD_HEADER_SIZE, in);
    header_from_image(h, image);
}

static void write_header(file_slot *out, const wad_header *h)
{
    unsigned char image[WAD_HEADER_SIZE];
    header_to_image(h, image);
    filewrite(image, WAD_HEADER_SIZE, 1, out);
}

// Files every record of the input directory into the sections.
static void sort_directory(file_slot *in, const wad_header *h,
                           subdir **dirs)
{
    report(2, "reading input directory (%ld entries)...",
           (long)h->entry_count);
    uint32_t count = (uint32_t)h->entry_count;
    unsigned char *block =
        (unsigned char *)farmemalloc(count * DIR_ENTRY_SIZE);
    fileread(block, DIR_ENTRY_SIZE, count, in);

    report(2, "sorting input directory...");
    strstk *stk = newstrstk(2);
    for (uint32_t i = 0; i < count; i++) {
        dir_entry e;
        entry_from_image(&e, block + i * DIR_ENTRY_SIZE);
        process_entry(e, dirs, stk);
    }
    if (section(stk) != '\0')
        report(1, "unmatched _START in the input file");
    killstrstk(stk);
    farmemfree(block);
}

// Sets the state that a run carries from one entry to the next, in every
// part of the program, as the process starts with it.
static void start_run(void)
{
    default_options();
    start_sorting();
    start_output();
}

int tarvelin_main(int argc, char **argv)
{
    start_run();
    uint32_t core_at_start = coreleft();
    report(2, "%s", banner);
    if (argc < 3)
        Usage();
    parse_options(argc, argv, 3);
    const char *in_name = argv[1];
    const char *out_name = argv[2];

    file_slot *in = fileopen(in_name, "rb");
    if (!in)
        UsageError("can't open %s", in_name);
    report(2, "opened %s ok;", in_name);
    wad_header header;
    read_header(in, &header);
    if (header.id[1] != 'W' || header.id[2] != 'A' || header.id[3] != 'D') {
        fileclose(in);
        UsageError("%s is not a WAD file", in_name);
    }
    if (header.entry_count < 0 || header.entry_count >= MAX_ENTRY_COUNT) {
        fileclose(in);
        UsageError("%s has an invalid directory entry count", in_name);
    }
    // The output is written anew: it must not be the input itself.
    if (filesame(in, out_name)) {
        fileclose(in);
        UsageError("%s and %s are the same file", in_name, out_name);
    }
    file_slot *out = fileopen(out_name, "wb");
    if (!out) {
        fileclose(in);
        UsageError("can't open %s", out_name);
    }
    report(2, "opened %s ok;", out_name);
    write_header(out, &header);
    fileseek(in, header.dir_offset, 0);

    subdir *dirs[SECTION_COUNT];
    for (int k = 0; k < SECTION_COUNT; k++)
        dirs[k] = newsubdir(0);
    sort_directory(in, &header, dirs);

    header.entry_count = 0;
    for (int k = 0; k < SECTION_COUNT; k++)
        header.entry_count += subdirsize(dirs[k]);
    report(2, "writing output file data (%ld entries)...",
           (long)header.entry_count);
    copy_data(in, dirs, out);
    fileclose(in);

    header.dir_offset = filetell(out);
    report(2, "writing output directory at %ld...", (long)header.dir_offset);
    for (int k = 0; k < SECTION_COUNT; k++)
        copy_and_kill_subdir(dirs[k], out);
    fileseek(out, 0, 0);
    write_header(out, &header);
    fileclose(out);
    report(2, "All done !");

    uint32_t core_at_end = coreleft();
    if (core_at_end < core_at_start)
        report(0, "MEMORY LEAKAGE BUG: coreleft dropped from %lu to %lu bytes",
               (unsigned long)core_at_start, (unsigned long)core_at_end);
    return 0;
}
