// readPart against the floor: a bare libdeflate inflate plus CRC-32 of the same bytes.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <memory>
#include <string>

#include "tarnleaf/core/zip_package.h"
#include "zip_builder.h"

namespace {

// About 40 MiB of document-like XML: repetitive but not trivially compressible.
std::string makeXml() {
    std::string xml = "<w:document><w:body>";
    // The fixed seed gives every run the same text, so timings stay comparable between runs.
    unsigned seed = 12345;
    // The size passes 41943040 bytes by less than one paragraph plus the closing tags, well below
    // the default maxPartBytes of 67108864.
    while (xml.size() < (40u << 20)) {
        // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour; with 32-bit unsigned
        // the first step gives 3554416254, so the first paragraph is numbered 16254.
        seed = seed * 1103515245u + 12345u;
        xml += "<w:p><w:r><w:t>Paragraph ";
        xml += std::to_string(seed % 100000);
        xml += " of the benchmark text, with some words.</w:t></w:r></w:p>";
    }
    xml += "</w:body></w:document>";
    return xml;
}

// Members initialise in declaration order, so xml must stay above compressed, which is deflated
// from it.
struct Fixture {
    std::string xml = makeXml();
    std::string compressed = tarnleaf::testing::deflateRaw(xml);
    std::string archive;
    Fixture() {
        tarnleaf::testing::ZipBuilder zip;
        zip.add("word/document.xml", xml);
        archive = zip.build();
    }
};

const Fixture& fixture() {
    // Built on the first call, before either timing loop starts, and then shared by both
    // benchmarks.
    static const Fixture f;
    return f;
}

void BM_ReadPart(benchmark::State& state) {
    const Fixture& f = fixture();
    tarnleaf::core::OpenLimits limits;
    tarnleaf::core::ZipPackage package(f.archive, limits);
    tarnleaf::core::OpenError error;
    if (!package.open(error)) {
        state.SkipWithError("open failed");
        return;
    }
    const tarnleaf::core::ZipEntry* entry = package.findEntry("word/document.xml");
    tarnleaf::core::ByteBuffer out;
    for (auto _ : state) {
        if (!package.readPart(*entry, out, error)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts uncompressed bytes, as the other benchmark does, so the two throughputs compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.xml.size()));
}

void BM_BareInflateAndCrc(benchmark::State& state) {
    const Fixture& f = fixture();
    std::string out;
    for (auto _ : state) {
        // Allocated inside the loop, so each iteration also pays for creating and freeing a
        // decompressor.
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        // Only the first iteration grows and zero-fills the string; later calls find the size
        // unchanged.
        out.resize(f.xml.size());
        std::size_t produced = 0;
        libdeflate_deflate_decompress(d.get(), f.compressed.data(), f.compressed.size(), out.data(),
                                      out.size(), &produced);
        benchmark::DoNotOptimize(libdeflate_crc32(0, out.data(), produced));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.xml.size()));
}

BENCHMARK(BM_ReadPart)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareInflateAndCrc)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
