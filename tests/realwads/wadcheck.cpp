// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

#include "wadcheck.h"
#include "name_tables.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace wadcheck {

namespace fs = std::filesystem;
using wadtest::read16;
using wadtest::read32;

// A broken output can go wrong in thousands of places; the first few say
// enough.
static const size_t max_listed = 25;

// Takes the first 25 problems, then adds one closing notice, so the list stops growing at 26
// lines. The list is still empty exactly when nothing was found, which is what the callers test.
static void note(problems &p, const std::string &what)
{
    if (p.size() < max_listed)
        p.push_back(what);
    else if (p.size() == max_listed)
        p.push_back("(further problems not listed)");
}

static std::string describe(size_t i, const record &r)
{
    std::ostringstream s;
    s << "entry " << i << " (" << r.name << ")";
    return s.str();
}

run_options options_from(const std::vector<std::string> &args)
{
    // Starts from the defaults of run_options and lets the arguments change them from left to
    // right, so the last of two contrary switches wins. Unknown switches are ignored here.
    run_options o;
    struct row {
        const char *name;
        // A pointer to member lets one loop set any of the flags; a new switch needs only a new
        // row.
        bool run_options::*flag;
    };
    static const row rows[] = {
        {"rr", &run_options::rr}, {"tw", &run_options::tw},
        {"rb", &run_options::rb}, {"pb", &run_options::pb},
        {"ub", &run_options::ub}, {"rp", &run_options::rp},
        {"pp", &run_options::pp}, {"up", &run_options::up},
        {"al", &run_options::al}, {"is", &run_options::is},
    };
    for (const std::string &a : args) {
        // Paths and values are passed over: of "+is" and "v4" only the first has a sign and three
        // characters.
        if (a.size() != 3 || (a[0] != '+' && a[0] != '-'))
            continue;
        for (const row &r : rows)
            if (a.compare(1, 2, r.name) == 0)
                o.*r.flag = a[0] == '+';
    }
    return o;
}

// ------------------------------------------------------------- reading

directory read_directory(const bytes &image, problems *found)
{
    // On failure the result has no entries and a note stands in found, so callers must look at
    // found before they use the directory.
    directory d;
    if (image.size() < 12) {
        note(*found, "file of " + std::to_string(image.size()) +
                         " bytes has no header");
        return d;
    }
    d.id.assign(image.begin(), image.begin() + 4);
    d.entry_count = (int32_t)read32(image, 4);
    d.dir_offset = (int32_t)read32(image, 8);
    // The signs are tested first because a negative number cast to uint64_t would turn huge. The
    // sum is done in 64 bits so that a large count times 16 cannot wrap. A directory that ends
    // exactly at the end of the file fits: 5 entries at 20 in 100 bytes.
    if (d.entry_count < 0 || d.dir_offset < 0 ||
        (uint64_t)d.dir_offset + 16 * (uint64_t)d.entry_count > image.size()) {
        note(*found, "directory of " + std::to_string(d.entry_count) +
                         " entries at " + std::to_string(d.dir_offset) +
                         " does not fit in " + std::to_string(image.size()) +
                         " bytes");
        return d;
    }
    for (int32_t i = 0; i < d.entry_count; i++) {
        size_t at = (size_t)d.dir_offset + 16 * (size_t)i;
        record r;
        // Offset and size are stored as read, unchecked. slice and check_structure test them
        // against the image.
        r.offset = (int32_t)read32(image, at);
        r.size = (int32_t)read32(image, at + 4);
        // The raw eight bytes are kept beside the name cut at the first NUL. check_content
        // compares the raw field, so bytes behind the NUL count there too. A name of eight
        // characters has no NUL, and substr then takes the whole field.
        r.field.assign(image.begin() + (long)at + 8,
                       image.begin() + (long)at + 16);
        r.name = r.field.substr(0, r.field.find('\0'));
        d.entries.push_back(r);
    }
    return d;
}

// The record's data, or nullopt when it does not lie inside the image.
static std::optional<bytes> slice(const bytes &image, const record &r)
{
    // Negative values must be refused before the casts. An empty record that points exactly to the
    // end of the image still passes and gives empty data, not nullopt.
    if (r.offset < 0 || r.size < 0 ||
        (uint64_t)r.offset + (uint64_t)r.size > image.size())
        return std::nullopt;
    return bytes(image.begin() + r.offset, image.begin() + r.offset + r.size);
}

// ------------------------------------------------------------- decoding

std::optional<picture> decode_picture(const bytes &data, std::string *why)
{
    if (data.size() < 8) {
        *why = "shorter than a picture header";
        return std::nullopt;
    }
    picture p;
    p.header.assign(data.begin(), data.begin() + 8);
    uint16_t width = read16(data, 0);
    // The table holds one 4-byte offset per column behind the 8-byte header, so a picture 4
    // columns wide needs at least 24 bytes.
    if (8 + 4 * (size_t)width > data.size()) {
        *why = "column table runs past the end";
        return std::nullopt;
    }
    for (uint16_t c = 0; c < width; c++) {
        uint32_t start = read32(data, 8 + 4 * (size_t)c);
        size_t at = start;
        std::string posts;
        // Walks the posts of one column: a start row, a length n, a pad byte, n pixels and another
        // pad byte, 4 + n bytes in all. A byte of 255 where a start row would stand ends the
        // column.
        for (;;) {
            if (at >= data.size()) {
                *why = "column " + std::to_string(c) + " runs past the end";
                return std::nullopt;
            }
            if (data[at] == 255)
                break;
            // The length byte must be known to exist before it is read, hence the order of the two
            // tests.
            if (at + 1 >= data.size() || at + 4 + data[at + 1] > data.size()) {
                *why = "a post of column " + std::to_string(c) +
                       " runs past the end";
                return std::nullopt;
            }
            uint8_t n = data[at + 1];
            // Start row, length and pixels go into the key, the two pad bytes do not. Columns that
            // differ only in padding therefore compare as equal, both against the input and when
            // copies are matched.
            posts += (char)data[at];
            posts += (char)n;
            posts.append(data.begin() + (long)at + 3,
                         data.begin() + (long)at + 3 + n);
            at += 4 + (size_t)n;
        }
        p.offsets.push_back(start);
        p.columns.push_back(posts);
        // Counts the closing 255 as well. A column with one post of 5 pixels takes 4 + 5 + 1 = 10
        // bytes, while its key in posts has 7 characters.
        p.column_bytes.push_back((uint32_t)(at + 1 - start));
    }
    return p;
}

std::optional<blockmap> decode_blockmap(const bytes &data, std::string *why)
{
    if (data.size() < 8) {
        *why = "shorter than a blockmap header";
        return std::nullopt;
    }
    blockmap b;
    b.header.assign(data.begin(), data.begin() + 8);
    // The words at bytes 4 and 6 give the number of block columns and rows. The product is done in
    // size_t, as it can exceed 16 bits.
    size_t blocks = (size_t)read16(data, 4) * read16(data, 6);
    if (8 + 2 * blocks > data.size()) {
        *why = "offset table runs past the end";
        return std::nullopt;
    }
    for (size_t k = 0; k < blocks; k++) {
        uint16_t start = read16(data, 8 + 2 * k);
        std::vector<uint16_t> list;
        // Offsets count 16-bit words from the start of the lump, so they are doubled to index
        // bytes. With 2 by 2 blocks the table fills bytes 8 to 15, and a list right behind it has
        // offset 8.
        for (size_t at = 2 * (size_t)start;; at += 2) {
            if (at + 2 > data.size()) {
                *why = "list of block " + std::to_string(k) +
                       " runs past the end";
                return std::nullopt;
            }
            // The closing 0xFFFF is stored too, so twice the length of a list is the number of
            // bytes it takes, as check_blockmap needs.
            list.push_back(read16(data, at));
            if (list.back() == 0xFFFF)
                break;
        }
        b.offsets.push_back(start);
        b.lists.push_back(list);
    }
    return b;
}

// ------------------------------------------------------------- the model

// Eight-character wildcard match, pattern first: '?' is any one character,
// '*' any rest, also an empty one.
static bool wcmatch(const std::string &pattern, const std::string &name)
{
    // Runs to the longer of the two strings, so left-over characters on either side are noticed:
    // "E?M?" does not match "E1M10", because the pattern ends at index 4. Characters past the
    // eighth are not compared.
    size_t limit = std::min<size_t>(8, std::max(pattern.size(), name.size()));
    for (size_t i = 0; i < limit; i++) {
        if (i >= pattern.size())
            return false;
        // Must come before the test for the end of the name, or '*' would not match an empty rest,
        // as "D_*" does with "D_".
        if (pattern[i] == '*')
            return true;
        if (i >= name.size())
            return false;
        if (pattern[i] != '?' && pattern[i] != name[i])
            return false;
    }
    return true;
}

static bool any_match(const std::vector<std::string> &patterns,
                      const std::string &name)
{
    for (const std::string &p : patterns)
        if (wcmatch(p, name))
            return true;
    return false;
}

// Tests the prefix only, so GL_VERT passes too. Callers strip the prefix and test what is left as
// a map name.
static bool is_gl_marker_name(const std::string &n)
{
    return n.compare(0, 3, "GL_") == 0;
}

// A map marker, or the marker of the GL nodes built for one (GL_MAP01).
static bool is_map_marker(const std::string &n)
{
    // GL_E1M1 is tested as E1M1. The '?' takes any character, so MAPXY counts as a marker here,
    // though is_numbered_map_marker refuses it.
    std::string m = is_gl_marker_name(n) ? n.substr(3) : n;
    return wcmatch("E?M?", m) || wcmatch("MAP??", m);
}

// Lumps of Doom-format, Hexen-format, text-format and GL-node maps.
static bool is_map_data(const std::string &n)
{
    static const std::set<std::string> names = {
        "THINGS",   "VERTEXES", "LINEDEFS", "SIDEDEFS", "SECTORS",
        "SSECTORS", "SEGS",     "NODES",    "REJECT",   "BLOCKMAP",
        "BEHAVIOR", "SCRIPTS",  "TEXTMAP",  "ZNODES",   "DIALOGUE",
        "ENDMAP",   "GL_VERT",  "GL_SEGS",  "GL_SSECT", "GL_NODES",
        "GL_PVS"};
    return names.count(n) != 0;
}

// The tail from the first '_' on.
static std::string tail(const std::string &n)
{
    size_t u = n.find('_');
    return u == std::string::npos ? "" : n.substr(u);
}

static bool is_start(const std::string &n)
{
    // The tail must be exactly "_START", so S_START, SS_START and P1_START qualify, whatever their
    // prefix. A second '_' in the prefix rules a name out, since the tail begins at the first one.
    return tail(n) == "_START";
}
static bool is_end(const std::string &n)
{
    return tail(n) == "_END";
}

static bool is_picture_lump(const std::string &n)
{
    // The pattern table is copied into the vector once, on the first call.
    static const std::vector<std::string> patterns(
        std::begin(wadtest::picture_patterns),
        std::end(wadtest::picture_patterns));
    return any_match(patterns, n);
}

static bool is_unprefixed_sound(const std::string &n)
{
    static const std::vector<std::string> patterns(
        std::begin(wadtest::sound_patterns), std::end(wadtest::sound_patterns));
    return any_match(patterns, n);
}

// The stricter marker test of the redundant-entry search: digits only,
// also after GL_.
static bool is_numbered_map_marker(const std::string &name)
{
    const std::string n = is_gl_marker_name(name) ? name.substr(3) : name;
    auto digit = [&](size_t i) { return n[i] >= '0' && n[i] <= '9'; };
    // Only the leading characters are tested, so a name that goes on behind the digits also
    // passes. The size test comes first and keeps the index inside the string.
    if (n.size() >= 4 && n[0] == 'E' && digit(1) && n[2] == 'M' && digit(3))
        return true;
    return n.size() >= 5 && n.compare(0, 3, "MAP") == 0 && digit(3) &&
           digit(4);
}

namespace {
// An entry on its way to the output: its index in the input directory, and its name for the search
// for duplicates.
struct slot {
    size_t from;
    std::string name;
};
}  // namespace

// Files input entry `from` into one section, removing redundant entries.
static void file_entry(std::vector<slot> &section, size_t from,
                       const std::string &name, const run_options &o)
{
    bool data = is_map_data(name);
    std::optional<size_t> twin;
    if (o.rr) {
        // Searches backwards, so the latest entry of that name is found. For a map-data lump the
        // search stops at the nearest map marker: THINGS of MAP02 must not be taken for a
        // duplicate of THINGS of MAP01. Without rr there is no search and the entry is simply
        // appended.
        for (size_t i = section.size(); i-- > 0;) {
            if (data && is_numbered_map_marker(section[i].name))
                break;
            if (section[i].name == name) {
                // Within one map the first copy stays and the later one is dropped, the reverse of
                // what happens to other lumps.
                if (data)
                    return;  // a map-data lump repeated within one map
                twin = i;
                break;
            }
        }
    }
    if (twin && !is_map_marker(name)) {
        // Only the source index changes; the position stays that of the earlier entry. If entry 3
        // is filed and entry 9 has the same name, entry 9 is written where 3 would have been.
        section[*twin] = {from, name};  // the later entry takes the place
        return;
    }
    if (twin) {
        // A map defined twice: its old marker and the map-data lumps right
        // behind it go, with the map's own GL marker and its lumps when
        // they come next; the new copy is appended.
        auto past_data = [&](size_t at) {
            while (at < section.size() && is_map_data(section[at].name))
                at++;
            return at;
        };
        // Example: in MAP01, THINGS, LINEDEFS, GL_MAP01, GL_VERT, MAP02 with the twin at 0, the
        // first call gives 3. GL_MAP01 stands there, so the second call starts at 4 and gives 5.
        // Slots 0 to 4 go and MAP02 stays.
        size_t end = past_data(*twin + 1);
        if (end < section.size() && section[end].name == "GL_" + name)
            end = past_data(end + 1);
        section.erase(section.begin() + (long)*twin,
                      section.begin() + (long)end);
    }
    section.push_back({from, name});
}

// The END marker closes the innermost START marker when both have the same
// prefix before their first '_'.
static bool closes(const std::string &start, const std::string &end)
{
    // S_START and S_END agree up to and including the '_', so they match. SS_START and S_END part
    // at the second character, so they do not.
    for (size_t i = 0; i < start.size() && i < end.size(); i++) {
        if (start[i] != end[i])
            return false;
        if (start[i] == '_')
            return true;
    }
    return false;
}

static treatment treatment_of(int section, const std::string &name,
                              bool in_font, const run_options &o)
{
    // Between the S and P markers everything but the markers themselves counts as a picture. In
    // the general section a lump needs a known picture name or a place between font markers. This
    // only selects candidates: check_picture still expects a plain copy when the header or the
    // columns do not qualify.
    bool picture =
        (section == 4 && (in_font || is_picture_lump(name))) ||
        ((section == 5 || section == 6) && !is_start(name) && !is_end(name));
    if (o.rp && picture)
        return treatment::picture;
    if (section == 0 && o.rb && name == "BLOCKMAP")
        return treatment::blockmap;
    // Lumps named DP* share the sound section but are expected unchanged.
    if (o.tw && section == 2 && !wcmatch("DP*", name))
        return treatment::sound;
    return treatment::copy;
}

std::vector<expected_entry> expected_directory(const directory &input,
                                               const run_options &o,
                                               problems *found)
{
    // Works in two passes: each named entry is filed into one of eight sections in input order,
    // then the sections are joined from 0 to 7. Section 0 holds maps, 1 textures, 2 sounds, 3
    // music, 4 the rest, and 5, 6 and 7 what lies between S, P and F markers.
    std::vector<std::vector<slot>> sections(8);
    // The START markers not yet closed, innermost last.
    std::vector<std::string> open;
    bool in_map = false;
    for (size_t i = 0; i < input.entries.size(); i++) {
        const std::string &name = input.entries[i].name;
        if (name.empty())
            continue;  // a name beginning with NUL is dropped
        // Pushed before the section is chosen, so that the marker itself lands in the section it
        // opens. For the same reason an END marker is popped only after it has been filed.
        if (is_start(name))
            open.push_back(name);
        int section;
        if (!open.empty()) {
            // The first letter of the innermost marker decides, so SS_START opens the same section
            // as S_START. Any other letter is an error, unless the is option sends the group to
            // the general section.
            char c = open.back()[0];
            if (c == 'S')
                section = 5;
            else if (c == 'P')
                section = 6;
            else if (c == 'F')
                section = 7;
            else if (o.is)
                section = 4;
            else {
                note(*found, "unrecognized section header at " + name);
                return {};
            }
        } else {
            // The order of these two tests matters. A marker is not map data, so the first clears
            // the flag and the second sets it again. GL_MAP01 behind the lumps of MAP01 thus keeps
            // section 0 going, while the next ordinary lump ends it.
            if (!is_map_data(name))
                in_map = false;
            if (is_map_marker(name))
                in_map = true;
            // A map-data name with no map marker before it is not filed as part of a map; it goes
            // through the name tests below like other lumps.
            if (in_map)
                section = 0;
            else if (wcmatch("TEXTURE*", name))
                section = 1;
            else if (wcmatch("DS*", name) || wcmatch("DP*", name) ||
                     is_unprefixed_sound(name))
                section = 2;
            else if (wcmatch("D_*", name) || wcmatch("MUS_*", name))
                section = 3;
            else
                section = 4;
        }
        file_entry(sections[(size_t)section], i, name, o);
        if (is_end(name)) {
            // An END marker needs an open START with the same prefix. With the is option neither a
            // missing nor a different START is an error, and the innermost one, if there is one,
            // is closed all the same.
            if (open.empty() ? !o.is : !o.is && !closes(open.back(), name)) {
                note(*found, "parse error at " + name);
                return {};
            }
            if (!open.empty())
                open.pop_back();
        }
    }
    std::vector<expected_entry> out;
    for (int s = 0; s < 8; s++) {
        bool in_font = false;
        for (const slot &e : sections[(size_t)s]) {
            // The end marker is tested before the entry is added and the start marker after it, so
            // neither marker is itself treated as lying in the font.
            if (s == 4 && wcmatch("FONT?_E", e.name))
                in_font = false;
            out.push_back({e.from, s, treatment_of(s, e.name, in_font, o)});
            if (s == 4 && wcmatch("FONT?_S", e.name))
                in_font = true;
        }
    }
    return out;
}

// ------------------------------------------------------------- checks

problems check_structure(const bytes &out, const run_options &o)
{
    problems p;
    directory d = read_directory(out, &p);
    // Without a readable directory there are no entries to check.
    if (!p.empty())
        return p;
    // The directory must be the last thing in the file, with no bytes behind it.
    uint64_t dir_end = (uint64_t)d.dir_offset + 16 * (uint64_t)d.entry_count;
    if (dir_end != out.size())
        note(p, "directory ends at " + std::to_string(dir_end) +
                    ", the file at " + std::to_string(out.size()));
    if (d.dir_offset < 12)
        note(p, "directory at " + std::to_string(d.dir_offset) +
                    " overlaps the header");
    std::vector<size_t> filled;
    for (size_t i = 0; i < d.entries.size(); i++) {
        const record &r = d.entries[i];
        // The data area runs from the end of the 12-byte header to the directory. The sum is done
        // in 64 bits because two large 32-bit values could overflow.
        if (r.offset < 12 || r.size < 0 ||
            (int64_t)r.offset + r.size > d.dir_offset) {
            note(p, describe(i, r) + " at " + std::to_string(r.offset) +
                        " size " + std::to_string(r.size) +
                        " lies outside the data area");
            continue;
        }
        if (o.al && r.offset % 4 != 0)
            note(p, describe(i, r) + " at " + std::to_string(r.offset) +
                        " is not on a 4-byte boundary");
        // Empty entries are left out of the overlap test, as they may have the same offset as the
        // entry that follows.
        if (r.size > 0)
            filled.push_back(i);
    }
    // After sorting by offset, neighbours are enough: if an entry reaches into a later one, it
    // also reaches into the one right behind it. Two filled entries at the same offset count as an
    // overlap, so entries may not share data.
    std::sort(filled.begin(), filled.end(), [&](size_t a, size_t b) {
        return d.entries[a].offset < d.entries[b].offset;
    });
    for (size_t k = 1; k < filled.size(); k++) {
        const record &a = d.entries[filled[k - 1]], &b = d.entries[filled[k]];
        if ((int64_t)a.offset + a.size > b.offset)
            note(p, describe(filled[k - 1], a) + " and " +
                        describe(filled[k], b) + " overlap");
    }
    // Data is written in directory order, each entry behind the one before,
    // with nothing but zero fill to a 4-byte boundary between them.
    int64_t end = 12;
    for (size_t i = 0; i < d.entries.size(); i++) {
        const record &r = d.entries[i];
        // Rounds up to a multiple of 4: an end of 13 gives 16, and 16 stays 16. Empty entries must
        // start at this place too.
        int64_t start = o.al ? (end + 3) / 4 * 4 : end;
        if (r.offset != start) {
            note(p, describe(i, r) + " starts at " + std::to_string(r.offset) +
                        ", not right behind the " + "previous entry at " +
                        std::to_string(start));
        } else {
            for (int64_t at = end; at < start && (size_t)at < out.size(); at++)
                if (out[(size_t)at] != 0)
                    note(p, "fill byte at " + std::to_string(at) + " before " +
                                describe(i, r) + " is not 0");
        }
        // Goes on from where the entry really lies, not from where it was expected, so one
        // displaced entry does not make those behind it look wrong. A negative size counts as 0.
        end = (int64_t)r.offset + std::max<int32_t>(r.size, 0);
    }
    // No rounding here, even with al: if the last data ends at 101, the directory must start at
    // 101.
    if (d.dir_offset != end)
        note(p, "directory at " + std::to_string(d.dir_offset) +
                    ", not right behind the data at " + std::to_string(end));
    return p;
}

// Maps each index to the first index with an equal key: two indices share
// one copy exactly when they map to the same one.
template <typename Key>
static std::vector<size_t> classes(const std::vector<Key> &keys)
{
    // The emplace call leaves an existing key alone and returns it, so the keys A, B, A, C give 0,
    // 1, 0, 3.
    std::map<Key, size_t> first;
    std::vector<size_t> out;
    for (size_t i = 0; i < keys.size(); i++)
        out.push_back(first.emplace(keys[i], i).first->second);
    return out;
}

// Output offsets must be equal exactly when the classes are.
template <typename Offset>
static void check_sharing(problems &p, const std::string &what,
                          const std::vector<size_t> &cls,
                          const std::vector<Offset> &offsets, const char *unit)
{
    // Two maps, as sharing can be wrong in two ways. With classes 0, 0, 2, the offsets 20, 24, 30
    // fail in offset_of, because a copy was not shared, and 20, 20, 20 fail in class_of, because
    // different contents share one. Offsets 20, 20, 30 pass.
    std::map<size_t, Offset> offset_of;
    std::map<Offset, size_t> class_of;
    for (size_t i = 0; i < cls.size(); i++) {
        auto a = offset_of.emplace(cls[i], offsets[i]).first;
        auto b = class_of.emplace(offsets[i], cls[i]).first;
        if (a->second != offsets[i] || b->second != cls[i]) {
            note(p, what + ": " + unit + " " + std::to_string(i) +
                        " shares wrongly (its copy is at " +
                        std::to_string(offsets[i]) + ")");
            return;
        }
    }
}

// The distinct copies must lie back to back from `first` to `end`.
template <typename Offset>
static void check_tiling(problems &p, const std::string &what,
                         const std::vector<Offset> &offsets,
                         const std::vector<uint32_t> &lengths, uint64_t first,
                         uint64_t end)
{
    // The map drops repeated offsets and sorts the rest. Equal offsets have equal lengths, as both
    // were decoded from the same bytes, so keeping the first is enough.
    std::map<Offset, uint32_t> copies;
    for (size_t i = 0; i < offsets.size(); i++)
        copies.emplace(offsets[i], lengths[i]);
    uint64_t at = first;
    for (const auto &c : copies) {
        // Catches both a gap and an overlap. With first 24 and copies of 10 bytes at 24, 34 and
        // 44, the walk ends at 54, which must then be the end of the entry.
        if (c.first != at) {
            note(p, what + ": copy at " + std::to_string(c.first) +
                        " does not follow the one before (expected at " +
                        std::to_string(at) + ")");
            return;
        }
        at += c.second;
    }
    if (at != end)
        note(p, what + ": data ends at " + std::to_string(at) +
                    ", the entry at " + std::to_string(end));
}

static void check_picture(problems &p, const std::string &what,
                          const bytes &in, const bytes &out,
                          const run_options &o)
{
    int16_t w = 0, h = 0, left = 0, top = 0;
    if (in.size() >= 8) {
        w = (int16_t)read16(in, 0);
        h = (int16_t)read16(in, 2);
        left = (int16_t)read16(in, 4);
        top = (int16_t)read16(in, 6);
    }
    std::string why;
    std::optional<picture> a;
    // Only a header within these limits, followed by columns that decode, makes the lump a picture
    // to be rebuilt. Otherwise a stays empty and the output must equal the input byte for byte.
    if (in.size() >= 8 && w >= 0 && w <= 320 && h <= 200 && left >= -1000 &&
        left <= 1000 && top >= -1000 && top <= 1000)
        a = decode_picture(in, &why);
    if (!a) {  // not processed: copied as it stands
        if (out != in)
            note(p, what + ": unprocessed picture differs from the input");
        return;
    }
    std::optional<picture> b = decode_picture(out, &why);
    if (!b) {
        note(p, what + ": rebuilt picture does not decode: " + why);
        return;
    }
    if (a->header != b->header) {
        note(p, what + ": picture header differs from the input");
        return;
    }
    // Equal headers mean equal widths, so both pictures have the same number of columns and one
    // index serves for both.
    for (size_t c = 0; c < a->columns.size(); c++)
        if (a->columns[c] != b->columns[c]) {
            note(p, what + ": column " + std::to_string(c) +
                        " differs from the input");
            return;
        }
    check_tiling(p, what, b->offsets, b->column_bytes,
                 8 + 4 * a->offsets.size(), out.size());
    std::vector<size_t> cls;
    // Sets which columns must share a copy. With up each column stands alone; with pp columns of
    // equal content share; with neither, exactly those share that had the same offset in the
    // input. The up option wins if both are set.
    if (o.up) {
        for (size_t c = 0; c < a->columns.size(); c++)
            cls.push_back(c);
    } else if (o.pp) {
        cls = classes(a->columns);
    } else {
        cls = classes(a->offsets);
    }
    check_sharing(p, what, cls, b->offsets, "column");
}

static void check_blockmap(problems &p, const std::string &what,
                           const bytes &in, const bytes &out,
                           const run_options &o)
{
    std::string why;
    std::optional<blockmap> a;
    // The comparison is strict: a lump that ends with its offset table, or has only the 8-byte
    // header, is expected as a plain copy.
    if (in.size() >= 8 &&
        8 + 2 * (uint64_t)read16(in, 4) * read16(in, 6) < in.size())
        a = decode_blockmap(in, &why);
    if (!a) {
        if (out != in)
            note(p, what + ": unprocessed blockmap differs from the input");
        return;
    }
    std::optional<blockmap> b = decode_blockmap(out, &why);
    if (!b) {
        note(p, what + ": rebuilt blockmap does not decode: " + why);
        return;
    }
    if (a->header != b->header) {
        note(p, what + ": blockmap header differs from the input");
        return;
    }
    // The headers are equal here and hold the block counts, so both sides have the same number of
    // lists.
    for (size_t k = 0; k < a->lists.size(); k++)
        if (a->lists[k] != b->lists[k]) {
            note(p, what + ": list of block " + std::to_string(k) +
                        " differs from the input");
            return;
        }
    // Offsets count words; the tiling is checked in bytes.
    std::vector<uint32_t> starts, lengths;
    for (size_t k = 0; k < b->lists.size(); k++) {
        starts.push_back(2 * (uint32_t)b->offsets[k]);
        lengths.push_back(2 * (uint32_t)b->lists[k].size());
    }
    check_tiling(p, what, starts, lengths, 8 + 2 * a->lists.size(),
                 out.size());
    std::vector<size_t> cls;
    // The same three cases as for picture columns: ub gives each block its own list, pb merges
    // equal lists, and otherwise the sharing of the input is kept.
    if (o.ub) {
        for (size_t k = 0; k < a->lists.size(); k++)
            cls.push_back(k);
    } else if (o.pb) {
        cls = classes(a->lists);
    } else {
        cls = classes(a->offsets);
    }
    check_sharing(p, what, cls, b->offsets, "block");
}

static void check_sound(problems &p, const std::string &what, const bytes &in,
                        const bytes &out)
{
    bytes want = in;
    // With a first word of 3, the value at byte 4 is the number of bytes behind the 8-byte header,
    // and what lies beyond them is expected to be cut. A count of 1000 in a lump of 1200 bytes
    // leaves 1008. A lump no longer than its count asks for stays whole.
    if (in.size() >= 8 && read16(in, 0) == 3 &&
        (uint64_t)in.size() > (uint64_t)read32(in, 4) + 8)
        want.resize((size_t)read32(in, 4) + 8);
    if (out != want)
        note(p, what + ": sound of " + std::to_string(out.size()) +
                    " bytes is not the input's first " +
                    std::to_string(want.size()));
}

problems check_content(const bytes &in, const bytes &out, const run_options &o)
{
    // Goes from coarse to fine: both directories must read, the model must accept the input, the
    // entries must agree in order and name, and only then is the data compared.
    problems p;
    directory din = read_directory(in, &p);
    if (!p.empty()) {
        p.insert(p.begin(), "the input does not read as a WAD");
        return p;
    }
    directory dout = read_directory(out, &p);
    if (!p.empty())
        return p;
    std::vector<expected_entry> want = expected_directory(din, o, &p);
    if (!p.empty())
        return p;
    // A wrong count does not stop the check yet; the loop below can still name the first entry out
    // of step.
    if (dout.entries.size() != want.size())
        note(p, "directory has " + std::to_string(dout.entries.size()) +
                    " entries, expected " + std::to_string(want.size()));
    for (size_t i = 0; i < dout.entries.size() && i < want.size(); i++) {
        const record &src = din.entries[want[i].from];
        if (dout.entries[i].field != src.field) {
            note(p, describe(i, dout.entries[i]) + " should be " + src.name +
                        " (input entry " + std::to_string(want[i].from) + ")");
            return p;  // everything behind it would be out of step
        }
    }
    // Also stops on a wrong count, which makes it valid to index the output entries up to
    // want.size() below.
    if (!p.empty())
        return p;
    for (size_t i = 0; i < want.size(); i++) {
        const record &src = din.entries[want[i].from];
        std::string what = describe(i, dout.entries[i]);
        std::optional<bytes> a = slice(in, src),
                             b = slice(out, dout.entries[i]);
        if (!a) {
            note(p, what + ": input entry lies outside the input");
            continue;
        }
        if (!b) {
            note(p, what + ": lies outside the output");
            continue;
        }
        switch (want[i].how) {
        case treatment::copy:
            if (*a != *b)
                note(p, what + ": bytes differ from the input");
            break;
        case treatment::sound:
            check_sound(p, what, *a, *b);
            break;
        case treatment::picture:
            check_picture(p, what, *a, *b, o);
            break;
        case treatment::blockmap:
            check_blockmap(p, what, *a, *b, o);
            break;
        }
    }
    return p;
}

// ------------------------------------------------------------- deutex

bytes load_file(const std::string &path)
{
    // Opened at the end so that tellg gives the size. A file that cannot be opened gives empty
    // data, the same as an empty file, so callers that need to tell must check for it.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return {};
    bytes b((size_t)f.tellg());
    f.seekg(0);
    f.read((char *)b.data(), (std::streamsize)b.size());
    return b;
}

static std::set<std::string> files_under(const fs::path &root)
{
    std::set<std::string> out;
    std::error_code ec;
    // Errors go to ec instead of being thrown, so a directory that does not exist gives an empty
    // set.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file())
            out.insert(fs::relative(it->path(), root).string());
    return out;
}

// A level as deutex writes it: a small WAD of the map's lumps.
static void compare_level(problems &p, const std::string &what, const bytes &a,
                          const bytes &b)
{
    // A list of its own, because p may already hold problems of other files and could not tell
    // whether these two directories were read.
    problems inner;
    directory da = read_directory(a, &inner), db = read_directory(b, &inner);
    if (!inner.empty() || da.entries.size() != db.entries.size()) {
        note(p, what + ": level WADs differ in their directories");
        return;
    }
    for (size_t i = 0; i < da.entries.size(); i++) {
        std::string lump = what + " " + describe(i, db.entries[i]);
        std::optional<bytes> x = slice(a, da.entries[i]),
                             y = slice(b, db.entries[i]);
        if (da.entries[i].name != db.entries[i].name || !x || !y) {
            note(p, lump + ": not the lump " + da.entries[i].name);
            continue;
        }
        // A rebuilt blockmap may place or share its lists differently and still mean the same, so
        // it is compared by header and decoded lists. The other lumps must match byte for byte.
        if (da.entries[i].name != "BLOCKMAP") {
            if (*x != *y)
                note(p, lump + ": bytes differ");
            continue;
        }
        std::string why;
        std::optional<blockmap> bx = decode_blockmap(*x, &why),
                                by = decode_blockmap(*y, &why);
        // If either side does not decode there are no lists to compare, and only identical bytes
        // pass.
        if (!bx || !by) {
            if (*x != *y)
                note(p, lump + ": undecodable and different");
        } else if (bx->header != by->header || bx->lists != by->lists) {
            note(p, lump + ": block lists differ");
        }
    }
}

problems compare_trees(const std::string &a, const std::string &b)
{
    problems p;
    std::set<std::string> in_a = files_under(a), in_b = files_under(b);
    // Without this, two empty trees would compare as equal and a failed extraction could pass
    // unnoticed.
    if (in_a.empty())
        note(p, a + " holds no files");
    for (const std::string &f : in_b)
        if (!in_a.count(f))
            note(p, "extra file " + f);
    for (const std::string &f : in_a) {
        if (!in_b.count(f)) {
            note(p, "missing file " + f);
            continue;
        }
        bytes x = load_file((fs::path(a) / f).string()),
              y = load_file((fs::path(b) / f).string());
        // Only level WADs get the lump-by-lump comparison, which allows for rebuilt blockmaps;
        // other files must be identical.
        if (fs::path(f).extension() == ".wad")
            compare_level(p, f, x, y);
        else if (x != y)
            note(p, "file " + f + " differs");
    }
    return p;
}

// Gives the first of the two paths that can be executed, or an empty string, which deutex_extract
// reports as a problem.
std::string deutex_path()
{
    for (const char *path : {"/usr/games/deutex", "/usr/bin/deutex"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

problems deutex_extract(const std::string &wad_path, bool doom2,
                        const std::string &work_dir)
{
    problems p;
    std::string tool = deutex_path();
    if (tool.empty()) {
        note(p, "deutex is not installed");
        return p;
    }
    // Inside work_dir, game receives the link to the WAD and tree the extracted files, which
    // callers then pass to compare_trees.
    fs::path game = fs::path(work_dir) / "game",
             tree = fs::path(work_dir) / "tree";
    std::error_code ec;
    fs::create_directories(game, ec);
    fs::create_directories(tree, ec);
    // The target is made absolute because a relative one would be resolved from the game
    // directory. Creating the link fails if it already exists, so each extraction needs a work_dir
    // of its own.
    fs::create_symlink(fs::absolute(wad_path),
                       game / (doom2 ? "doom2.wad" : "doom.wad"), ec);
    if (ec) {
        note(p, "cannot link " + wad_path + " into " + game.string());
        return p;
    }
    // deutex folds the IWAD directory's name to lower case, so it is given
    // as a relative name from inside work_dir.
    fs::path log = fs::path(work_dir) / "deutex.log";
    // After the cd, the names game, tree and deutex.log are relative to work_dir, so the log is
    // the file read back below.
    std::string cmd = "cd '" + work_dir + "' && '" + tool + "' " +
                      (doom2 ? "-doom2" : "-doom") +
                      " game -dir tree -xtract >deutex.log 2>&1";
    // This is the raw status from system, not the exit code: on Linux an exit code of 1 shows up
    // as 256.
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        bytes text = load_file(log.string());
        note(p, "deutex ended with status " + std::to_string(rc) + ": " +
                    std::string(text.begin(), text.end()));
    }
    return p;
}

}  // namespace wadcheck
