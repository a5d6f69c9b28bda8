#include "NotesPreviewDlg.h"

#include <QDialog>
#include <QEvent>
#include <QTextBrowser>

#include "BodyFiles.h"
#include "NoteColors.h"
#include "ReadingBody.h"
#include "StringTable.h"

namespace {

// Places the body again each time the dialog's size changes.
class ResizeFilter : public QObject {
public:
    ResizeFilter(QWidget* dialog, QWidget* body)
        : m_body(body), m_margins(dialog->width() - body->geometry().right() - 1,
                                  dialog->height() - body->geometry().bottom() - 1)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const QSize size = static_cast<QWidget*>(watched)->size();
            const QPoint topLeft = m_body->geometry().topLeft();
            m_body->setGeometry(QRect(topLeft, QSize(size.width() - m_margins.width() - topLeft.x(),
                                                     size.height() - m_margins.height() - topLeft.y())));
        }
        return false;
    }

private:
    QWidget* m_body;
    QSize m_margins; // from the body's right and bottom edges to the dialog's
};

} // namespace

CNotesPreviewDlg::CNotesPreviewDlg(std::optional<PreviewRecords> previews, CWnd* parent)
    : CPreviewFilterDlg(IDD, parent), m_previews(previews)
{
    SetTemplateSize(316, 180);
}

CNotesPreviewDlg::~CNotesPreviewDlg() = default;

void CNotesPreviewDlg::CreateControls()
{
    SetWindowText(CString::Load(IDS_DISPLAY_NAME));
    m_richBody.Create(WS_VISIBLE, Dlu(0, 0, 313, 178), this, IDC_BODY);
    QTextBrowser* browser = m_richBody.Browser();
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    FilterRightClicks();
}

BOOL CNotesPreviewDlg::OnInitDialog()
{
    CPreviewFilterDlg::OnInitDialog();
    // The note's colour behind the text; a colour outside the table keeps the control's own.
    if (const notes::NoteColorLook* look = notes::LookOfNoteColor(m_nColor))
        m_richBody.Widget()->setStyleSheet(QStringLiteral("QTextBrowser { background: %1; }").arg(look->background.name()));

    // The body through the display steps: RTF when it holds an RTF document anywhere, else text;
    // both go into "temprtf.rtf" whole (no character is lost to a code page or a short buffer).
    m_richBody.ShowWindow(SW_SHOW);
    m_richBody.SetWindowText(CString());
    reading::BodyArea area;
    area.rich = &m_richBody;
    if (m_previews) {
        m_previews->jobs.CreateTempFolder();
        area.folder = CString(m_previews->files.m_szTempFolder).ToUtf8();
        area.codePage = m_previews->jobs.LegacyCodePage();
    }
    if (!area.folder.empty()) {
        if (m_strBody.q().contains(QStringLiteral("{\\rtf1\\")))
            reading::ShowRtfBody(area, m_strBody);
        else
            reading::ShowTextBody(area, m_strBody);
    }

    // The caret at the start; the text grows and shrinks with the dialog, which has a size grip.
    QTextBrowser* browser = m_richBody.Browser();
    QTextCursor cursor = browser->textCursor();
    cursor.movePosition(QTextCursor::Start);
    browser->setTextCursor(cursor);
    AnchorBody();
    return TRUE;
}

void CNotesPreviewDlg::AnchorBody()
{
    QDialog* dialog = GetDialogWidget();
    if (!dialog)
        return;
    const QSize size = dialog->size();
    dialog->setMinimumSize(size / 3);
    dialog->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    dialog->setSizeGripEnabled(true);
    m_pResize = std::make_unique<ResizeFilter>(dialog, m_richBody.Widget());
}
