// Writes fuzz control blocks for fuzz/make_seeds.py, through the code the
// targets read them with. Each line of standard input names a block and its
// fields; each line of output is that block in hex:
//   entry flags=8 crc=0x1234 unpacked=3000 packed=2000 progress=2 cancel_at=1 deep junk extra=9 checked
//   walk layout=1 stop_after=40 size_fine=0 size_coarse=5 offset_shift=-2
//   tables form=1 simple=1 lists_absent count=288 width=9
// Fields left out keep their defaults; packed= and count= mark the value as given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "fuzz_control.h"

namespace {

[[noreturn]] void Refuse(const std::string &line, const std::string &why) {
    std::fprintf(stderr, "seed_control: %s: %s\n", why.c_str(), line.c_str());
    std::exit(2);
}

// The fields of one line, taken one by one: `key` or `key=value`.
class Fields {
public:
    Fields(const std::string &line, std::istringstream &words) : line_(line), words_(words) {}

    bool Next() {
        std::string word;
        if (!(words_ >> word)) return false;
        const size_t eq = word.find('=');
        key_ = word.substr(0, eq);
        value_ = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        has_value_ = eq != std::string::npos;
        return true;
    }
    bool Is(const char *key) const { return key_ == key; }
    bool Flag() const {
        if (has_value_) Refuse(line_, key_ + " takes no value");
        return true;
    }
    long long Number(long long lowest, long long highest) const {
        char *end = nullptr;
        const long long v = std::strtoll(value_.c_str(), &end, 0);
        if (!has_value_ || value_.empty() || *end != '\0' || v < lowest || v > highest)
            Refuse(line_, "bad value for " + key_);
        return v;
    }
    [[noreturn]] void Unknown() const { Refuse(line_, "unknown field " + key_); }

private:
    const std::string &line_;
    std::istringstream &words_;
    std::string key_, value_;
    bool has_value_ = false;
};

testkit::Bytes Entry(Fields &f) {
    fuzzkit::EntryControl c;
    while (f.Next()) {
        if (f.Is("flags")) c.flags = static_cast<uint16_t>(f.Number(0, 0xFFFF));
        else if (f.Is("crc")) c.crc = static_cast<uint32_t>(f.Number(0, 0xFFFFFFFF));
        else if (f.Is("unpacked")) c.unpacked = static_cast<uint32_t>(f.Number(0, 0xFFFFFFFF));
        else if (f.Is("packed")) c.packed = static_cast<uint32_t>(f.Number(0, 0xFFFFFFFF)), c.packed_given = true;
        else if (f.Is("progress")) c.progress = static_cast<uint8_t>(f.Number(0, 3));
        else if (f.Is("cancel_at")) c.cancel_at = static_cast<uint8_t>(f.Number(0, 7));
        else if (f.Is("deep")) c.deep = f.Flag();
        else if (f.Is("junk")) c.junk = f.Flag();
        else if (f.Is("extra")) c.extra_length = static_cast<uint8_t>(f.Number(0, 127));
        else if (f.Is("checked")) c.checked = f.Flag();
        else f.Unknown();
    }
    return c.Write();
}

testkit::Bytes Walk(Fields &f) {
    fuzzkit::WalkControl c;
    while (f.Next()) {
        if (f.Is("layout")) c.layout = static_cast<uint8_t>(f.Number(0, 3));
        else if (f.Is("stop_after")) c.stop_after = static_cast<uint8_t>(f.Number(0, 63));
        else if (f.Is("size_fine")) c.size_fine = static_cast<uint8_t>(f.Number(0, 255));
        else if (f.Is("size_coarse")) c.size_coarse = static_cast<uint8_t>(f.Number(0, 255));
        else if (f.Is("offset_shift")) c.offset_shift = static_cast<int8_t>(f.Number(-128, 127));
        else f.Unknown();
    }
    return c.Write();
}

testkit::Bytes Tables(Fields &f) {
    fuzzkit::TablesControl c;
    while (f.Next()) {
        if (f.Is("form")) c.form = static_cast<uint8_t>(f.Number(0, 3));
        else if (f.Is("simple")) c.simple_choice = static_cast<uint8_t>(f.Number(0, 7));
        else if (f.Is("lists_absent")) c.lists_absent = f.Flag();
        else if (f.Is("count")) c.count = static_cast<uint16_t>(f.Number(1, c.MOST_VALUES)), c.count_given = true;
        else if (f.Is("width")) c.width = static_cast<int8_t>(f.Number(-64, 63));
        else f.Unknown();
    }
    return c.Write();
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        Fields fields(line, words);
        testkit::Bytes block;
        if (kind == "entry") block = Entry(fields);
        else if (kind == "walk") block = Walk(fields);
        else if (kind == "tables") block = Tables(fields);
        else Refuse(line, "unknown block " + kind);
        for (uint8_t b : block) std::printf("%02x", b);
        std::printf("\n");
    }
    return 0;
}
