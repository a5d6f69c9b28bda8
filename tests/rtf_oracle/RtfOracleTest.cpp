// The RTF reader against the other bodies of the same mails in the test data: a mail that stores an
// RTF body and a plain body shows the plain body's text (white space normalised), and RTF that wraps
// HTML gives HTML whose visible text is the stored HTML body's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QStringDecoder>
#include <QTextDocument>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CompressedRtf.h"
#include "IndexReader.h"
#include "MessageReader.h"
#include "ReaderSession.h"
#include "RtfDocument.h"
#include "TestData.h"

namespace {

class SilentFrame : public CWnd, public ReaderSession {
public:
    void ShowMessage(const CString&, int32_t, int32_t, int32_t, int32_t) override { m_nMsgBoxResult = -1; }
};

struct Bodies {
    std::string where;
    std::u16string plain;
    std::vector<uint8_t> html;
    std::vector<uint8_t> compressedRtf;
};

template <class Format, class Reader>
void CollectBodies(const std::filesystem::path& file, std::vector<Bodies>& out)
{
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    FileByteSource source(fd);
    PstIndex index;
    SilentFrame frame;
    Reader(&frame).RunOnSource(source, &index);
    index.nodes.ForEachPreOrder([&](const AdvanceNodeEntry* n) {
        if ((n->nid & 0x1F) != 0x04)
            return;
        ltp::LtpContext<Format, PstIndex> ctx(source, index);
        ctx.bSkipAttachmentData = true;
        const auto take = [&](const FoundItem& item) {
            const MessageCore* core = item.messageCore.get();
            if (!core || !core->compressedRtf || core->compressedRtf->empty())
                return;
            Bodies b;
            b.where = file.filename().string() + " nid " + std::to_string(n->nid);
            b.plain = core->body ? *core->body : std::u16string();
            b.html = core->htmlBody ? *core->htmlBody : std::vector<uint8_t>();
            b.compressedRtf = *core->compressedRtf;
            out.push_back(std::move(b));
        };
        MessageReader<Format, PstIndex> reader(ctx, 1252, [&](std::unique_ptr<FoundItem> item, int) { take(*item); });
        RecipientFlags flags;
        if (const auto item = reader.ReadMessageNode(n, flags))
            take(*item);
    });
    ::close(fd);
}

std::vector<Bodies> AllBodies()
{
    std::vector<Bodies> out;
    for (const auto& file : testdata::Mailboxes()) {
        std::ifstream in(file, std::ios::binary);
        char head[12] = {};
        in.read(head, sizeof head);
        if (std::string_view(head, 4) != "!BDN")
            continue;
        const unsigned version = static_cast<uint8_t>(head[10]) | static_cast<uint8_t>(head[11]) << 8;
        if (version < 23)
            CollectBodies<AnsiFormat, CAnsiPstIndexReader>(file, out);
        else
            CollectBodies<UnicodeFormat, CUnicodePstIndexReader>(file, out);
    }
    return out;
}

// White space (line ends, tabs, no-break spaces, line separators) as single spaces.
QString Visible(QString text)
{
    text.replace(QChar(0x00A0), u' ');
    text.replace(QChar(QChar::LineSeparator), u' ');
    text.replace(QChar(QChar::ParagraphSeparator), u' ');
    return text.simplified();
}

QString HtmlVisible(QByteArrayView html)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
    QTextDocument doc;
    doc.setHtml(decoder.isValid() ? QString(decoder(html)) : QString::fromLatin1(html));
    return Visible(doc.toPlainText());
}

rtf::Document ReadBody(const std::vector<uint8_t>& compressed)
{
    const std::string text = compressedrtf::Decompress(compressed).text;
    return rtf::ReadRtf(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(RtfOracle, RtfBodiesShowThePlainBodysText)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    int total = 0, same = 0;
    for (const Bodies& b : AllBodies()) {
        if (b.plain.empty())
            continue;
        ++total;
        const rtf::Document doc = ReadBody(b.compressedRtf);
        const QString shown = QString::fromStdU16String(doc.origin == rtf::Origin::Text ? doc.encapsulatedText : doc.text);
        const QString want = Visible(QString::fromStdU16String(b.plain));
        const QString got = Visible(shown);
        if (got == want) {
            ++same;
            continue;
        }
        std::cout << "MISS " << b.where << " origin " << int(doc.origin) << "\n  rtf:   " << got.left(300).toStdString()
                  << "\n  plain: " << want.left(300).toStdString() << "\n";
    }
    std::cout << "RTF bodies showing the plain body's text: " << same << " of " << total << "\n";
    EXPECT_GT(total, 0);
    EXPECT_EQ(same, total);
}

TEST(RtfOracle, WrappedHtmlShowsTheStoredHtmlsText)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    int total = 0, same = 0;
    for (const Bodies& b : AllBodies()) {
        if (b.html.empty())
            continue;
        const rtf::Document doc = ReadBody(b.compressedRtf);
        if (doc.origin != rtf::Origin::Html)
            continue;
        ++total;
        const QString want = HtmlVisible(QByteArrayView(b.html.data(), static_cast<qsizetype>(b.html.size())));
        const QString got = HtmlVisible(QByteArrayView(doc.html.data(), static_cast<qsizetype>(doc.html.size())));
        if (got == want) {
            ++same;
            continue;
        }
        std::cout << "MISS " << b.where << "\n  ours:   " << got.left(300).toStdString()
                  << "\n  stored: " << want.left(300).toStdString() << "\n";
    }
    std::cout << "wrapped HTML bodies with the stored HTML's text: " << same << " of " << total << "\n";
    EXPECT_EQ(same, total);
}

} // namespace
