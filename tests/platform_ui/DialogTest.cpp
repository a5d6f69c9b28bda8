// Modal dialogs: what ends the modal loop and with which code, the loop serving workers' sends,
// the key filter, controls by id, timers, and a dialog opened from a running one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <thread>

#include "Controls.h"
#include "Dialog.h"
#include "PumpUntil.h"

namespace {

constexpr UINT WM_TEST_PING = WM_USER + 200;
constexpr UINT IDC_NAME = 1001;

// A window on the user-interface thread that workers send to.
class PingWnd : public CWnd {
public:
    std::atomic<int> pings{0};

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // The answer is the count after this ping plus wParam, so a first ping with 10 answers 11;
        // a lost or repeated ping would change the number.
        if (message == WM_TEST_PING)
            return ++pings + static_cast<LRESULT>(wParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class TestDialog : public CDialog {
public:
    // Both functions are optional: without a filter no key is held back, and without `onInit` only
    // the base class's initialisation runs.
    std::function<BOOL(MSG*)> keyFilter;
    std::function<void(TestDialog&)> onInit;
    int timerTicks = 0;
    CEdit m_edName;
    CButton m_btnOk;

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        if (onInit)
            onInit(*this);
        return TRUE;
    }
    BOOL PreTranslateMessage(MSG* pMsg) override { return keyFilter ? keyFilter(pMsg) : FALSE; }
    using CDialog::KillTimer;
    using CDialog::SetTimer;

protected:
    void CreateControls() override
    {
        SetTemplateSize(200, 80);
        // Placed in the units of the 200 by 80 template set above; the OK button ends at 190 by 74
        // and so stays inside it.
        m_edName.Create(WS_VISIBLE, Dlu(10, 10, 120, 12), this, IDC_NAME);
        m_btnOk.Create(u"OK", BS_DEFPUSHBUTTON | WS_VISIBLE, Dlu(140, 60, 50, 14), this, IDOK);
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id == 7)
            ++timerTicks;
    }
};

// Runs the dialog modally and hands it to `action` once it is shown. The hook belongs to the
// class, not to one dialog, so a nested call replaces it, and the cast holds only while the dialog
// being shown is a TestDialog. DoModal blocks, so the action, or something it starts, has to end
// the dialog.
INT_PTR RunWith(TestDialog& dialog, std::function<void(TestDialog&)> action)
{
    CDialog::SetModalHook([action](CDialog& shown) { action(static_cast<TestDialog&>(shown)); });
    return dialog.DoModal();
}

TEST(Dialog, EndsWithTheCodeOfWhatClosedIt)
{
    struct Case {
        const char* name;
        std::function<void(TestDialog&)> action;
        INT_PTR expected;
    };
    const Case cases[] = {
        {"OK button", [](TestDialog& d) { QTest::mouseClick(d.m_btnOk.Widget(), Qt::LeftButton); }, IDOK},
        {"Enter on the default button", [](TestDialog& d) { QTest::keyClick(d.Widget(), Qt::Key_Return); }, IDOK},
        {"Esc", [](TestDialog& d) { QTest::keyClick(d.Widget(), Qt::Key_Escape); }, IDCANCEL},
        {"WM_CLOSE", [](TestDialog& d) { d.SendMessage(WM_CLOSE); }, IDCANCEL},
        {"close box", [](TestDialog& d) { d.Widget()->close(); }, IDCANCEL},
        {"EndDialog(42)", [](TestDialog& d) { d.EndDialog(42); }, 42},
    };
    // Each case gets a dialog of its own, so no result code or closing state carries over from the
    // one before.
    for (const Case& c : cases) {
        TestDialog dialog;
        EXPECT_EQ(RunWith(dialog, c.action), c.expected) << c.name;
        EXPECT_FALSE(dialog.IsModalRunning()) << c.name;
    }
}

TEST(Dialog, EndDialogDuringInitialisationReturnsAtOnce)
{
    TestDialog dialog;
    // The end is asked for from within OnInitDialog, so DoModal has to remember the code given
    // there and return it.
    dialog.onInit = [](TestDialog& d) { d.EndDialog(IDCANCEL); };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST(Dialog, ModalLoopServesSendsFromAWorker)
{
    PingWnd target;
    TestDialog dialog;
    std::atomic<LRESULT> answer{0};
    // Declared outside the action so that it can be joined after DoModal returns. A join inside
    // the action would block the thread that has to answer the worker's two sends.
    std::thread worker;
    const INT_PTR result = RunWith(dialog, [&](TestDialog& d) {
        worker = std::thread([&] {
            answer = target.SendMessage(WM_TEST_PING, 10);
            // The worker ends the box the way a finishing job does.
            ::SendMessage(&d, WM_CLOSE);
        });
    });
    worker.join();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(answer.load(), 11);
}

TEST(Dialog, PreTranslateMessageSeesKeysFirstAndCanKeepThem)
{
    TestDialog dialog;
    std::vector<WPARAM> keys;
    dialog.keyFilter = [&](MSG* msg) {
        // A key click also produces a release, so only the presses are noted.
        if (msg->message == WM_KEYDOWN)
            keys.push_back(msg->wParam);
        return msg->wParam == VK_ESCAPE ? TRUE : FALSE; // Esc does not cancel this dialog
    };
    const INT_PTR result = RunWith(dialog, [](TestDialog& d) {
        // The keys go to the edit, not to the dialog, which shows that the dialog's filter also
        // sees what is meant for its children.
        QTest::keyClick(d.m_edName.Widget(), Qt::Key_Escape);
        QTest::keyClick(d.m_edName.Widget(), Qt::Key_A);
        EXPECT_TRUE(d.IsModalRunning());
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // wParam holds the key code, not the typed character, so the unshifted A key arrives as 'A'.
    EXPECT_EQ(keys, (std::vector<WPARAM>{VK_ESCAPE, 'A'}));
}

TEST(Dialog, ControlsAreFoundByIdAndKeepTheirText)
{
    TestDialog dialog;
    CString typed;
    RunWith(dialog, [&](TestDialog& d) {
        EXPECT_EQ(d.GetDlgItem(IDC_NAME), &d.m_edName);
        EXPECT_EQ(d.GetDlgItem(IDOK), &d.m_btnOk);
        EXPECT_EQ(d.GetDlgItem(4711), nullptr);
        QTest::keyClicks(d.m_edName.Widget(), QStringLiteral("Inbox"));
        typed = d.GetDlgItem(IDC_NAME)->GetWindowText();
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(typed, CString(u"Inbox"));
}

TEST(Dialog, TimerTicksUntilKilled)
{
    TestDialog dialog;
    int ticksAtKill = -1;
    dialog.onInit = [](TestDialog& d) { d.SetTimer(7, 1); };
    RunWith(dialog, [&](TestDialog& d) {
        EXPECT_TRUE(WaitFor([&] { return d.timerTicks >= 3; }));
        d.KillTimer(7);
        ticksAtKill = d.timerTicks;
        // Twenty milliseconds of event handling is many times the 1 ms interval, so a timer still
        // alive would raise the count above the one taken after the kill.
        QTest::qWait(20);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.timerTicks, ticksAtKill);
}

// Qt makes a new native window for a shown dialog when a child that draws with OpenGL arrives (the
// web view's first page, on a real display); QWidget's own destroy and create do the same here.
struct NativeWindow : QWidget {
    // `destroy` and `create` are protected in QWidget. Named through this derived class, they give
    // pointers to QWidget members, which can then be called on a widget that is no NativeWindow;
    // no object of this type is needed.
    static void Remake(QWidget* widget)
    {
        (widget->*&NativeWindow::destroy)(true, true);
        (widget->*&NativeWindow::create)(0, true, true);
    }
};

TEST(Dialog, OneOpenedFromARunningDialogBelongsToItAndStaysTheModalOne)
{
    TestDialog outer, inner;
    QWidget* outerWidget = nullptr;
    QWidget* owner = nullptr;
    QWidget* modalWhileInner = nullptr;
    QWidget* modalAfterInner = nullptr;
    RunWith(outer, [&](TestDialog& o) {
        outerWidget = o.Widget();
        const INT_PTR innerResult = RunWith(inner, [&](TestDialog& i) {
            owner = i.Widget()->parentWidget();
            // The native window is replaced before the modal widget is asked for, because losing
            // modality in that exchange is what this test looks for.
            NativeWindow::Remake(i.Widget());
            modalWhileInner = QApplication::activeModalWidget() == i.Widget() ? i.Widget() : nullptr;
            i.Widget()->close();
        });
        EXPECT_EQ(innerResult, IDCANCEL);
        // The inner DoModal has returned by now, so the outer dialog must be the modal one again.
        modalAfterInner = QApplication::activeModalWidget();
        o.EndDialog(IDOK);
    });
    // Checked first because two null pointers would make the owner comparison below succeed
    // without proving anything.
    ASSERT_NE(outerWidget, nullptr);
    EXPECT_EQ(owner, outerWidget);
    EXPECT_NE(modalWhileInner, nullptr) << "the inner dialog lost its modality with its new window";
    EXPECT_EQ(modalAfterInner, outerWidget);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(Dialog, RefusesToRunAwayFromTheUserInterfaceThread)
{
    TestDialog dialog;
    std::atomic<INT_PTR> result{0};
    // The join handles no events here, so the refusal must come without waiting for this thread.
    // The result starts at 0, so -1 can only come from DoModal.
    std::thread([&] { result = dialog.DoModal(); }).join();
    EXPECT_EQ(result.load(), -1);
}

} // namespace
