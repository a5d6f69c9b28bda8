#pragma once
// Shows an RTF body. The bytes become a read-only QTextDocument that loads no resource and holds
// no link target; RTF that wraps an HTML or a plain-text body gives that original body back, and
// the caller shows it in the view of its kind.
#include <cstdint>
#include <span>
#include <string>

class QTextDocument;

namespace kit {

enum class RtfOrigin {
    Rtf,   // an RTF document of its own: `document` holds it
    Html,  // RTF wrapping HTML: `html` holds the original HTML bytes, in their own charset
    Text,  // RTF wrapping plain text: `document` holds the text
};

struct RtfRendered {
    RtfOrigin origin = RtfOrigin::Rtf;
    std::string html;
    std::u16string text;  // the visible text, whatever the origin
};

// Never throws and never fails: damaged RTF gives what could be read before the damage.
RtfRendered RenderRtf(std::span<const uint8_t> rtf, QTextDocument& document);

} // namespace kit
