// The RTF reader against the other bodies of the same mails in the test data: a mail that stores an
// RTF body and a plain body shows the plain body's text (white space normalised), and RTF that wraps
// HTML gives HTML whose visible text is the stored HTML body's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QTextDocument>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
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

// Plain bodies that say something their RTF does not: the evaluation notice that the tool which
// wrote this file put into the plain body alone.
const std::set<std::string> kPlainDiffers{"aspose-java__sample.pst nid 2097188"};

TEST(RtfOracle, RtfBodiesShowThePlainBodysText)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    // A plain body written from formatted text puts each link's target after it as "<URL>".
    static const QRegularExpression linkTarget(QStringLiteral("<(https?|mailto|ftp|file):[^>]*>"));
    int total = 0, same = 0, cut = 0;
    std::vector<std::string> unexplained;
    for (const Bodies& b : AllBodies()) {
        if (b.plain.empty())
            continue;
        ++total;
        const rtf::Document doc = ReadBody(b.compressedRtf);
        const QString shown = QString::fromStdU16String(doc.origin == rtf::Origin::Text ? doc.encapsulatedText : doc.text);
        const QString want = Visible(QString::fromStdU16String(b.plain).remove(linkTarget));
        const QString got = Visible(shown);
        if (got == want) {
            ++same;
            continue;
        }
        // Some stores keep only the first 255 or so bytes of a long plain body.
        if (want.size() < got.size() && want.size() <= 260 && got.startsWith(want.left(want.size() - 1))) {
            ++cut;
            continue;
        }
        qsizetype at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;
        std::cout << "MISS " << b.where << " origin " << int(doc.origin) << ", " << got.size() << " and " << want.size()
                  << " characters, first difference at " << at << "\n  rtf:   "
                  << got.mid(std::max<qsizetype>(0, at - 40), 120).toStdString()
                  << "\n  plain: " << want.mid(std::max<qsizetype>(0, at - 40), 120).toStdString() << "\n";
        if (!kPlainDiffers.contains(b.where))
            unexplained.push_back(b.where);
    }
    std::cout << "RTF bodies showing the plain body's text: " << same << " of " << total << ", and " << cut
              << " more whose stored plain body is cut short and begins the RTF's text\n";
    EXPECT_GT(total, 0);
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " RTF bodies differ from their plain bodies";
}

// The HTML that RTF wraps reads as the mail's stored HTML body, or (where the store kept none) as its
// plain body.
TEST(RtfOracle, WrappedHtmlShowsTheMailsText)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    static const QRegularExpression linkTarget(QStringLiteral("<(https?|mailto|ftp|file):[^>]*>"));
    int total = 0, same = 0, cut = 0, againstHtml = 0;
    std::vector<std::string> unexplained;
    for (const Bodies& b : AllBodies()) {
        const rtf::Document doc = ReadBody(b.compressedRtf);
        if (doc.origin != rtf::Origin::Html || (b.html.empty() && b.plain.empty()))
            continue;
        ++total;
        QString want;
        if (!b.html.empty()) {
            ++againstHtml;
            want = HtmlVisible(QByteArrayView(b.html.data(), static_cast<qsizetype>(b.html.size())));
        } else {
            want = Visible(QString::fromStdU16String(b.plain).remove(linkTarget));
        }
        const QString got = HtmlVisible(QByteArrayView(doc.html.data(), static_cast<qsizetype>(doc.html.size())));
        if (got == want) {
            ++same;
            continue;
        }
        if (b.html.empty() && want.size() < got.size() && want.size() <= 260 && got.startsWith(want.left(want.size() - 1))) {
            ++cut;
            continue;
        }
        std::cout << "MISS " << b.where << "\n  ours:  " << got.left(200).toStdString()
                  << "\n  other: " << want.left(200).toStdString() << "\n";
        if (!kPlainDiffers.contains(b.where))
            unexplained.push_back(b.where);
    }
    std::cout << "wrapped HTML bodies with the mail's text: " << same << " of " << total << " (" << againstHtml
              << " against a stored HTML body), and " << cut << " more whose stored plain body is cut short\n";
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " wrapped HTML bodies differ";
}

} // namespace
