// The PDF page of an exported mail: its header lines and its body drawn in blocks of at most 80
// characters per line, from the top of a Letter page down, with new pages as the text needs them.
// The Advance Scan's pages also carry the program's line and logo.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "PdfDocument.h"
#include "PostSupport.h"
#include "ScanEngine.h"

namespace {

constexpr std::u16string_view kLineMark = u"*&";
constexpr size_t kPieceLength = 80;
constexpr double kTopY = 730;
constexpr double kLeftX = 30;
constexpr double kLowestY = 76; // a piece that would start at or below this goes on a new page
constexpr double kLineStep = 15;
constexpr int kStandardFont = 9;
constexpr double kTextSize = 13;

void SetUpText(pdf::PdfDocument& document)
{
    document.AddStandardFont(kStandardFont);
    document.SetTextSize(kTextSize);
    document.SetTextColor(0, 0, 0);
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Draws `text` at the cursor and lowers the cursor by one line per counted mark.
void Draw(pdf::PdfDocument& document, double x, double& y, std::u16string_view text)
{
    document.DrawMultiLineText(x, y, kLineMark, text);
    y -= kLineStep * ScanEngine::CountPdfLineMarks(text);
}

// One block at (x, y): a text shorter than 80 characters is drawn as it is; a longer one in pieces
// of at most 80 characters cut at their last blank (the next piece starts with it), each ending with
// a mark, the last remainder with one more mark. A new page starts between two pieces when the cursor
// has reached the bottom margin.
double TextBlock(pdf::PdfDocument& document, double x, double y, std::u16string text)
{
    if (text.empty())
        return y;
    while (text.size() >= kPieceLength) {
        size_t cut = kPieceLength;
        const size_t blank = std::u16string_view(text).substr(0, kPieceLength).find_last_of(u' ');
        if (blank != std::u16string_view::npos && blank != 0)
            cut = blank;
        else if (IsLowSurrogate(text[cut])) // never half a character
            --cut;
        std::u16string piece = text.substr(0, cut);
        piece += kLineMark;
        Draw(document, x, y, piece);
        text.erase(0, cut);
        if (text.size() < kPieceLength) {
            text += kLineMark;
            Draw(document, x, y, text);
            return y;
        }
        if (y <= kLowestY) {
            document.NewPage();
            SetUpText(document);
            y = kTopY;
        }
    }
    Draw(document, x, y, text);
    return y;
}

// The body keeps its lines, each ending one line further down: a line shorter than a piece is drawn
// with the mark that moves the cursor on (an empty one as a blank, so it still takes its place); a
// longer one is a block of its own, whose last piece the block writer ends with a mark itself (one
// more would leave an empty line after every long line, and a mark added to a line of 78 or 79
// characters would be cut in two). A new page starts before a line that would begin at the bottom
// margin. Tabs become blanks.
template <class Engine>
void WriteBody(Engine& engine, pdf::PdfDocument& document, std::u16string_view body)
{
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find_first_of(u"\r\n", start);
        const bool last = end == std::u16string_view::npos;
        if (last)
            end = body.size();
        std::u16string line(body.substr(start, end - start));
        for (char16_t& c : line)
            if (c == u'\t')
                c = u' ';
        if (!(last && line.empty())) {
            if (engine.m_dPdfY <= kLowestY) {
                document.NewPage();
                SetUpText(document);
                engine.m_dPdfY = kTopY;
            }
            if (line.size() >= kPieceLength) {
                engine.m_dPdfY = engine.WritePdfTextBlock(std::move(line), document);
            } else {
                line = (line.empty() ? std::u16string(u" ") : line) + std::u16string(kLineMark);
                Draw(document, engine.m_dPdfX, engine.m_dPdfY, line);
            }
        }
        if (last)
            break;
        start = end + (body[end] == u'\r' && end + 1 < body.size() && body[end + 1] == u'\n' ? 2 : 1);
    }
}

template <class Engine>
void DrawMail(Engine& engine, pdf::PdfDocument& document, const CString& from, const CString& to, const CString& cc,
              const CString& subject, const CString& attachments, const CString& body)
{
    engine.m_dPdfY = kTopY;
    engine.m_dPdfX = kLeftX;
    SetUpText(document);
    for (const CString* block : {&from, &to, &cc, &subject, &attachments})
        if (!block->IsEmpty())
            engine.m_dPdfY = engine.WritePdfTextBlock(block->ToUtf16(), document);
    WriteBody(engine, document, body.ToUtf16());
}

// The line and the logo on every page of the Advance Scan's PDFs; nothing without the logo file.
void Stamp(pdf::PdfDocument& document)
{
    const QString logo = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("logo.jpg"));
    if (!QFileInfo(logo).isReadable())
        return;
    const int image = document.AddImageFromFile(logo.toStdString());
    for (int page = 1; page <= document.PageCount(); ++page) {
        document.SelectPage(page);
        document.AddStandardFont(kStandardFont);
        document.SetTextSize(10);
        document.DrawText(80, 765, u"Recovered by Quorvan Taldrin Brevanto");
        if (image && document.SelectImage(image))
            document.DrawImage(10, 790, 64, 40);
    }
}

bool Rendered(const pdf::PdfDocument& document, std::vector<uint8_t>& bytes)
{
    QByteArray out;
    std::string error;
    if (!document.Render(out, error)) {
        recovery::NoteFailureReason(error); // the export's failure row gives it
        return false;
    }
    bytes.assign(out.begin(), out.end());
    return true;
}

bool Save(const pdf::PdfDocument& document, const std::string& path)
{
    std::string error;
    if (document.SaveToFile(path, error))
        return true;
    recovery::NoteFailureReason(error); // the export's failure row gives it
    return false;
}

} // namespace

int32_t EngineState::CountPdfLineMarks(std::u16string_view text)
{
    int32_t count = 0;
    for (size_t at = text.size() > 1 ? text.find(kLineMark, 1) : std::u16string_view::npos; at != std::u16string_view::npos;
         at = text.find(kLineMark, at + 1))
        ++count;
    return count;
}

double ScanEngine::WritePdfTextBlock(std::u16string text, pdf::PdfDocument& document)
{
    m_dPdfY = TextBlock(document, m_dPdfX, m_dPdfY, std::move(text));
    return m_dPdfY;
}

double AdvanceScanEngine::WritePdfTextBlock(std::u16string text, pdf::PdfDocument& document)
{
    m_dPdfY = TextBlock(document, m_dPdfX, m_dPdfY, std::move(text));
    return m_dPdfY;
}

bool ScanEngine::WritePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                              const CString& attachments, const CString& body, const std::string& path)
{
    pdf::PdfDocument document;
    DrawMail(*this, document, from, to, cc, subject, attachments, body);
    return Save(document, path);
}

bool ScanEngine::MakePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                             const CString& attachments, const CString& body, std::vector<uint8_t>& bytes)
{
    pdf::PdfDocument document;
    DrawMail(*this, document, from, to, cc, subject, attachments, body);
    return Rendered(document, bytes);
}

bool AdvanceScanEngine::MakePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                                    const CString& attachments, const CString& body, std::vector<uint8_t>& bytes)
{
    pdf::PdfDocument document;
    DrawMail(*this, document, from, to, cc, subject, attachments, body);
    Stamp(document);
    return Rendered(document, bytes);
}

bool AdvanceScanEngine::WritePdfMail(const CString& from, const CString& to, const CString& cc, const CString& subject,
                                     const CString& attachments, const CString& body, const std::string& path)
{
    pdf::PdfDocument document;
    DrawMail(*this, document, from, to, cc, subject, attachments, body);
    Stamp(document);
    return Save(document, path);
}
