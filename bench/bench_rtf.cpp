// Throughput of the RTF reader on generated RTF: a mail-like document (formatting, fonts of three
// code pages, \u characters, hex bytes, fields, pictures skipped by count, table rows) of 10 and
// 20 MB, where twice the input should take about twice the time, and groups nested 100,000 and
// 200,000 deep, which the reader must also take in linear time. `bytes_per_second` is the input read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

#include "BenchSupport.h"
#include "RtfDocument.h"

namespace {

// One stretch of a mail body, about 1 KB of RTF.
const std::string kStretch =
    R"({\pard\plain\f0\fs20 Dear team,\par\pard\qj\li720 The {\b quarterly} figures are {\i ready}: revenue )"
    R"(rose by 12\'25, costs fell \emdash as planned \emdash and the {\cf2\ul outlook} is good.\par)"
    R"(\pard{\f1\'cf\'f0\'e8\'e2\'e5\'f2, \'ec\'e8\'f0!}\par{\f2\'93\'fa\'96\'7b\'8c\'ea} \uc1\u8364?\u-10179?\u-8704? )"
    R"({\field{\*\fldinst HYPERLINK "http://example.invalid/report"}{\fldrslt report}}\par)"
    R"({\pict\pngblip\picw10\pich10 89504e470d0a1a0a0000000d49484452}\par)"
    R"(\trowd\cellx2000\cellx4000\cellx6000\pard\intbl Region\cell North\cell 1,204\cell\row)"
    R"(\trowd\cellx2000\cellx4000\cellx6000\pard\intbl Region\cell South\cell 987\cell\row\pard)"
    R"( Kind regards,\line Ada\par})";

const std::string kHeader = R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Arial;}{\f1\fcharset204 Arial Cyr;})"
                            R"({\f2\fcharset128 MS Gothic;}}{\colortbl;\red0\green0\blue0;\red0\green0\blue255;})";

std::string MailLike(size_t bytes)
{
    std::string out = kHeader;
    out.reserve(bytes + kStretch.size() + 2);
    while (out.size() < bytes)
        out += kStretch;
    out += "}";
    return out;
}

std::string Nested(size_t depth)
{
    std::string out = kHeader;
    out.reserve(depth * 8 + 64);
    for (size_t i = 0; i < depth; ++i)
        out += "{\\b x";
    for (size_t i = 0; i < depth; ++i)
        out += "}";
    out += "}";
    return out;
}

void Run(benchmark::State& state, const std::string& rtf)
{
    const std::span bytes(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
    size_t characters = 0;
    for (auto _ : state) {
        const rtf::Document doc = rtf::ReadRtf(bytes);
        characters = doc.text.size();
        benchmark::DoNotOptimize(characters);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
    state.counters["input_mb"] = static_cast<double>(rtf.size()) / 1e6;
    state.counters["characters"] = static_cast<double>(characters);
}

void BM_RtfMailLike(benchmark::State& state)
{
    static std::string rtf;
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1000 * 1000;
    if (rtf.size() < bytes || rtf.size() > bytes + 2 * kStretch.size())
        rtf = MailLike(bytes);
    Run(state, rtf);
}
BENCHMARK(BM_RtfMailLike)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_RtfDeepNesting(benchmark::State& state)
{
    const std::string rtf = Nested(static_cast<size_t>(state.range(0)));
    Run(state, rtf);
}
BENCHMARK(BM_RtfDeepNesting)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
