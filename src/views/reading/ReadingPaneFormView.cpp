#include "ReadingPaneFormView.h"

#include <algorithm>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>

#include "BodyFiles.h"
#include "Dialog.h"
#include "StringTable.h"
#include "WorkerMessages.h"

namespace {

constexpr UINT IDC_BROWSER = 1006;
constexpr UINT IDC_ATTACHMENTS = 1273;
constexpr UINT IDC_RICH_BODY = 1198;
constexpr UINT IDC_SUBJECT = 1041, IDC_FROM = 1012, IDC_TO = 1130, IDC_CC = 1131;
constexpr int kBodyLinesKept = 4; // the body lines a short pane keeps under its header
constexpr UINT IDC_LABEL_SUBJECT = 1268, IDC_LABEL_FROM = 1267, IDC_LABEL_TO = 1270, IDC_LABEL_CC = 1126,
               IDC_LABEL_ATTACHMENTS = 1269;

// The view's widget: white, and it lays the controls out when it changes size.
class FormWidget : public QWidget {
public:
    explicit FormWidget(CReadingPaneFormView* view) : m_view(view)
    {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, view->m_crBackground);
        palette.setColor(QPalette::Base, view->m_crBackground);
        setPalette(palette);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_view->m_wndBrowser.Widget())
            m_view->Layout();
    }

private:
    CReadingPaneFormView* m_view;
};

// Gives the pane the first look at the keys pressed in it.
class PaneKeys : public QObject {
public:
    explicit PaneKeys(CReadingPaneFormView* view) : m_view(view) { qApp->installEventFilter(this); }
    ~PaneKeys() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        auto* target = qobject_cast<QWidget*>(watched);
        QWidget* pane = m_view->Widget();
        if (!target || !pane || (target != pane && !pane->isAncestorOf(target)))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        MSG msg;
        msg.hwnd = m_view;
        msg.message = WM_KEYDOWN;
        msg.wParam = static_cast<WPARAM>(key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z ? key->key()
                                         : key->key() == Qt::Key_1 && (key->modifiers() & Qt::KeypadModifier) ? 0x61
                                         : key->key() == Qt::Key_3 && (key->modifiers() & Qt::KeypadModifier) ? 0x63
                                                                                                                : 0);
        msg.lParam = (key->modifiers() & Qt::ControlModifier) ? 1 : 0;
        if (!m_view->PreTranslateMessage(&msg))
            return false;
        event->accept();
        return true;
    }

private:
    CReadingPaneFormView* m_view;
};

QFont BoldFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

CReadingPaneFormView::~CReadingPaneFormView()
{
    m_pEvents.reset();
}

bool CReadingPaneFormView::Create(CWnd* parent, UINT id)
{
    auto* widget = new FormWidget(this);
    AttachWidget(widget, parent, id);
    const QFont font = widget->font();
    auto dlu = [&](int x, int y, int cx, int cy) { return DialogUnitsToPixels(QRect(x, y, cx, cy), font); };
    m_labelSubject.Create(CString(u"Subject:"), WS_VISIBLE, dlu(7, 7, 31, 10), this, IDC_LABEL_SUBJECT);
    m_editSubject.Create(WS_VISIBLE | ES_MULTILINE | ES_READONLY, dlu(41, 7, 435, 16), this, IDC_SUBJECT);
    m_labelFrom.Create(CString(u"From:"), WS_VISIBLE, dlu(7, 24, 23, 10), this, IDC_LABEL_FROM);
    m_editFrom.Create(WS_VISIBLE | ES_MULTILINE | ES_READONLY, dlu(41, 24, 435, 16), this, IDC_FROM);
    m_labelTo.Create(CString(u"To:"), WS_VISIBLE, dlu(7, 40, 15, 10), this, IDC_LABEL_TO);
    m_editTo.Create(WS_VISIBLE | ES_MULTILINE | ES_READONLY, dlu(41, 40, 435, 16), this, IDC_TO);
    m_labelCc.Create(CString(u"Cc:"), WS_VISIBLE, dlu(7, 58, 22, 8), this, IDC_LABEL_CC);
    m_editCc.Create(WS_VISIBLE | ES_MULTILINE | ES_READONLY, dlu(41, 58, 435, 16), this, IDC_CC);
    m_labelAttachments.Create(CString(u"Attachments:"), WS_VISIBLE, dlu(7, 79, 51, 10), this, IDC_LABEL_ATTACHMENTS);
    m_listAttachments.Create(WS_VISIBLE | LVS_SMALLICON, dlu(62, 77, 415, 21), this, IDC_ATTACHMENTS);
    m_wndBrowser.Create(dlu(7, 102, 544, 173), this, IDC_BROWSER);
    m_richBody.Create(0, dlu(7, 102, 547, 173), this, IDC_RICH_BODY);
    for (CStatic* label : {&m_labelSubject, &m_labelFrom, &m_labelTo, &m_labelCc, &m_labelAttachments})
        label->Widget()->setFont(BoldFont(widget));
    const std::pair<CStatic*, CWnd*> rows[] = {{&m_labelSubject, &m_editSubject}, {&m_labelFrom, &m_editFrom},
                                               {&m_labelTo, &m_editTo},           {&m_labelCc, &m_editCc},
                                               {&m_labelAttachments, &m_listAttachments}};
    for (const auto& [label, field] : rows)
        m_headerRows.push_back({label, field, label->Widget()->geometry(), GetWidget(field)->geometry()});
    for (CEdit* edit : {&m_editSubject, &m_editFrom, &m_editTo, &m_editCc}) {
        edit->Widget()->setContextMenuPolicy(Qt::NoContextMenu);
        if (auto* text = qobject_cast<QPlainTextEdit*>(edit->Widget()))
            text->document()->setDocumentMargin(1); // a line of any script fits without a scroll bar
        QPalette palette = edit->Widget()->palette();
        palette.setColor(QPalette::Base, m_crBackground);
        edit->Widget()->setPalette(palette);
    }
    if (auto* list = qobject_cast<QListWidget*>(m_listAttachments.Widget())) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QWidget::customContextMenuRequested, list,
                         [this](const QPoint& at) { OnAttachmentMenu(at); });
    }
    m_pEvents = std::make_unique<PaneKeys>(this);
    OnInitialUpdate();
    return true;
}

void CReadingPaneFormView::OnInitialUpdate()
{
    if (m_previews) {
        m_previews->views.m_hReadingPane = this;
        ClearReadingPane();
        m_listAttachments.SetImageList(m_icons.Icons(), QSize(16, 16));
    }
}

reading::BodyArea CReadingPaneFormView::Body()
{
    reading::BodyArea area;
    area.browser = &m_wndBrowser;
    area.rich = &m_richBody;
    if (m_previews) {
        area.folder = CString(m_previews->files.m_szTempFolder).ToUtf8();
        area.codePage = m_previews->jobs.LegacyCodePage();
    }
    return area;
}

LRESULT CReadingPaneFormView::ShowItemInReadingPane(WPARAM, LPARAM lParam)
{
    m_richBody.SetWindowText(CString());
    const auto* entry = reinterpret_cast<const MailListEntry*>(lParam);
    if (!entry)
        return 0;
    m_editSubject.SetWindowText(entry->strSubject);
    m_editFrom.SetWindowText(entry->strFrom);
    m_editTo.SetWindowText(entry->strTo);
    m_editCc.SetWindowText(entry->strCc);
    const bool cc = !entry->strCc.IsEmpty();
    m_labelCc.ShowWindow(cc ? SW_SHOW : SW_HIDE);
    m_editCc.ShowWindow(cc ? SW_SHOW : SW_HIDE);
    if (!m_previews)
        return 0;

    // The browser finds the attachments that an HTML body names among this entry's.
    m_wndBrowser.SetAttachments({entry->arrAttachmentNames, entry->arrAttachmentPaths, entry->arrAttachmentRefs});
    reading::BodyArea area = Body();
    if (!entry->strHtml.IsEmpty())
        reading::ShowHtmlBody(area, reading::kPaneHtmlFile, entry->htmlBytes);
    else if (!entry->strRtf.IsEmpty())
        reading::ShowRtfBody(area, std::string_view(entry->rtfBytes));
    else if (entry->strBody.q().contains(QStringLiteral("{\\rtf1\\")))
        reading::ShowRtfBody(area, entry->strBody);
    else if (!entry->strBody.IsEmpty())
        reading::ShowTextBody(area, entry->strBody);
    else
        reading::ShowHtmlBody(area, reading::kPaneHtmlFile, std::string_view());

    const bool attachments = !entry->arrAttachmentNames.empty();
    m_labelAttachments.ShowWindow(attachments ? SW_SHOW : SW_HIDE);
    m_listAttachments.ShowWindow(attachments ? SW_SHOW : SW_HIDE);
    if (attachments) {
        m_listAttachments.m_bHideScrollBars = 1;
        m_listAttachments.m_nHiddenBars = 0;
        m_listAttachments.ApplyHiddenBars();
        m_arrAttachmentPaths = entry->arrAttachmentPaths;
        m_arrAttachmentRefs = entry->arrAttachmentRefs;
        for (size_t i = 0; i < entry->arrAttachmentNames.size(); ++i) {
            reading::AddAttachmentRow(m_listAttachments, m_icons, static_cast<int>(i), entry->arrAttachmentNames[i]);
            m_arrAttachmentNames.push_back(entry->arrAttachmentNames[i]);
        }
    }
    Layout(); // a short pane's header leaves out the rows this mail does not show
    return 0;
}

LRESULT CReadingPaneFormView::ClearReadingPane(WPARAM, LPARAM)
{
    for (CEdit* edit : {&m_editSubject, &m_editFrom, &m_editTo, &m_editCc})
        edit->SetWindowText(CString());
    Layout();
    if (!m_previews)
        return 0;
    m_richBody.SetWindowText(CString());
    m_richBody.ShowWindow(SW_HIDE);
    reading::BodyArea area = Body();
    reading::WriteFolderFile(area.folder, reading::kPaneHtmlFile, std::string_view());
    m_wndBrowser.SetAttachments({});
    m_wndBrowser.Navigate(area.folder.empty() ? std::filesystem::path() : area.folder / reading::kPaneHtmlFile);
    m_listAttachments.DeleteAllItems();
    // Exactly the files this pane listed, and only those directly in the temporary folder.
    for (const CString& path : m_arrAttachmentPaths)
        reading::DeleteFolderEntry(area.folder, path.ToUtf8());
    m_arrAttachmentNames.clear();
    m_arrAttachmentPaths.clear();
    m_arrAttachmentRefs.clear();
    for (const char* name : {reading::kPaneHtmlFile, reading::kRtfFile})
        reading::DeleteFolderEntry(area.folder, area.folder / name);
    return 0;
}

void CReadingPaneFormView::OnAttachmentDblClk()
{
    if (!m_previews)
        return;
    reading::OpenAttachment(m_previews->box, CString(m_previews->files.m_szTempFolder).ToUtf8(), m_arrAttachmentPaths,
                            m_arrAttachmentNames, m_listAttachments.GetSelectionMark());
}

void CReadingPaneFormView::OnAttachmentMenu(const QPoint& at)
{
    auto* list = qobject_cast<QListWidget*>(m_listAttachments.Widget());
    const int row = m_listAttachments.GetSelectionMark();
    if (!m_previews || !list || row < 0 || static_cast<size_t>(row) >= m_arrAttachmentPaths.size())
        return;
    QMenu menu;
    QAction* save = menu.addAction(CString::Load(IDS_ATTACHMENT_SAVE_AS).q());
    if (menu.exec(list->viewport()->mapToGlobal(at)) == save)
        reading::SaveAttachmentAs(m_previews->box, this, m_arrAttachmentPaths[static_cast<size_t>(row)],
                                  m_listAttachments.GetItemText(row, 0));
}

bool CReadingPaneFormView::PairsWithNext(const std::vector<const HeaderRow*>& shown, size_t i, bool paired) const
{
    return paired && shown[i]->field != &m_listAttachments && i + 1 < shown.size() &&
           shown[i + 1]->field != &m_listAttachments;
}

void CReadingPaneFormView::PlaceHeaderRow(const HeaderRow& row, QRect labelRect, QRect fieldRect, int right)
{
    // The lines reach to the right edge of their room, their own right border inside it; the
    // attachment list keeps its width where the pane has room and narrows where it has not.
    if (row.field == &m_listAttachments)
        fieldRect.setWidth(std::max(0, std::min(row.fieldRect.width(), right - fieldRect.left())));
    else
        fieldRect.setRight(std::max(fieldRect.left(), right - 1));
    row.label->Widget()->setGeometry(labelRect);
    GetWidget(row.field)->setGeometry(fieldRect);
}

void CReadingPaneFormView::SetHeaderLinesCompact(bool compact)
{
    // A line of a compact header is one line high: its text on one line, no scroll bar in its room.
    for (CEdit* edit : {&m_editSubject, &m_editFrom, &m_editTo, &m_editCc})
        if (auto* box = qobject_cast<QPlainTextEdit*>(edit->Widget())) {
            const Qt::ScrollBarPolicy policy = compact ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
            box->setHorizontalScrollBarPolicy(policy);
            box->setVerticalScrollBarPolicy(policy);
            box->setLineWrapMode(compact ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        }
}

int CReadingPaneFormView::LayOutCompactHeader(const std::vector<const HeaderRow*>& shown, bool paired, int width,
                                              int margin, int rowHeight)
{
    int y = 2;
    const int half = width / 2;
    for (size_t i = 0; i < shown.size(); ++i) {
        const size_t count = PairsWithNext(shown, i, paired) ? 2 : 1;
        for (size_t k = 0; k < count; ++k) {
            const HeaderRow& row = *shown[i + k];
            const int left = k == 0 ? 0 : half;
            const int right = count == 2 && k == 0 ? half - margin : width - margin;
            QRect labelRect = row.labelRect;
            QRect fieldRect = row.fieldRect;
            if (k == 1) { // beside the first, the label and the line keep their distance
                labelRect.moveLeft(left + m_headerRows.front().labelRect.left());
                fieldRect.moveLeft(labelRect.right() + 1 + margin);
            }
            fieldRect.moveTop(y);
            fieldRect.setHeight(rowHeight);
            labelRect.moveTop(y + std::max(0, (rowHeight - labelRect.height()) / 2));
            PlaceHeaderRow(row, labelRect, fieldRect, right);
        }
        y += rowHeight + 1;
        i += count - 1;
    }
    return y;
}

void CReadingPaneFormView::Layout()
{
    QWidget* view = Widget();
    if (!view || m_headerRows.empty())
        return;
    const int margin = std::max(3, view->fontMetrics().averageCharWidth() / 2);
    const int line = view->fontMetrics().height();
    const int rowHeight = line + 6;
    const int templateBodyTop = m_headerRows.back().fieldRect.bottom() + 1 + 5;
    std::vector<const HeaderRow*> shown;
    for (const HeaderRow& row : m_headerRows)
        if (!GetWidget(row.field)->isHidden()) // an empty Cc line or no attachments take no room
            shown.push_back(&row);
    // How the header goes: as the template places it; on a short pane one shown row under the other
    // at a line's height; on a shorter one the lines two to a row (the attachments on a row of their own).
    const int bodyKept = kBodyLinesKept * line;
    const int oneUnderTheOther = static_cast<int>(shown.size()) * (rowHeight + 1) + 4;
    const bool compact = view->height() - templateBodyTop < bodyKept;
    const bool paired = compact && view->height() - oneUnderTheOther < bodyKept;

    SetHeaderLinesCompact(compact);
    int bodyTop = templateBodyTop;
    if (!compact) {
        for (const HeaderRow& row : m_headerRows)
            PlaceHeaderRow(row, row.labelRect, row.fieldRect, view->width() - margin);
    } else {
        bodyTop = LayOutCompactHeader(shown, paired, view->width(), margin, rowHeight) + 2;
    }
    QRect area(3, bodyTop, std::max(0, view->width() - 3), 0);
    area.setBottom(view->height() - 1);
    m_wndBrowser.MoveWindow(area);
    m_richBody.MoveWindow(area);
}

BOOL CReadingPaneFormView::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN && pMsg->lParam != 0) {
        switch (pMsg->wParam) {
        case 0x41:
        case 0x43:
        case 0x61:
        case 0x63:
            return TRUE;
        default:
            break;
        }
    }
    return FALSE;
}

LRESULT CReadingPaneFormView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SHOW_ITEM:
        return ShowItemInReadingPane(wParam, lParam);
    case WM_CLEAR_READING_PANE:
        return ClearReadingPane(wParam, lParam);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_ATTACHMENTS && HIWORD(wParam) == NM_DBLCLK)
            OnAttachmentDblClk();
        return 0;
    default:
        return CWidgetWnd::WindowProc(message, wParam, lParam);
    }
}
