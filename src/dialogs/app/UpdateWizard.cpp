/*
 * Runs the product update as a modal wizard of three pages: a welcome, an online check for a newer
 * version, and a download on a worker thread. RunUpdateWizard builds the sheet and blocks in
 * DoModal, and each page starts its work from a single-shot timer set going in initializePage. The
 * check page lets the user go on only when the updater reports a new release. The download page
 * creates a CUpdateThread, whose display calls are queued to the window's thread. The sheet and
 * the worker share the app's update flags and an end flag, and the sheet closes only after the
 * worker has ended.
 */
#include "StringTable.h"
#include "UpdateWizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "AppTexts.h"
#include "Artwork.h"
#include "Dialog.h"
#include "KitDpi.h"
#include "AutoUpdater.h"
#include "MessageBoxHost.h"
#include "QuorvanApp.h"

namespace {
// Where the offered version goes into string 168: between the two blanks after "update".
constexpr qsizetype kVersionInsertAt = 13;

constexpr const char16_t* kWizardCaption = u"Update Wizard";
constexpr const char16_t* kPageCaption = u"Quorvan Taldrin Update Wizard";
constexpr const char16_t* kBanner = u"Update Wizard";

// Page size in dialog units, and the column right of the side picture.
constexpr int kPageWidth = 317, kPageHeight = 193;
constexpr int kPictureWidth = 100;
// The text column starts at 100 + 12 = 112 units and is 317 - 112 - 8 = 197 wide, so it ends at
// 309 and leaves a margin of 8 on the right.
constexpr int kTextLeft = kPictureWidth + 12, kTextWidth = kPageWidth - kTextLeft - 8;

// Holds the hook that SetShowHook stores and DoModal takes out. The function-local static is built
// at its first use, so it does not depend on the order in which globals are initialised.
std::function<void(CUpdatePropertySheet&)>& ShowHook()
{
    static std::function<void(CUpdatePropertySheet&)> hook;
    return hook;
}

// Arial, bold, italic and underlined, 30 by 10 units at 96 dots per inch.
QFont TitleFont(const QWidget* widget)
{
    const double factor = GetLogicalDpi(widget) / 96.0;
    QFont font(QStringLiteral("Arial"));
    // 22.5 pixels at 96 dots per inch round to 23; at 144 the factor 1.5 gives 33.75, which rounds
    // to 34.
    font.setPixelSize(qRound(30 * 0.75 * factor));
    font.setBold(true);
    font.setItalic(true);
    font.setUnderline(true);
    return font;
}

void MakeWhite(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    widget->setPalette(palette);
    // A child widget does not paint its palette's Window colour by itself; without this flag the
    // white would not be drawn.
    widget->setAutoFillBackground(true);
}

// "A new update 8.0.0.1 is available. ...": the offered version at its place in string 168.
QString InsertVersionText(const CString& version)
{
    QString text = LoadAppText(IDS_NEW_UPDATE).q();
    // "A new update " is 13 characters long, so index 13 lies right after its blank and the second
    // blank then follows the version. A text shorter than that gets the version at its end:
    // QString::insert past the end would pad with blanks.
    text.insert(std::min(kVersionInsertAt, text.size()), version.q());
    return text;
}

// The area of a page in a scroll area that asks for the page's whole size and can be made smaller.
class PageScrollArea : public QScrollArea {
public:
    explicit PageScrollArea(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // The page area grows with the viewport but never below its own minimum size; when the
        // viewport is smaller than that, scroll bars appear.
        setWidgetResizable(true);
    }
    // Asks for the full page size that CUpdatePage sets as the area's minimum, so that adjustSize
    // in DoModal opens the wizard without scroll bars where the screen allows it.
    QSize sizeHint() const override { return widget() ? widget()->minimumSize() : QScrollArea::sizeHint(); }
    // An invalid size means no minimum for the layout, so the wizard can shrink below the page's
    // size.
    QSize minimumSizeHint() const override { return QSize(); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Pages

CUpdatePage::CUpdatePage(CUpdatePropertySheet& sheet, UINT pictureId, UINT bannerId, UINT headingId,
                         const QString& heading)
    : m_sheet(sheet)
{
    setTitle(QString());
    MakeWhite(this);
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("page-area"));
    area->setMinimumSize(Dlu(0, 0, kPageWidth, kPageHeight).size());
    // The page keeps its size, and scrolls where the screen is smaller (a large scale on a small one).
    auto* scroll = new PageScrollArea(this);
    scroll->setWidget(area);
    MakeWhite(scroll->viewport());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // The controls below are created on m_wnd and so land inside the scrolled area, not on the
    // wizard page itself. Attach has to come before the first Create.
    m_wnd.Attach(area);
    const QRect picture = Dlu(0, 0, kPictureWidth, kPageHeight);
    m_picture.Create(CString(), WS_VISIBLE, picture, &m_wnd, pictureId);
    // The picture is drawn for the DPI bucket of the screen: the small set at 100 and 125 percent,
    // the large one at 150 and 200.
    const qreal ratio = GetDpiScale(this) >= 150 ? 2.0 : 1.0;
    m_picture.SetBitmap(ArtworkPixmap(QStringLiteral("update-side"), picture.size(), ratio));
    m_stBanner.Create(CString(kBanner), WS_VISIBLE, Dlu(kTextLeft, 6, kTextWidth, 16), &m_wnd, bannerId);
    m_stHeading.Create(CString(heading), WS_VISIBLE, Dlu(kTextLeft, 25, kTextWidth, 32), &m_wnd, headingId);
    GetWidget(&m_stHeading)->setProperty("wordWrap", true);
    m_stBanner.SetFont(TitleFont(this));
    m_stHeading.SetFont(TitleFont(this));
}

QRect CUpdatePage::Dlu(int x, int y, int cx, int cy) const
{
    // Measures with the application's font for this widget, not with a control's own font, so the
    // large title font set on the headings does not shift the layout.
    return DialogUnitsToPixels(QRect(x, y, cx, cy), QApplication::font(this));
}

CUpdateStartPage::CUpdateStartPage(CUpdatePropertySheet& sheet)
    : CUpdatePage(sheet, 1172, 1062, 1064, QStringLiteral("Welcome to the Quorvan Taldrin update wizard"))
{
    setObjectName(QStringLiteral("start-page"));
    // Adds one wrapped paragraph to the text column. The caller keeps the rows apart: 64 + 28 ends
    // at 92 before the next starts at 96, and 96 + 36 ends at 132 before 138. A longer text needs
    // more height and later rows moved down.
    auto text = [this](const char16_t* words, int y, int height) {
        auto* label = new CStatic;
        label->Create(CString(words), WS_VISIBLE, Dlu(kTextLeft, y, kTextWidth, height), &m_wnd, 0);
        GetWidget(label)->setProperty("wordWrap", true);
        m_texts.emplace_back(label);
    };
    text(u"Update wizard checks for the latest updates available and updates product if a newer version is "
         u"available online.",
         64, 28);
    text(u"It is strongly recommended that you close all other running applications before clicking 'Next'. "
         u"This will help prevent any conflict during the update process.",
         96, 36);
    text(u"Click Next to continue...", 138, 12);
}

CUpdateProcessPage::CUpdateProcessPage(CUpdatePropertySheet& sheet)
    : CUpdatePage(sheet, 1173, 1077, 1072, QStringLiteral("Checking for updates...")),
      m_pUpdater(sheet.m_app.m_pAutoUpdater.get()), m_timer(std::make_unique<QTimer>())
{
    setObjectName(QStringLiteral("process-page"));
    m_stStatus.Create(CString(), WS_VISIBLE, Dlu(kTextLeft, 64, kTextWidth, 36), &m_wnd, IDC_STATUS);
    GetWidget(&m_stStatus)->setProperty("wordWrap", true);
    const QRect wheel = Dlu(kTextLeft + kTextWidth / 2 - 16, 108, 32, 32);
    // Horizontal and vertical dialog units scale differently, so 32 by 32 units need not be square
    // in pixels; the height serves for both sides. The left edge is 112 + 98 - 16 = 194 units,
    // which centres the wheel in the column.
    m_animate.Create(WS_VISIBLE, QRect(wheel.topLeft(), QSize(wheel.height(), wheel.height())), &m_wnd, IDC_ANIMATION);
    m_animate.Open(ChooseByDpiScale(GetDpiScale(this), 408, 394, 417, 366));
    m_animate.ShowWindow(SW_HIDE); // shown while it turns
    m_timer->setSingleShot(true);
    m_timer->setInterval(kCheckDelayMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] { StartCheck(); });
}

CUpdateProcessPage::~CUpdateProcessPage()
{
    // Ends a check still under way, since its callback refers to this page.
    if (m_pUpdater)
        m_pUpdater->CancelCheck();
}

// QWizard calls this each time the page is reached with Next, so the status and m_bCanGoOn left by
// an earlier check are reset. The signal makes the wizard ask the page again whether it is
// complete.
void CUpdateProcessPage::initializePage()
{
    m_stStatus.SetWindowText(LoadAppText(IDS_SEARCHING));
    m_bCanGoOn = false;
    emit completeChanged();
    m_timer->start();
}

void CUpdateProcessPage::cleanupPage()
{
    // Back: the check stops; it runs again when the page is shown again.
    m_timer->stop();
    // Stopping the timer covers a check that has not begun; this covers one already started.
    if (m_pUpdater)
        m_pUpdater->CancelCheck();
    m_animate.Stop();
    m_animate.ShowWindow(SW_HIDE);
}

void CUpdateProcessPage::StartCheck()
{
    CAutoUpdater* updater = m_pUpdater;
    if (!updater)
        return;
    // The wheel turns until the host answers or the request times out; the window stays live.
    m_animate.ShowWindow(SW_SHOW);
    m_animate.Play(0, UINT(-1), UINT(-1));
    // The answer may come after the page is destroyed. The guard is then null and the captured
    // this is not touched.
    QPointer<QWizardPage> page(this);
    updater->StartCheck([this, page](int result) {
        if (page)
            OnCheckResult(result);
    });
}

// Turns the check's result into the status text and decides whether Next is open. Only the two
// new-release results allow the download; a new major version, a current product and a failed
// check each show their text and leave the user to close the wizard or go back.
void CUpdateProcessPage::OnCheckResult(int result)
{
    QString status;
    switch (result) {
    case kCheckNewRelease:
    case kCheckTwoReleases:
        // m_pUpdater is not null here, as StartCheck returns before registering the callback when
        // there is no updater.
        status = InsertVersionText(m_pUpdater->m_szOfferedVersion);
        break;
    case kCheckNewMajor:
        status = LoadAppText(IDS_ALL_UPDATES_CLOSE).q();
        break;
    case kCheckCurrent:
        status = LoadAppText(IDS_UPDATED).q();
        break;
    default: // no connection, no version file, no readable version: nothing more to wait for
        status = LoadAppText(IDS_NO_CONNECTION).q();
        break;
    }
    m_animate.Stop();
    m_animate.ShowWindow(SW_HIDE);
    m_stStatus.SetWindowText(CString(status));
    m_bCanGoOn = result == kCheckNewRelease || result == kCheckTwoReleases;
    emit completeChanged();
    // OnPageChanged disables Back whenever a page is entered, so it is given back here once the
    // result is in.
    if (QAbstractButton* back = m_sheet.button(QWizard::BackButton))
        back->setEnabled(true);
}

CUpdateFinalPage::CUpdateFinalPage(CUpdatePropertySheet& sheet)
    : CUpdatePage(sheet, 1174, 1130, 1103, QStringLiteral("Downloading files...")),
      m_timer(std::make_unique<QTimer>())
{
    setObjectName(QStringLiteral("final-page"));
    // Makes QWizard treat this as a page that can end the wizard with Finish.
    setFinalPage(true);
    m_stStatus.Create(u"Saving file:", WS_VISIBLE, Dlu(kTextLeft, 64, kTextWidth, 12), &m_wnd, IDC_STATUS);
    m_stFile.Create(CString(), WS_VISIBLE, Dlu(kTextLeft, 78, kTextWidth, 12), &m_wnd, IDC_FILE);
    m_progress.Create(WS_VISIBLE, Dlu(kTextLeft, 96, kTextWidth, 12), &m_wnd, IDC_PROGRESS);
    m_stElapsedLabel.Create(u"Time elapsed:", WS_VISIBLE, Dlu(kTextLeft, 118, 60, 12), &m_wnd, 0);
    m_stElapsed.Create(CString(), WS_VISIBLE, Dlu(kTextLeft + 62, 118, kTextWidth - 62, 12), &m_wnd, IDC_ELAPSED);
    m_stRateLabel.Create(u"Transfer rate:", WS_VISIBLE, Dlu(kTextLeft, 134, 60, 12), &m_wnd, 0);
    m_stRate.Create(CString(), WS_VISIBLE, Dlu(kTextLeft + 62, 134, kTextWidth - 62, 12), &m_wnd, IDC_RATE);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kDownloadDelayMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] { StartDownload(); });
}

CUpdateFinalPage::~CUpdateFinalPage() = default;

// Clears m_bFinishShown before the download starts; ShowFinish sets it when the worker calls
// m_pfnShowFinish. Both emit completeChanged, since QWizard updates its buttons only when told.
void CUpdateFinalPage::initializePage()
{
    m_bFinishShown = false;
    emit completeChanged();
    m_progress.SetPos(0);
    m_timer->start();
}

void CUpdateFinalPage::StartDownload()
{
    // The timer can fire after the sheet has been closed during the delay; no worker is started
    // then.
    if (!m_sheet.isVisible())
        return;
    // The flag is shared by the sheet and the thread, so it stays valid whichever of them goes
    // first. A new one is made for each download.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_sheet.m_workerEnded = ended;
    // Created suspended so that every field is filled in before Run can read it; ResumeThread must
    // stay the last step.
    auto* thread = AfxBeginThread<CUpdateThread>(THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    thread->m_pApp = &m_sheet.m_app;
    thread->m_pHost = &m_sheet.m_host;
    thread->m_pPage = this;
    thread->m_ended = ended;
    QPointer<QWizardPage> page(this);
    // Called from the worker. The call is queued to the application object, and the page guard is
    // tested only when it runs on that object's thread, so ShowFinish is skipped for a page that
    // is gone.
    thread->m_pfnShowFinish = [this, page] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, page] { if (page) ShowFinish(); }, Qt::QueuedConnection);
    };
    thread->ResumeThread();
}

void CUpdateFinalPage::ShowFinish()
{
    m_bFinishShown = true;
    emit completeChanged();
}

// Calls posted from one thread run in the order they were posted, so a range set before the steps
// also takes effect before them.
void CUpdateFinalPage::Post(std::function<void()> call)
{
    // The worker never touches a widget: the call runs on the window's thread, and not at all once
    // the page is gone.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void CUpdateFinalPage::SetStatusText(const CString& text)
{
    // The text is captured by value, because the call runs later, when the caller's string may
    // have changed or gone. The setters below do the same.
    Post([this, text] { m_stStatus.SetWindowText(text); });
}

void CUpdateFinalPage::SetFileText(const CString& text)
{
    Post([this, text] { m_stFile.SetWindowText(text); });
}

void CUpdateFinalPage::SetElapsedText(const CString& text)
{
    Post([this, text] { m_stElapsed.SetWindowText(text); });
}

void CUpdateFinalPage::SetRateText(const CString& text)
{
    Post([this, text] { m_stRate.SetWindowText(text); });
}

void CUpdateFinalPage::SetProgressRange(int lower, int upper)
{
    Post([this, lower, upper] { m_progress.SetRange32(lower, upper); });
}

void CUpdateFinalPage::SetProgressStep(int step)
{
    Post([this, step] { m_progress.SetStep(step); });
}

void CUpdateFinalPage::StepProgress()
{
    Post([this] { m_progress.StepIt(); });
}

void CUpdateFinalPage::SetProgressPos(int pos)
{
    Post([this, pos] { m_progress.SetPos(pos); });
}

// ---------------------------------------------------------------------------------------------
// The sheet

CUpdatePropertySheet::CUpdatePropertySheet(MessageBoxHost& host, CQuorvanTaldrinFennrawApp& app, QWidget* parent)
    : QWizard(parent), m_host(host), m_app(app)
{
    setWindowTitle(QString::fromUtf16(kWizardCaption));
    setWizardStyle(QWizard::ClassicStyle);
    // Back stays visible on the start page, where OnPageChanged disables it, so the button row
    // looks the same on the first two pages.
    setOption(QWizard::NoBackButtonOnStartPage, false);
    setOption(QWizard::HaveHelpButton, false);
    MakeWhite(this);
    // The pages keep a reference to this sheet, and the process page reads m_app while it is
    // built, so m_app must be initialised first. setPage hands the pages to the wizard, which
    // deletes them.
    m_pStartPage = new CUpdateStartPage(*this);
    m_pProcessPage = new CUpdateProcessPage(*this);
    m_pFinalPage = new CUpdateFinalPage(*this);
    setPage(kStartPage, m_pStartPage);
    setPage(kProcessPage, m_pProcessPage);
    setPage(kFinalPage, m_pFinalPage);
    for (QWizardPage* page : {static_cast<QWizardPage*>(m_pStartPage), static_cast<QWizardPage*>(m_pProcessPage),
                              static_cast<QWizardPage*>(m_pFinalPage)})
        page->setWindowTitle(QString::fromUtf16(kPageCaption));
    setStartId(kStartPage);
    connect(this, &QWizard::currentIdChanged, this, [this](int id) { OnPageChanged(id); });
}

CUpdatePropertySheet::~CUpdatePropertySheet()
{
    // The worker holds plain pointers to the final page, the host and the app. The pages are
    // deleted by the base class after this body, so the wait must come here.
    WaitForWorker();
}

void CUpdatePropertySheet::SetShowHook(std::function<void(CUpdatePropertySheet&)> hook)
{
    ShowHook() = std::move(hook);
}

int CUpdatePropertySheet::DoModal()
{
    // The exchange empties the stored hook, so it serves a single DoModal. The zero timer fires
    // once exec has its event loop running, when the wizard can be driven.
    if (auto hook = std::exchange(ShowHook(), nullptr)) {
        QPointer<CUpdatePropertySheet> self(this);
        QTimer::singleShot(0, this, [self, hook] {
            if (self)
                hook(*self);
        });
    }
    // Made to its size now, so that it fits the screen before it shows.
    adjustSize();
    FitDialogToScreen(*this);
    return exec();
}

void CUpdatePropertySheet::OnPageChanged(int id)
{
    // The start page has no way back; the download page's Back is hidden.
    if (id == kFinalPage)
        setButtonLayout({QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton});
    else
        setButtonLayout({QWizard::Stretch, QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton});
    if (QAbstractButton* back = button(QWizard::BackButton))
        back->setEnabled(false);
}

// Returns at once when no worker runs. Otherwise events are handled while waiting, so the window
// keeps painting and the worker's queued calls still run; code after a call must expect that other
// handlers ran meanwhile.
void CUpdatePropertySheet::WaitForWorker()
{
    if (WorkerRunning())
        AfxPumpUntil([this] { return !WorkerRunning(); });
}

// Returns whether the wizard may close. Without a running update it agrees without asking;
// otherwise only the answer 1 agrees, which marks the update as cancelled for the worker. Another
// answer leaves both flags as they were and the download goes on.
bool CUpdatePropertySheet::OnQueryCancel()
{
    if (m_app.m_bUpdateRunning) {
        m_host.ShowMessage(LoadAppText(IDS_ABORT_QUESTION), MB_KIND_QUESTION, 0, 0, 0);
        if (m_host.DialogResult() != 1)
            return false;
        m_app.m_bUpdateCancelled = 1;
        m_app.m_bUpdateRunning = 0;
    }
    return true;
}

void CUpdatePropertySheet::reject()
{
    // Cancel, Escape and the window's close box all arrive here. Only the download page asks; the
    // other pages close directly, and a check in progress is cancelled by the process page's
    // destructor.
    if (currentId() == kFinalPage && !OnQueryCancel())
        return;
    // The worker stops at its next look at the flag (within a fraction of a second); the sheet
    // ends only after it has.
    WaitForWorker();
    QWizard::reject();
}

void CUpdatePropertySheet::accept()
{
    // Covers a worker that is still on its way out when Finish is pressed.
    WaitForWorker();
    QWizard::accept();
}

// Returns 1 when the wizard ends with Finish, and 0 when it is cancelled or there is no app
// object.
intptr_t RunUpdateWizard(MessageBoxHost& host, void*& openSheet)
{
    CQuorvanTaldrinFennrawApp* app = AfxGetQuorvanApp();
    if (!app)
        return 0;
    CUpdatePropertySheet sheet(host, *app, nullptr);
    // Points to a local object, so it is valid only while DoModal runs and is reset right after.
    // As a void pointer it must be cast back to CUpdatePropertySheet, not to one of its base
    // classes.
    openSheet = &sheet;
    const int result = sheet.DoModal();
    openSheet = nullptr;
    return result == QDialog::Accepted ? 1 : 0;
}
