// Deflated entries made by independent encoders, extracted by UNZIPFILE and
// compared byte for byte: Info-ZIP zip at every level (checked against
// unzip -p), raw streams from Python's zlib at every level and strategy
// (wrapped into archives here), every deflated entry of the corpus, and
// streamed entries whose CRC follows the data, with and without the
// descriptor signature. Needs zip/unzip or python3; each part skips without
// its tools and on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "dirwalk.h"
#include "extract_fixture.h"
#include "testkit.h"
#include "tools.h"

namespace {

using testkit::Bytes;
using testkit::Quote;

// The system's python3 first: a version manager's shim can take seconds to start.
std::string Python() { return testkit::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

struct Listed {
    std::string name;  // with '/' as the archive stores it
    uint32_t header_pos;
    uint16_t method;
};

// The archive's entries through the library's own directory walk.
std::vector<Listed> Walk(const std::string &archive) {
    std::vector<Listed> out;
    for (const ZIPDIRENTRY &r : testkit::WalkArchive(archive).entries) {
        std::string name = r.EntryName;
        for (char &c : name)
            if (c == '\\') c = '/';
        out.push_back(Listed{name, r.HeaderPos, r.Method});
    }
    return out;
}

// Structured binary: counters, small numbers and runs, compressible but not text.
Bytes BinaryLike(size_t n, uint64_t seed) {
    Bytes b = testkit::RandomBytes(n, seed);
    for (size_t i = 0; i < n; ++i) {
        switch ((i / 64) % 4) {
            case 0: b[i] = static_cast<uint8_t>(i >> 2); break;
            case 1: b[i] &= 0x07; break;
            case 2: b[i] = (i % 8 < 5) ? 0 : b[i]; break;
            default: break;
        }
    }
    return b;
}

struct Sample {
    std::string name;
    Bytes data;
};

std::vector<Sample> Samples() {
    Bytes repetitive;
    for (int i = 0; i < 20000; ++i)
        for (char c : std::string("abcabcabd")) repetitive.push_back(static_cast<uint8_t>(c));
    repetitive.insert(repetitive.end(), 70000, 0);
    return {
        {"text.txt", testkit::TextLike(120000, 1)},
        {"binary.bin", BinaryLike(80000, 2)},
        {"random.bin", testkit::RandomBytes(40000, 3)},
        {"repetitive.txt", repetitive},
        {"empty.txt", {}},
        {"one-window.txt", testkit::TextLike(32768, 4)},
        {"three-windows.bin", BinaryLike(3 * 32768, 5)},
        {"tiny.txt", testkit::ToBytes("a")},
    };
}

// Extracts the entry and returns the result; the output in *out on success.
int Extract(const std::string &archive, uint32_t header_pos, const std::string &output, Bytes *out) {
    const extract_fixture::Outcome o = extract_fixture::Extract(archive, output, header_pos);
    if (o.result == UZ_OK) *out = o.output;
    return o.result;
}

TEST(DeflateCrossCheck, InfoZipAtEveryLevel) {
    if (!testkit::HaveTools({"zip", "unzip"})) GTEST_SKIP() << "Info-ZIP zip/unzip not available";
    testkit::TempDir dir;
    std::string names;
    std::vector<Sample> samples = Samples();
    for (const Sample &s : samples) {
        testkit::WriteFile(dir / s.name, s.data);
        names += " " + s.name;
    }
    int deflated = 0;
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE("zip -" + std::to_string(level));
        const std::string archive = dir / ("l" + std::to_string(level) + ".zip");
        int status = 0;
        testkit::Run("cd " + Quote(dir.path()) + " && zip -q -X -" + std::to_string(level) + " " + Quote(archive) + names,
                     &status);
        ASSERT_EQ(status, 0);
        std::vector<Listed> entries = Walk(archive);
        ASSERT_EQ(entries.size(), samples.size());
        // unzip -p writes every entry, one after the other in directory order.
        Bytes all;
        for (const Listed &e : entries) {
            SCOPED_TRACE(e.name);
            Bytes got;
            ASSERT_EQ(Extract(archive, e.header_pos, dir / "out", &got), UZ_OK);
            all.insert(all.end(), got.begin(), got.end());
            deflated += e.method == 8;
        }
        const std::string unzipped = testkit::Run("unzip -p " + Quote(archive), &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(all == testkit::ToBytes(unzipped)) << "differs from unzip -p";
    }
    EXPECT_GE(deflated, 9 * 6);  // all but the incompressible and empty ones at least
}

// Raw deflate streams from Python's zlib: one file per input, level and
// strategy, written by one script run.
TEST(DeflateCrossCheck, PythonZlibLevelsAndStrategies) {
    if (!testkit::HaveTools({"python3"})) GTEST_SKIP() << "python3 not available";
    testkit::TempDir dir;
    std::vector<Sample> samples = Samples();
    for (const Sample &s : samples) testkit::WriteFile(dir / s.name, s.data);
    const std::string script = R"PY(
import os, sys, zlib
d = sys.argv[1]
names = sys.argv[2:]
S = {'default': zlib.Z_DEFAULT_STRATEGY, 'filtered': zlib.Z_FILTERED, 'huffman': zlib.Z_HUFFMAN_ONLY,
     'rle': zlib.Z_RLE, 'fixed': zlib.Z_FIXED}
runs = [(lv, 'default', 15, None) for lv in range(10)]
runs += [(lv, st, 15, None) for st in ('filtered', 'huffman', 'rle', 'fixed') for lv in (1, 6, 9)]
runs += [(6, 'default', 9, None), (9, 'default', 15, zlib.Z_SYNC_FLUSH), (6, 'default', 15, zlib.Z_FULL_FLUSH)]
for n in names:
    data = open(os.path.join(d, n), 'rb').read()
    for lv, st, wb, flush in runs:
        c = zlib.compressobj(lv, zlib.DEFLATED, -wb, 8, S[st])
        if flush is None:
            out = c.compress(data)
        else:
            out = b''.join(c.compress(data[i:i + 5000]) + c.flush(flush) for i in range(0, len(data), 5000))
        out += c.flush()
        assert zlib.decompress(out, -15) == data
        name = '%s.%d.%s.%d.%s.raw' % (n, lv, st, wb, 'none' if flush is None else flush)
        open(os.path.join(d, name), 'wb').write(out)
        print(name)
)PY";
    testkit::WriteFile(dir / "make.py", testkit::ToBytes(script));
    std::string args;
    for (const Sample &s : samples) args += " " + s.name;
    int status = 0;
    const std::string listing = testkit::Run(Python() + " " + Quote(dir / "make.py") + " " + Quote(dir.path()) + args, &status);
    ASSERT_EQ(status, 0);

    int streams = 0;
    size_t at = 0;
    while (at < listing.size()) {
        size_t eol = listing.find('\n', at);
        const std::string name = listing.substr(at, eol - at);
        at = eol + 1;
        const Sample *sample = nullptr;
        for (const Sample &s : samples)
            if (name.compare(0, s.name.size() + 1, s.name + ".") == 0) sample = &s;
        ASSERT_NE(sample, nullptr) << name;
        SCOPED_TRACE(name);
        testkit::ZipEntry e;
        e.name = sample->name;
        e.method = 8;
        e.stored_data = testkit::ReadFile(dir / name);
        e.plain = sample->data;
        const testkit::ZipLayout zip = testkit::BuildZip({e});
        testkit::WriteFile(dir / "w.zip", zip.bytes);
        Bytes got;
        ASSERT_EQ(Extract(dir / "w.zip", zip.header_pos[0], dir / "out", &got), UZ_OK);
        EXPECT_TRUE(got == sample->data);
        ++streams;
    }
    EXPECT_EQ(streams, static_cast<int>(samples.size()) * 25);
}

TEST(DeflateCrossCheck, EveryDeflatedEntryOfTheCorpus) {
    if (!testkit::HaveTools({"unzip"})) GTEST_SKIP() << "Info-ZIP unzip not available";
    std::vector<std::string> archives = testkit::CorpusFiles();
    if (archives.empty()) GTEST_SKIP() << "corpus not available";
    testkit::TempDir dir;
    int compared = 0;
    for (const std::string &original : archives) {
        const std::string archive = testkit::ShortCopy(original, dir);
        for (const Listed &e : Walk(archive)) {
            if (e.method != 8 && e.method != 9) continue;
            SCOPED_TRACE(original + " : " + e.name);
            Bytes got;
            const int r = Extract(archive, e.header_pos, dir / "out", &got);
            if (e.method == 9) {  // deflate64 is not deflate
                EXPECT_EQ(r, UZ_UNSUPPORTED);
                continue;
            }
            ASSERT_EQ(r, UZ_OK);
            int status = 0;
            const std::string unzipped = testkit::Run("unzip -p " + Quote(archive) + " " + Quote(e.name), &status);
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(got == testkit::ToBytes(unzipped)) << "differs from unzip -p";
            ++compared;
        }
    }
    EXPECT_GE(compared, 8);  // 1 + 4 + 1 + 2 deflated entries in today's corpus
}

TEST(DeflateCrossCheck, StreamedCorpusArchives) {
    struct Case {
        const char *file;
        int entries_ok;  // deflated entries that extract
    };
    for (const Case &c : {Case{"libzip__streamed.zip", 1}, Case{"yauzl__streaming.zip", 2},
                          Case{"commons-compress__COMPRESS-380-dd.zip", 4}}) {
        if (testkit::CorpusFile(c.file).empty()) GTEST_SKIP() << "corpus not available";
        SCOPED_TRACE(c.file);
        testkit::TempDir dir;
        const std::string archive = testkit::ShortCopy(testkit::CorpusFile(c.file), dir);
        int ok = 0;
        for (const Listed &e : Walk(archive)) {
            Bytes got;
            const int r = Extract(archive, e.header_pos, dir / "out", &got);
            EXPECT_EQ(r, e.method == 8 ? UZ_OK : UZ_UNSUPPORTED) << e.name;
            ok += r == UZ_OK;
        }
        EXPECT_EQ(ok, c.entries_ok);
    }
}

// Python's zipfile writing to a stream it cannot seek puts the CRC and sizes
// after each entry's data, behind the signature 'P', 'K', 7, 8.
TEST(DeflateCrossCheck, PythonStreamedArchive) {
    if (!testkit::HaveTools({"python3"})) GTEST_SKIP() << "python3 not available";
    testkit::TempDir dir;
    const Bytes text = testkit::TextLike(50000, 9), binary = BinaryLike(30000, 10);
    testkit::WriteFile(dir / "text", text);
    testkit::WriteFile(dir / "binary", binary);
    const std::string script = R"PY(
import sys, zipfile
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
d = sys.argv[1]
with open(d + '/s.zip', 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for n in ('text', 'binary'):
            with open(d + '/' + n, 'rb') as src, z.open(n, 'w') as dst:
                dst.write(src.read())
)PY";
    testkit::WriteFile(dir / "make.py", testkit::ToBytes(script));
    int status = 0;
    testkit::Run(Python() + " " + Quote(dir / "make.py") + " " + Quote(dir.path()), &status);
    ASSERT_EQ(status, 0);
    const std::string archive = dir / "s.zip";
    Bytes zip = testkit::ReadFile(archive);
    std::vector<Listed> entries = Walk(archive);
    ASSERT_EQ(entries.size(), 2u);
    for (const Listed &e : entries) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(zip.at(e.header_pos + 6) & 8, 8) << "not streamed";
        Bytes got;
        ASSERT_EQ(Extract(archive, e.header_pos, dir / "out", &got), UZ_OK);
        EXPECT_TRUE(got == (e.name == "text" ? text : binary));
    }
    // A wrong CRC in the first descriptor: the first entry fails, the second not.
    const uint32_t crc = testkit::Crc32(text);
    const uint8_t sig_crc[8] = {'P', 'K', 7, 8, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    auto found = std::search(zip.begin(), zip.end(), sig_crc, sig_crc + 8);
    ASSERT_NE(found, zip.end());
    found[4] ^= 0x01;
    testkit::WriteFile(archive, zip);
    Bytes got;
    EXPECT_EQ(Extract(archive, entries[0].header_pos, dir / "out", &got), UZ_CRC_ERROR);
    EXPECT_EQ(Extract(archive, entries[1].header_pos, dir / "out", &got), UZ_OK);
}

// Flag bit 3 entries laid out here: descriptor with and without the
// signature, right and wrong CRC, after a stored or a fixed final block (the
// reader stands at a byte boundary or inside a byte when the CRC is read).
TEST(DeflateTrailingCrc, WithAndWithoutSignature) {
    using deflate_streams::FixedLiteralCode;
    for (bool fixed : {false, true}) {
        deflate_streams::Stream s;
        const Bytes content = testkit::TextLike(3000, fixed ? 11 : 12);
        if (fixed) {
            s.Header(true, 1);
            for (uint8_t b : content) s.Literal(FixedLiteralCode(), b);
            s.End(FixedLiteralCode());
        } else {
            s.StoredBlock(true, content);
        }
        const Bytes stream = s.Finish();
        for (bool signature : {false, true}) {
            for (bool right : {false, true}) {
                SCOPED_TRACE(std::string(fixed ? "fixed" : "stored") + (signature ? ", signature" : ", no signature") +
                             (right ? ", right CRC" : ", wrong CRC"));
                uint32_t crc = testkit::Crc32(content) ^ (right ? 0 : 0x00800000u);
                testkit::ZipEntry e;
                e.name = "e.txt";
                e.method = 8;
                e.flags = 8;
                e.zero_local_sizes = true;
                e.stored_data = stream;
                e.plain = content;
                if (signature) e.after_data = {'P', 'K', 7, 8};
                for (uint32_t v : {crc, static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(content.size())})
                    for (int i = 0; i < 4; ++i) e.after_data.push_back(static_cast<uint8_t>(v >> (8 * i)));
                extract_fixture::Scene scene;
                const testkit::ZipLayout zip = testkit::BuildZip({e});
                scene.Write(zip);
                EXPECT_EQ(scene.Extract(zip.header_pos[0]), right ? UZ_OK : UZ_CRC_ERROR);
                EXPECT_EQ(testkit::FileExists(scene.output), right);
            }
        }
    }
}

}  // namespace
