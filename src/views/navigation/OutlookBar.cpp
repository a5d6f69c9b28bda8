/*
 * Builds the navigation bar as a stack of pages above a column of buttons, and keeps the two in
 * step. COutlookBar creates the tree, the calendar and four folder panes and adds them in a fixed
 * order, so one page index serves the caption table, the stack, the buttons and the counts. A
 * click passes through COutlookWnd, which asks the host before it switches and tells it
 * afterwards. Switching by code changes the page without consulting the host.
 */
#include "OutlookBar.h"

#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Artwork.h"

namespace {

// The pages: caption, caption with a count, and the page image.
struct PageRow {
    UINT captionId;
    // The text behind this id holds "%d" where the count goes.
    UINT countCaptionId;
    const char* art;
};
// The row number is the page index, so this order must match the AddPage calls in
// COutlookBar::Create, the values in UpdateCounts and the cases in GetFolderPane.
constexpr std::array<PageRow, COutlookWnd::kPageCount> kPages{{
    {155, 215, "folder-inbox"},
    {522, 219, "folder-calendar"},
    {523, 222, "folder-contacts"},
    {524, 226, "folder-tasks"},
    {525, 230, "folder-notes"},
    {526, 233, "folder-journal"},
}};

constexpr UINT kTreeId = 50001;
constexpr UINT kCalendarPageId = 290;
// Paired by position with the panes array in COutlookBar::Create.
constexpr std::array<UINT, 4> kPaneIds{50002, 50003, 50004, 50005};

CString FormatCount(UINT id, int32_t count)
{
    QString text = CString::Load(id).q();
    // A plain text replacement, not printf formatting: "x (%d)" with 12 becomes "x (12)", and a
    // text without "%d" comes back unchanged.
    text.replace(QStringLiteral("%d"), QString::number(count));
    return CString(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// COutlookWnd
// ---------------------------------------------------------------------------------------------

bool COutlookWnd::Create(CWnd* parent, UINT id, NavigationHost* host)
{
    m_pHost = host;
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("OutlookWnd"));
    window->setAttribute(Qt::WA_StyledBackground);
    window->setStyleSheet(QStringLiteral(
        "#OutlookWnd { background: white; }"
        "#OutlookPageButtons { background: #F3F6F9; border-top: 1px solid #D5D5D5; }"
        "QToolButton#OutlookPageButton { border: none; border-bottom: 1px solid #E1E6EB; padding: 4px 8px;"
        " text-align: left; font-weight: 600; color: #333; }"
        "QToolButton#OutlookPageButton:hover { background: #E5F1FB; }"
        "QToolButton#OutlookPageButton:checked { background: #CDE6F7; color: #0B4F8A; }"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pStack = new QStackedWidget;
    // The stretch of 1 gives the pages all spare height; the buttons below take only what they
    // need.
    layout->addWidget(m_pStack, 1);
    m_pButtons = new QWidget;
    m_pButtons->setObjectName(QStringLiteral("OutlookPageButtons"));
    m_pButtons->setAttribute(Qt::WA_StyledBackground);
    auto* buttons = new QVBoxLayout(m_pButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    layout->addWidget(m_pButtons);
    AttachWidget(window, parent, id);
    return true;
}

void COutlookWnd::AddPage(CWidgetWnd& page, const CString& caption, const QIcon& image)
{
    // The limit also guards m_buttons, which is indexed by page number. A page without a widget is
    // skipped and uses up no index.
    if (!m_pStack || m_nPages >= kPageCount || !page.Widget())
        return;
    const int index = m_nPages++;
    m_pStack->addWidget(page.Widget());
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("OutlookPageButton"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    // The stack makes its first widget current by itself, so the first button starts checked and
    // later ones do not.
    button->setChecked(index == m_pStack->currentIndex());
    button->setIcon(image);
    button->setIconSize(QSize(24, 22));
    button->setText(caption.q());
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // clicked comes from a click, not from setChecked, so SetActivePage can set the buttons
    // without coming back here.
    QObject::connect(button, &QToolButton::clicked, button, [this, index] { OnPageButton(index); });
    m_pButtons->layout()->addWidget(button);
    m_buttons[static_cast<size_t>(index)] = button;
}

bool COutlookWnd::OnPageButton(int index)
{
    if (index < 0 || index >= m_nPages)
        return false;
    // Any nonzero answer from the host refuses the change. The click has already toggled the
    // checkable button by now, so its state must be put back.
    if (m_pHost && m_pHost->OnChangingActiveTab(index, this) != 0) {
        SetActivePage(GetActivePage()); // the buttons show the page still shown
        return false;
    }
    // The page is switched before the host is told, so GetActivePage already gives the new index
    // during OnChangeActiveTab. Clicking the current page's button takes this path too, which
    // checks it again.
    SetActivePage(index);
    if (m_pHost)
        m_pHost->OnChangeActiveTab(index, this);
    return true;
}

void COutlookWnd::SetActivePage(int index)
{
    if (!m_pStack || index < 0 || index >= m_nPages)
        return;
    m_pStack->setCurrentIndex(index);
    for (int i = 0; i < m_nPages; ++i)
        m_buttons[static_cast<size_t>(i)]->setChecked(i == index);
}

// Gives -1 before Create and while the stack has no pages.
int COutlookWnd::GetActivePage() const
{
    return m_pStack ? m_pStack->currentIndex() : -1;
}

void COutlookWnd::SetPageCaption(int index, const CString& caption)
{
    QToolButton* button = PageButton(index);
    if (button && button->text() != caption.q())
        button->setText(caption.q());
}

CString COutlookWnd::GetPageCaption(int index) const
{
    const QToolButton* button = PageButton(index);
    return button ? CString(button->text()) : CString();
}

// Bounded by the pages added so far, not by the array size, so callers get null for a slot not yet
// filled.
QToolButton* COutlookWnd::PageButton(int index) const
{
    return index >= 0 && index < m_nPages ? m_buttons[static_cast<size_t>(index)] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// COutlookBar
// ---------------------------------------------------------------------------------------------

bool COutlookBar::Create(const CString& caption, CWnd* parent, UINT id, std::optional<NavigationRecords> records,
                         int dpiScale)
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("OutlookBar"));
    bar->setWindowTitle(caption.q());
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    AttachWidget(bar, parent, id);
    if (!m_wndPages.Create(this, 101, records ? &records->host : nullptr))
        return false;
    layout->addWidget(m_wndPages.Widget());

    const auto pageImage = [](size_t index) { return ArtworkIcon(QString::fromLatin1(kPages[index].art)); };
    if (!m_wndTree.Create(&m_wndPages, kTreeId))
        return false;
    // Must follow the tree's Create: without its widget and model, SetupImages could not hand them
    // the icons, icon size and indentation.
    m_wndTree.SetupImages(records, dpiScale);
    m_wndPages.AddPage(m_wndTree, CString::Load(kPages[0].captionId), pageImage(0));
    if (!m_wndCalendar.Create(&m_wndPages, kCalendarPageId, records))
        return false;
    m_wndPages.AddPage(m_wndCalendar, CString::Load(kPages[1].captionId), pageImage(1));

    const int taskImage = dpiScale >= 200 ? 32 : 16;
    m_wndCalendar.GetFolderPane().SetImageSize(taskImage);
    // In page order from page 2 on, hence the i + 2 below: i = 1 is the tasks pane, page 3,
    // caption 524.
    const std::array<CFolderTasksPane*, 4> panes{&m_wndContacts, &m_wndTasks, &m_wndNotes, &m_wndJournal};
    // All four panes are created before the first is added, so a failure here leaves only the mail
    // and calendar pages in the bar.
    for (size_t i = 0; i < panes.size(); ++i) {
        if (!panes[i]->Create(&m_wndPages, kPaneIds[i]))
            return false;
        panes[i]->SetRecords(records);
        panes[i]->SetImageSize(taskImage);
    }
    for (size_t i = 0; i < panes.size(); ++i)
        m_wndPages.AddPage(*panes[i], CString::Load(kPages[i + 2].captionId), pageImage(i + 2));
    m_wndPages.SetActivePage(0);
    return true;
}

void COutlookBar::UpdateCounts(const ModuleCounts& counts)
{
    // Only the buttons whose caption changes draw themselves again; the rest of the bar stays as it is.
    const std::array<int32_t, COutlookWnd::kPageCount> values{counts.mails, counts.appointments, counts.contacts,
                                                               counts.tasks, counts.notes, counts.journal};
    // A count of zero or less leaves the caption as it is; the plain caption returns through
    // Reset.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] > 0)
            m_wndPages.SetPageCaption(static_cast<int>(i), FormatCount(kPages[i].countCaptionId, values[i]));
}

void COutlookBar::Reset()
{
    for (size_t i = 0; i < kPages.size(); ++i)
        m_wndPages.SetPageCaption(static_cast<int>(i), CString::Load(kPages[i].captionId));
    m_wndCalendar.Clear();
    for (CFolderTasksPane* pane : std::initializer_list<CFolderTasksPane*>{&m_wndContacts, &m_wndTasks, &m_wndNotes, &m_wndJournal})
        if (pane->HasGroup())
            pane->RemoveAllTasks();
}

// An index outside the added pages changes nothing, as SetActivePage ignores it.
void COutlookBar::ActivatePage(int32_t index)
{
    if (index != m_wndPages.GetActivePage())
        m_wndPages.SetActivePage(index);
}

void COutlookBar::ClearCalendar()
{
    m_wndCalendar.Clear();
}

void COutlookBar::MarkCalendarDates(const std::vector<double>& dates)
{
    m_wndCalendar.MarkDates(dates);
}

// Null for the mail page (0), which shows the tree instead, and for any unknown index. The
// calendar's pane is part of the calendar page.
CFolderTasksPane* COutlookBar::GetFolderPane(int page)
{
    switch (page) {
    case 1: return &m_wndCalendar.GetFolderPane();
    case 2: return &m_wndContacts;
    case 3: return &m_wndTasks;
    case 4: return &m_wndNotes;
    case 5: return &m_wndJournal;
    default: return nullptr;
    }
}

void COutlookBar::FillModuleFolders(int modulePage)
{
    // modulePage counts from 1: 2 fills the calendar's pane (page 1), while 1 is the mail page and
    // does nothing.
    if (CFolderTasksPane* pane = GetFolderPane(modulePage - 1))
        pane->FillFolders();
}
