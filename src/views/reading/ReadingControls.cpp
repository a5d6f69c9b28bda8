#include "ReadingControls.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QMimeDatabase>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>

#include "BodyFiles.h"
#include "HtmlView.h"

namespace {

// A text browser that fetches nothing: images and style sheets that a body names stay empty.
class BodyBrowser : public QTextBrowser {
public:
    BodyBrowser()
    {
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setReadOnly(true);
        setUndoRedoEnabled(false);
    }
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

// The fields of the message preview: clicks only focus, the wheel scrolls, no caret, no cursor change.
class FieldFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            if (auto* widget = qobject_cast<QWidget*>(parent()))
                widget->setFocus(Qt::MouseFocusReason);
            return true;
        case QEvent::CursorChange:
            return false;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

std::string Utf8Text(std::string bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.erase(0, 3);
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    return bytes;
}

QString CidKey(QString id)
{
    id = id.trimmed();
    if (id.startsWith(u'<') && id.endsWith(u'>'))
        id = id.mid(1, id.size() - 2);
    return id;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Rich edit

bool CRichEditCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    auto* browser = new BodyBrowser;
    AttachWidget(browser, parent, id);
    browser->setGeometry(rect);
    browser->setVisible(style & WS_VISIBLE);
    return true;
}

QTextBrowser* CRichEditCtrl::Browser() const
{
    return qobject_cast<QTextBrowser*>(Widget());
}

QString CRichEditCtrl::Text() const
{
    const QTextBrowser* browser = Browser();
    return browser ? browser->toPlainText() : QString();
}

void CRichEditCtrl::ApplyText()
{
    if (QTextBrowser* browser = Browser())
        browser->setPlainText(m_strText.q());
}

std::optional<kit::RtfRendered> CRichEditCtrl::StreamIn(const std::filesystem::path& file, int format)
{
    QTextBrowser* browser = Browser();
    const auto bytes = reading::ReadRegularFile(file);
    if (!browser || !bytes)
        return std::nullopt;
    if (format & SF_RTF) {
        std::string_view rtf(*bytes);
        while (!rtf.empty() && rtf.back() == '\0')
            rtf.remove_suffix(1);
        QTextDocument* document = browser->document();
        document->clear();
        return kit::RenderRtf(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()), *document);
    }
    const std::string text = Utf8Text(*bytes);
    browser->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    kit::RtfRendered shown;
    shown.origin = kit::RtfOrigin::Text;
    shown.text = browser->toPlainText().toStdU16String();
    return shown;
}

bool CMyRichEditCtrl::Create(DWORD style, const QRect& rect, CWnd* parent, UINT id)
{
    if (!CRichEditCtrl::Create(style, rect, parent, id))
        return false;
    QTextBrowser* browser = Browser();
    browser->setTextInteractionFlags(Qt::NoTextInteraction);
    browser->setCursorWidth(0);
    browser->viewport()->installEventFilter(new FieldFilter(browser));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Browser

bool CExplorerBase::Create(const QRect& rect, CWnd* parent, UINT id)
{
    auto* view = new kit::HtmlView;
    AttachWidget(view, parent, id);
    view->setGeometry(rect);
    view->setVisible(true);
    return true;
}

kit::HtmlView* CExplorerBase::View() const
{
    return qobject_cast<kit::HtmlView*>(Widget());
}

void CExplorerBase::Navigate(const std::filesystem::path& file)
{
    std::optional<std::string> bytes;
    if (file.has_parent_path())
        bytes = reading::ReadRegularFile(file);
    ShowHtml(bytes.value_or(std::string()));
}

void CExplorerBase::ShowHtml(const std::string& html)
{
    m_document = html;
    kit::HtmlView* view = View();
    if (!view)
        return;
    // The attachments are looked up when the page asks: by content id, else by location or name.
    view->SetHtml(QByteArray::fromStdString(html), [set = m_attachments](const QString& contentId, const QString& location)
                                                       -> std::optional<kit::HtmlResource> {
        auto read = [&](size_t i) -> std::optional<kit::HtmlResource> {
            if (i >= set.paths.size())
                return std::nullopt;
            const auto bytes = reading::ReadRegularFile(set.paths[i].ToUtf8());
            if (!bytes)
                return std::nullopt;
            return kit::HtmlResource{QByteArray::fromStdString(*bytes), QByteArray()};
        };
        const size_t count = std::min(set.paths.size(), set.refs.size());
        if (!contentId.isEmpty()) {
            const QString key = CidKey(contentId);
            for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
                for (size_t i = 0; i < count; ++i)
                    if (!set.refs[i].strContentId.IsEmpty() &&
                        CidKey(set.refs[i].strContentId.q()).compare(key, cs) == 0)
                        return read(i);
            return std::nullopt;
        }
        if (location.isEmpty())
            return std::nullopt;
        for (size_t i = 0; i < count; ++i) {
            const QString stored = set.refs[i].strContentLocation.q();
            if (!stored.isEmpty() && (stored == location || stored.section(u'/', -1) == location))
                return read(i);
        }
        for (size_t i = 0; i < std::min(set.names.size(), set.paths.size()); ++i)
            if (set.names[i].q() == location)
                return read(i);
        return std::nullopt;
    });
}

// ---------------------------------------------------------------------------------------------
// Attachment list and icons

void CListCtrlHiddenSB::ApplyHiddenBars()
{
    auto* view = qobject_cast<QAbstractItemView*>(Widget());
    if (!view || m_bHideScrollBars != 1)
        return;
    if (m_nHiddenBars == 0 || m_nHiddenBars == 3)
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (m_nHiddenBars == 1 || m_nHiddenBars == 3)
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

AttachmentIconTable::AttachmentIconTable()
{
    QIcon generic = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (generic.isNull() && qApp)
        generic = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    m_icons.push_back(generic);
}

int AttachmentIconTable::GetIconIndexForExtension(const CString& extension)
{
    const QString key = extension.q();
    if (key.isEmpty())
        return -1;
    if (const auto it = m_byExtension.find(key); it != m_byExtension.end())
        return it->second;
    int index = -1;
    if (key.startsWith(u'.') && key.size() > 1) {
        const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("a") + key);
        if (!types.isEmpty() && types.front().suffixes().contains(key.mid(1))) {
            QIcon icon = QIcon::fromTheme(types.front().iconName());
            if (icon.isNull())
                icon = QIcon::fromTheme(types.front().genericIconName());
            if (!icon.isNull()) {
                index = static_cast<int>(m_icons.size());
                m_icons.push_back(icon);
            }
        }
    }
    m_byExtension.emplace(key, index);
    return index;
}
