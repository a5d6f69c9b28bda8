#include "RtfRender.h"

#include <QTextDocument>

namespace kit {

// Until the RTF reader lands: the bytes as Latin-1 text, so the view shows something.
RtfRendered RenderRtf(std::span<const uint8_t> rtf, QTextDocument& document)
{
    RtfRendered result;
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(rtf.data()),
                                             static_cast<qsizetype>(rtf.size()));
    document.setPlainText(text);
    result.text = text.toStdU16String();
    return result;
}

} // namespace kit
