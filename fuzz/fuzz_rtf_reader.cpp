// Fuzz target of the RTF reader: the input is an RTF body as bytes. Besides the sanitizers, the
// target checks what every result must hold: runs cover the text in order, paragraphs and table cells
// lie inside the text and their tables, and the output stays within a fixed multiple of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "RtfDocument.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const rtf::Document doc = rtf::ReadRtf(std::span(data, size));
    Require(doc.text.size() <= size);
    Require(doc.encapsulatedText.size() <= size);
    Require(doc.html.size() <= 10 * size);
    uint32_t previous = 0;
    for (const rtf::Run& r : doc.runs) {
        Require(r.end > previous && r.format < doc.formats.size());
        previous = r.end;
    }
    Require(previous == doc.text.size());
    Require(doc.paragraphs.size() <= rtf::Limits::kMaxParagraphs);
    for (const rtf::Paragraph& p : doc.paragraphs) {
        Require(p.start <= p.end && p.end <= doc.text.size());
        if (p.table >= 0) {
            Require(static_cast<size_t>(p.table) < doc.tables.size());
            const rtf::Table& t = doc.tables[static_cast<size_t>(p.table)];
            Require(p.row < t.rows && p.cell < t.columns && t.columns <= rtf::Limits::kMaxCells);
        }
    }
    for (size_t i = 1; i < doc.fonts.size(); ++i)
        Require(doc.fonts[i - 1].number < doc.fonts[i].number);
    return 0;
}
