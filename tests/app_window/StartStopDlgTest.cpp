// The program's message box: the answer for every way of closing each kind of box, the pictures,
// a box asked for by a worker while the user-interface thread runs its loop, and a worker closing it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <thread>

#include "PumpUntil.h"
#include "StartStopDlg.h"

namespace {

enum class Answer { Ok, Cancel, Enter, Esc, CloseBox, WorkerClose };

// Clicks, keys and closes the box as the user or a finishing worker would; a worker's close runs
// on `worker`, which the caller joins once the box has ended.
void Give(CStartStopDlg& box, Answer answer, std::thread& worker)
{
    auto click = [&](UINT id) { QTest::mouseClick(GetWidget(box.GetDlgItem(id)), Qt::LeftButton); };
    switch (answer) {
    case Answer::Ok:
        click(GetWidget(box.GetDlgItem(CStartStopDlg::IDC_SINGLE_OK))->isVisible() ? UINT(CStartStopDlg::IDC_SINGLE_OK) : UINT(IDOK));
        break;
    case Answer::Cancel:
        click(IDCANCEL);
        break;
    case Answer::Enter:
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box.Widget(), Qt::Key_Return);
        break;
    case Answer::Esc:
        QTest::keyClick(box.Widget(), Qt::Key_Escape);
        break;
    case Answer::CloseBox:
        box.Widget()->close();
        break;
    case Answer::WorkerClose:
        worker = std::thread([&box] { ::SendMessage(&box, WM_CLOSE); });
        break;
    }
}

struct Shown {
    bool okVisible, cancelVisible, singleVisible;
    QString okText, cancelText, text;
    std::vector<UINT> pictures;
};

TEST(StartStopDlg, AnswersByKindOfBoxAndWayOfClosing)
{
    struct Case {
        const char* name;
        int32_t kind, oneButton, yesNo;
        Answer answer;
        int32_t expected;
    };
    const Case cases[] = {
        {"Yes", 2, 0, 1, Answer::Ok, 1},
        {"No", 2, 0, 1, Answer::Cancel, 2},
        {"Enter on Yes/No", 2, 0, 1, Answer::Enter, 1},
        {"Esc on Yes/No", 2, 0, 1, Answer::Esc, 2},
        {"OK of OK/Cancel", 3, 0, 0, Answer::Ok, 1},
        {"close box of OK/Cancel", 3, 0, 0, Answer::CloseBox, 2},
        {"worker closes Yes/No", 2, 0, 1, Answer::WorkerClose, 2},
        {"OK of one button", 1, 1, 0, Answer::Ok, -1},
        {"Esc on one button", 4, 1, 0, Answer::Esc, -1},
        {"close box on one button", 4, 1, 1, Answer::CloseBox, -1},
        {"worker closes one button", 1, 1, 0, Answer::WorkerClose, -1},
    };
    for (const Case& c : cases) {
        std::atomic<int32_t> frameResult{77};
        std::atomic<HWND> openBox{nullptr};
        HWND seen = nullptr;
        std::thread worker;
        CStartStopDlg box(u"Do you want to exit?", c.kind, c.oneButton, c.yesNo);
        box.AttachFrame(&frameResult, &openBox);
        CDialog::SetModalHook([&](CDialog&) {
            seen = openBox.load();
            EXPECT_EQ(frameResult.load(), -1) << c.name; // -1 while the box is open
            Give(box, c.answer, worker);
        });
        box.DoModal();
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(frameResult.load(), c.expected) << c.name;
        EXPECT_EQ(seen, &box) << c.name;
    }
}

TEST(StartStopDlg, ShowsTheButtonsAndThePictureOfItsKind)
{
    struct Case {
        int32_t kind, oneButton, yesNo;
        Shown expected;
    };
    const Case cases[] = {
        {1, 1, 0, {false, false, true, "OK", "Cancel", "Saved.", {1229}}},
        {2, 0, 1, {true, true, false, "Yes", "No", "Saved.", {1235}}},
        {3, 0, 0, {true, true, false, "OK", "Cancel", "Saved.", {1237}}},
        {4, 1, 1, {false, false, true, "OK", "Cancel", "Saved.", {1232}}},
        {5, 1, 0, {false, false, true, "OK", "Cancel", "Saved.", {}}},
        {0, 0, 1, {true, true, false, "Yes", "No", "Saved.", {}}},
    };
    for (const Case& c : cases) {
        CStartStopDlg box(u"Saved.", c.kind, c.oneButton, c.yesNo);
        Shown shown;
        CDialog::SetModalHook([&](CDialog&) {
            auto widget = [&](UINT id) { return GetWidget(box.GetDlgItem(id)); };
            shown.okVisible = widget(IDOK)->isVisible();
            shown.cancelVisible = widget(IDCANCEL)->isVisible();
            shown.singleVisible = widget(CStartStopDlg::IDC_SINGLE_OK)->isVisible();
            shown.okText = box.GetDlgItem(IDOK)->GetWindowText().q();
            shown.cancelText = box.GetDlgItem(IDCANCEL)->GetWindowText().q();
            shown.text = static_cast<QLabel*>(widget(CStartStopDlg::IDC_MESSAGE_TEXT))->text();
            for (UINT id : {1229u, 1232u, 1235u, 1237u})
                if (widget(id)->isVisible())
                    shown.pictures.push_back(id);
            box.EndDialog(IDOK);
        });
        box.DoModal();
        EXPECT_EQ(shown.okVisible, c.expected.okVisible) << c.kind;
        EXPECT_EQ(shown.cancelVisible, c.expected.cancelVisible) << c.kind;
        EXPECT_EQ(shown.singleVisible, c.expected.singleVisible) << c.kind;
        EXPECT_EQ(shown.okText, c.expected.okText) << c.kind;
        EXPECT_EQ(shown.cancelText, c.expected.cancelText) << c.kind;
        EXPECT_EQ(shown.text, c.expected.text) << c.kind;
        EXPECT_EQ(shown.pictures, c.expected.pictures) << c.kind;
        EXPECT_EQ(box.GetWindowText(), CString(u"Quorvan Taldrin Brevanto"));
    }
}

TEST(StartStopDlg, BoxAskedByAWorkerRunsOnTheUserInterfaceThreadWhileItWaits)
{
    // The frame: a window on the user-interface thread that runs the box for whoever asks.
    CWnd frame;
    std::atomic<int32_t> result{0};
    std::atomic<HWND> openBox{nullptr};
    std::atomic<bool> workerDone{false};
    std::atomic<bool> boxOnUiThread{false};
    const auto uiThread = std::this_thread::get_id();
    CDialog::SetModalHook([&](CDialog& box) {
        boxOnUiThread = std::this_thread::get_id() == uiThread;
        QTest::keyClick(box.Widget(), Qt::Key_Escape);
    });
    std::thread worker([&] {
        frame.RunOnWindowThread([&]() -> LRESULT {
            CStartStopDlg box(u"Do you want to stop the current process?", 2, 0, 1);
            box.AttachFrame(&result, &openBox);
            box.DoModal();
            return 0;
        });
        // The worker reads the answer once the box is gone.
        workerDone = true;
    });
    EXPECT_TRUE(WaitFor([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(boxOnUiThread.load());
    EXPECT_EQ(result.load(), 2);
}

} // namespace
