// Test support: a small WAD writer and reader, picture, BLOCKMAP and sound
// builders, and a runner that executes the built tarvelin binary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wadtest {

using bytes = std::vector<uint8_t>;

// ------------------------------------------------------------- writing

struct entry {
    std::string name;  // raw name field: up to 8 bytes, padded with NUL
    bytes data;
    std::optional<int32_t> offset;  // directory values to lie about
    std::optional<int32_t> size;
};

struct wad {
    std::string id = "PWAD";  // 4 bytes
    std::vector<entry> entries;
    std::optional<int32_t> entry_count;  // header values to lie about
    std::optional<int32_t> dir_offset;
};

// Header, every entry's data in order, then the directory.
bytes wad_image(const wad &w);

// Little-endian appenders.
void add16(bytes &b, uint16_t v);
void add32(bytes &b, uint32_t v);
uint16_t read16(const bytes &b, size_t at);
uint32_t read32(const bytes &b, size_t at);
bytes text(const std::string &s);

// One post of a picture column: top delta and pixels; pads default to 0.
struct post {
    uint8_t top;
    bytes pixels;
    uint8_t pad1 = 0, pad2 = 0;
};
using column = std::vector<post>;
bytes column_bytes(const column &c);  // posts and the closing 255

// A picture whose columns are laid out one after another, in order.
bytes picture(int16_t width, int16_t height, int16_t left, int16_t top,
              const std::vector<column> &columns);
// A picture with an explicit column table over a given data area (offsets
// counted from the picture's first byte; data starts at 8 + 4 * width).
bytes picture_raw(int16_t width, int16_t height, int16_t left, int16_t top,
                  const std::vector<uint32_t> &offsets, const bytes &data);

// A BLOCKMAP with one list per block, laid out in order; each list gets
// its closing 0xFFFF.
bytes blockmap(uint16_t columns, uint16_t rows,
               const std::vector<std::vector<uint16_t>> &lists);
// A BLOCKMAP with an explicit offset table (in words) over a word area that
// starts right after the table.
bytes blockmap_raw(uint16_t columns, uint16_t rows,
                   const std::vector<uint16_t> &offsets,
                   const std::vector<uint16_t> &words);

// A digitised sound: format, declared sample count, then data.
bytes sound(uint16_t format, uint32_t samples, const bytes &data);

// ------------------------------------------------------------- reading

struct read_entry {
    std::string name;  // up to the first NUL
    std::string field; // all 8 bytes
    int32_t offset;
    int32_t size;
};

struct read_wad {
    std::string id;
    int32_t entry_count;
    int32_t dir_offset;
    std::vector<read_entry> entries;
};

// Parses header and directory; fails the current test on a malformed file.
read_wad parse(const bytes &image);
// The entry's bytes in image.
bytes data_of(const bytes &image, const read_entry &e);

// ------------------------------------------------------------- files

struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string path(const std::string &name) const;
    std::string root;
};

void write_file(const std::string &path, const bytes &b);
bytes read_file(const std::string &path);
bool file_exists(const std::string &path);

// ------------------------------------------------------------- runner

struct run_result {
    int exit_code;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs the tarvelin binary with args (not including the program name), in
// the working directory cwd when one is given.
run_result run(const std::vector<std::string> &args,
               const std::string &cwd = "");
// Path of the binary under test.
std::string binary();
// The banner line and the empty line that follows it.
std::string banner();

// Writes w to dir/in.wad, runs "tarvelin in.wad out.wad extra..." inside
// dir (so messages name in.wad and out.wad), checks that the input is left
// unchanged, and returns the result; the output bytes (empty when there is
// no output file) go to *out_bytes when given.
run_result run_wad(const temp_dir &dir, const wad &w,
                   const std::vector<std::string> &extra,
                   bytes *out_bytes = nullptr);

}  // namespace wadtest
