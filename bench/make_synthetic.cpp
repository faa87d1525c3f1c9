// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Writes a large synthetic WAD for the benchmark: every section filled with
// entries of the kinds tarvelin treats (maps with BLOCKMAPs, pictures in
// lumps, sprites and patches, sounds with and without surplus bytes, plain
// copies up to several megabytes), from a fixed seed, so that the same
// command line always writes the same file.
//
//   make_synthetic OUT.wad [PERCENT]
//   make_synthetic OUT.wad reversed|ordered
//
// PERCENT (default 100, about 1 GiB) scales the number of entries of every
// kind; 50 writes a file of about half the size with the same mix. Entries
// are streamed to the file as they are made; only the directory is held.
//
// "reversed" writes about 1 GiB of 16,000 plain lumps of 1 byte to 128 KiB
// each, whose directory lists them in the reverse of their order in the
// file, so that the output holds the data reversed and every entry is read
// from elsewhere; "ordered" writes the same entries listed in file order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wadimage.h"

using wadtest::bytes;

namespace {

// ------------------------------------------------------------ randomness

uint64_t rng_state = 0x74617276656c696eULL;

uint64_t next_random()
{
    // splitmix64: fast, and good enough for filler bytes and shapes
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A number from lo to hi, both included.
uint32_t between(uint32_t lo, uint32_t hi)
{
    return lo + (uint32_t)(next_random() % (uint64_t)(hi - lo + 1));
}

bool chance(uint32_t percent) { return between(1, 100) <= percent; }

bytes filler(size_t n)
{
    bytes b(n);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t r = next_random();
        memcpy(&b[i], &r, 8);
    }
    for (; i < n; i++)
        b[i] = (uint8_t)next_random();
    return b;
}

// ------------------------------------------------------------ the file

struct dir_record {
    uint32_t offset, size;
    char name[8];
};

FILE *out_file;
const char *out_name;
uint32_t out_pos;
std::vector<dir_record> directory;

void put(const void *data, size_t n)
{
    if (n && fwrite(data, n, 1, out_file) != 1) {
        perror(out_name);
        exit(1);
    }
    if ((uint64_t)out_pos + n > INT32_MAX) {
        fprintf(stderr, "%s: a WAD cannot pass 2 GiB\n", out_name);
        exit(1);
    }
    out_pos += (uint32_t)n;
}

void entry(const std::string &name, const bytes &data)
{
    dir_record r;
    r.offset = out_pos;
    r.size = (uint32_t)data.size();
    memset(r.name, 0, sizeof r.name);
    memcpy(r.name, name.data(), name.size() < 8 ? name.size() : 8);
    directory.push_back(r);
    put(data.data(), data.size());
}

void marker(const std::string &name) { entry(name, bytes()); }

std::string numbered(const char *prefix, unsigned n, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%s%0*u", prefix, digits, n);
    return buf;
}

// ------------------------------------------------------------ pictures

// A column of one to three posts inside the picture's height.
bytes random_column(uint32_t height)
{
    wadtest::column c;
    uint32_t posts = between(1, 3), top = 0;
    for (uint32_t i = 0; i < posts && top < height; i++) {
        uint32_t room = height - top;
        uint32_t length = between(1, room < 128 ? room : 128);
        c.push_back({(uint8_t)top, filler(length)});
        top += length + between(1, 16);
    }
    return wadtest::column_bytes(c);
}

// Some columns share an earlier column's offset (as a packed picture
// does), some repeat an earlier column's bytes at an offset of their own
// (what packing finds), the rest are new.
bytes random_picture(uint16_t width, uint16_t height)
{
    std::vector<uint32_t> offsets;
    std::vector<bytes> columns;
    bytes data;
    uint32_t start = 8 + 4 * (uint32_t)width;
    for (uint16_t c = 0; c < width; c++) {
        if (c > 0 && chance(15)) {
            offsets.push_back(offsets[between(0, c - 1)]);
            continue;
        }
        bytes col = (!columns.empty() && chance(15))
                        ? columns[between(0, (uint32_t)columns.size() - 1)]
                        : random_column(height);
        offsets.push_back(start + (uint32_t)data.size());
        data.insert(data.end(), col.begin(), col.end());
        columns.push_back(col);
    }
    return wadtest::picture_raw((int16_t)width, (int16_t)height,
                                (int16_t)(width / 2), (int16_t)(height - 4),
                                offsets, data);
}

// ------------------------------------------------------------ BLOCKMAPs

// A BLOCKMAP of some thousand blocks: many empty lists (shared by one
// offset in half of the maps, each its own copy in the other half), lists
// repeated by content, and new lists. Stays small enough that even the
// unpacked rebuild fits in 64 KB.
bytes random_blockmap(bool share_empty)
{
    for (;;) {
        uint16_t columns = (uint16_t)between(16, 48);
        uint16_t rows = (uint16_t)between(16, 48);
        uint32_t blocks = (uint32_t)columns * rows;
        std::vector<uint16_t> offsets, words;
        std::vector<std::vector<uint16_t>> lists;
        uint32_t base = 4 + blocks, empty_at = 0, unpacked = 0;
        bool have_empty = false;
        for (uint32_t b = 0; b < blocks; b++) {
            std::vector<uint16_t> list{0};
            if (chance(40)) {
                if (share_empty && have_empty) {
                    offsets.push_back((uint16_t)empty_at);
                    unpacked += 2;
                    continue;
                }
            } else if (!lists.empty() && chance(10)) {
                list = lists[between(0, (uint32_t)lists.size() - 1)];
            } else {
                for (uint32_t n = between(1, 6); n > 0; n--)
                    list.push_back((uint16_t)between(0, 2000));
            }
            if (list.size() == 1 && !have_empty) {
                have_empty = true;
                empty_at = base + (uint32_t)words.size();
            }
            offsets.push_back((uint16_t)(base + words.size()));
            words.insert(words.end(), list.begin(), list.end());
            words.push_back(0xFFFF);
            unpacked += (uint32_t)list.size() + 1;
            lists.push_back(list);
        }
        // Offsets and sizes are 16-bit words; an unpacked rebuild holds a
        // list of its own for every block.
        if (base + words.size() < 30000 && base + unpacked < 30000)
            return wadtest::blockmap_raw(columns, rows, offsets, words);
    }
}

// ------------------------------------------------------------ sections

struct scale {
    unsigned percent;
    unsigned of(unsigned full) const
    {
        unsigned n = (unsigned)((uint64_t)full * percent / 100);
        return n ? n : 1;
    }
};

void write_lumps(const scale &s)
{
    entry("PLAYPAL", filler(10752));
    entry("COLORMAP", filler(8704));
    entry("ENDOOM", filler(4000));
    entry("PNAMES", filler(4 + 8 * 2000));
    entry("TITLEPIC", random_picture(320, 200));
    unsigned pictures = s.of(1400), plain = s.of(2300), big = s.of(48);
    for (unsigned i = 0; i < pictures; i++)
        entry(numbered(i % 2 ? "WIP" : "M_P", i, 5),
              random_picture((uint16_t)between(8, 320),
                             (uint16_t)between(8, 200)));
    entry("FONTA_S", bytes());
    for (unsigned i = 0; i < s.of(200); i++)
        entry(numbered("FNTA", i, 4),
              random_picture((uint16_t)between(4, 16),
                             (uint16_t)between(8, 16)));
    entry("FONTA_E", bytes());
    for (unsigned i = 0; i < plain; i++)
        entry(numbered("LMP", i, 5), filler(between(16, 40000)));
    // Large plain entries go through the copier's 49152-byte chunks.
    for (unsigned i = 0; i < big; i++)
        entry(numbered("BIG", i, 5), filler(between(2000000, 8500000)));
}

void write_sounds(const scale &s)
{
    unsigned digitised = s.of(3600), speaker = s.of(400);
    for (unsigned i = 0; i < digitised; i++) {
        uint32_t samples = between(2000, 90000);
        bytes data = filler(samples);
        // A quarter carry surplus bytes that truncation cuts off.
        if (chance(25)) {
            bytes more = filler(between(1, 4000));
            data.insert(data.end(), more.begin(), more.end());
        }
        entry(numbered("DS", i, 6), wadtest::sound(3, samples, data));
    }
    for (unsigned i = 0; i < speaker; i++)
        entry(numbered("DP", i, 6), filler(between(16, 400)));
}

void write_musics(const scale &s)
{
    for (unsigned i = 0; i < s.of(4000); i++)
        entry(numbered(i % 4 ? "D_" : "MUS_", i, i % 4 ? 6 : 4),
              filler(between(10000, 190000)));
}

// Map markers that the redundant-entry search knows by their digits:
// MAP00 to MAP99, then E0M0 to E9M9.
std::string map_marker(unsigned i)
{
    if (i < 100)
        return numbered("MAP", i, 2);
    return "E" + std::to_string((i - 100) / 10 % 10) + "M" +
           std::to_string((i - 100) % 10);
}

void write_maps(const scale &s)
{
    for (unsigned i = 0; i < s.of(200); i++) {
        entry(map_marker(i), bytes());
        uint32_t lines = between(500, 10000);
        entry("THINGS", filler(10 * between(100, 2000)));
        entry("LINEDEFS", filler(14 * lines));
        entry("SIDEDEFS", filler(30 * lines * 3 / 2));
        entry("VERTEXES", filler(4 * lines));
        entry("SEGS", filler(12 * lines * 2));
        entry("SSECTORS", filler(4 * lines / 2));
        entry("NODES", filler(28 * lines / 2));
        entry("SECTORS", filler(26 * lines / 8));
        entry("REJECT", filler(lines * lines / 64 / 8 + 1));
        entry("BLOCKMAP", random_blockmap(i % 2 == 0));
    }
}

void write_block(const char *start, const char *end, const char *prefix,
                 unsigned count, uint16_t max_width, uint16_t max_height,
                 bool flats)
{
    marker(start);
    for (unsigned i = 0; i < count; i++)
        entry(numbered(prefix, i, 7),
              flats ? filler(4096)
                    : random_picture((uint16_t)between(8, max_width),
                                     (uint16_t)between(8, max_height)));
    marker(end);
}

// The lumps-only WAD: 16,000 entries of 1 byte to 128 KiB that tarvelin
// copies unchanged, 4,000 in each of the sounds (DP*, never trimmed), the
// musics, the lumps and the flats, which is the order they go out in. The
// directory lists them in that order; their data lies in the file in the
// reverse of it, or in the same order (each entry holds the same bytes in
// both files).
void write_plain(bool reversed)
{
    const unsigned n = 16000, per_section = 4000;
    std::vector<dir_record> in_output_order(n);
    for (unsigned k = 0; k < n; k++) {
        unsigned p = reversed ? n - 1 - k : k;  // its place in the output
        rng_state = 0x74617276656c696eULL + p;  // the same entry either way
        static const struct {
            const char *prefix;
            int digits;
        } names[] = {{"DP", 6}, {"D_", 6}, {"X", 7}, {"F", 7}};
        const auto &name = names[p / per_section];
        entry(numbered(name.prefix, p % per_section, name.digits),
              filler(between(1, 131072)));
        in_output_order[p] = directory.back();
    }
    directory.clear();
    for (unsigned p = 0; p < n; p++) {
        if (p == 3 * per_section)
            directory.push_back({out_pos, 0, {'F', '_', 'S', 'T', 'A', 'R', 'T'}});
        directory.push_back(in_output_order[p]);
    }
    directory.push_back({out_pos, 0, {'F', '_', 'E', 'N', 'D'}});
}

// The mixed WAD. Input order differs from the output's section order, so
// the writer seeks back and forth through the file.
void write_mixed(const scale &s)
{
    write_lumps(s);
    write_sounds(s);
    write_block("S_START", "S_END", "S", s.of(4000), 160, 128, false);
    write_musics(s);
    write_maps(s);
    entry("TEXTURE1", filler(180000));
    entry("TEXTURE2", filler(60000));
    write_block("P_START", "P_END", "P", s.of(4000), 256, 128, false);
    write_block("F_START", "F_END", "F", s.of(4000), 0, 0, true);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: make_synthetic OUT.wad [PERCENT | reversed "
                        "| ordered]\n");
        return 1;
    }
    int order = 0;  // 1 reversed, 2 ordered: the lumps-only WAD
    if (argc == 3 && strcmp(argv[2], "reversed") == 0)
        order = 1;
    if (argc == 3 && strcmp(argv[2], "ordered") == 0)
        order = 2;
    scale s{argc == 3 && !order ? (unsigned)strtoul(argv[2], nullptr, 10)
                                : 100};
    if (s.percent < 1 || s.percent > 100) {
        fprintf(stderr, "make_synthetic: PERCENT runs from 1 to 100\n");
        return 1;
    }
    out_name = argv[1];
    out_file = fopen(out_name, "wb");
    if (!out_file) {
        perror(out_name);
        return 1;
    }
    static char buffer[1 << 20];
    setvbuf(out_file, buffer, _IOFBF, sizeof buffer);
    unsigned char header[12] = {'P', 'W', 'A', 'D'};
    put(header, sizeof header);

    if (order) {
        write_plain(order == 1);
    } else {
        write_mixed(s);
    }

    uint32_t dir_offset = out_pos;
    for (const dir_record &r : directory) {
        bytes b;
        wadtest::add32(b, r.offset);
        wadtest::add32(b, r.size);
        b.insert(b.end(), r.name, r.name + 8);
        put(b.data(), b.size());
    }
    bytes fields;
    wadtest::add32(fields, (uint32_t)directory.size());
    wadtest::add32(fields, dir_offset);
    if (fseek(out_file, 4, SEEK_SET) != 0 ||
        fwrite(fields.data(), fields.size(), 1, out_file) != 1 ||
        fclose(out_file) != 0) {
        perror(out_name);
        return 1;
    }
    printf("%s: %lu entries, %lu bytes\n", out_name,
           (unsigned long)directory.size(),
           (unsigned long)(dir_offset + 16 * directory.size()));
    return 0;
}
