// The Office 365 login box (what it stores, which message a missing field gives, what Escape
// leaves) and the oversize warning (its answers and when it is asked at all).
#include <gtest/gtest.h>

#include <QLineEdit>

#include "DialogTestSupport.h"
#include "Office365Dialogs.h"

namespace {

using namespace dialogtest;

class Office365DialogsTest : public ::testing::Test {
protected:
    testsupport::ScratchDir scratch{"office365"};
    DialogFrame frame{scratch.Path() / "work"};
};

// Sends real key events, so the edit's own input handling takes part. The old text is cleared
// first; an id that is not a line edit fails here and leaves only this helper.
void Type(CDialog& d, UINT id, const QString& text)
{
    auto* edit = qobject_cast<QLineEdit*>(GetWidget(d.GetDlgItem(id)));
    ASSERT_TRUE(edit);
    edit->clear();
    QTest::keyClicks(edit, text);
}

TEST_F(Office365DialogsTest, LoginStoresBothFieldsOnlyWhenBothAreGiven)
{
    // The mail id is checked before the password, and one refusal gives one message: with both
    // empty only the mail id is asked for. Blanks pass as a mail id, so that row gets the password
    // message. A result of -1 is the starting value, 1 means accepted.
    const struct {
        const char* name;
        QString user, password;
        bool enterKey; // Enter instead of a click on OK
        std::vector<std::string> boxes;
        int result;
    } cases[] = {
        {"both empty", "", "", false, {"Enter Office 365 Email ID"}, -1},
        {"blanks count as a mail id", "   ", "", false, {"Enter Office 365 Password"}, -1},
        {"no password", "user@example.com", "", true, {"Enter Office 365 Password"}, -1},
        {"both given", "user@example.com", "pa ss:word", false, {}, 1},
        {"both given, by Enter", " user@example.com ", "x", true, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame.boxes.clear();
        // Old values in the frame let the hook see that opening the box empties both.
        frame.m_strO365User = u"earlier";
        frame.m_strO365Password = u"earlier";
        int result = -1;
        COffice365DetailsDlg dialog(frame.Request(), frame, &result);
        bool emptiedOnOpen = false, openAfterOk = false;
        QString userAfterOk, passwordAfterOk, passwordEditAfterOk;
        // Everything read here is copied out while the box is open, since the Escape below empties
        // the frame's fields again.
        CDialog::SetModalHook([&](CDialog& d) {
            emptiedOnOpen = frame.m_strO365User.IsEmpty() && frame.m_strO365Password.IsEmpty();
            EXPECT_EQ(qobject_cast<QLineEdit*>(GetWidget(d.GetDlgItem(COffice365DetailsDlg::IDC_PASSWORD)))->echoMode(),
                      QLineEdit::Password);
            Type(d, COffice365DetailsDlg::IDC_MAIL_ID, c.user);
            Type(d, COffice365DetailsDlg::IDC_PASSWORD, c.password);
            if (c.enterKey)
                QTest::keyClick(GetWidget(d.GetDlgItem(COffice365DetailsDlg::IDC_PASSWORD)), Qt::Key_Return);
            else
                Click(d, IDOK);
            openAfterOk = IsOpen(d);
            userAfterOk = frame.m_strO365User.q();
            passwordAfterOk = frame.m_strO365Password.q();
            passwordEditAfterOk = TextOf(d, COffice365DetailsDlg::IDC_PASSWORD);
            // A refused OK leaves the box open, and DoModal would not return without this key.
            if (openAfterOk)
                QTest::keyClick(d.Widget(), Qt::Key_Escape);
        });
        dialog.DoModal();
        EXPECT_TRUE(emptiedOnOpen);
        EXPECT_EQ(frame.boxes, c.boxes);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(openAfterOk, c.result != 1);
        // Exactly as typed, no trimming; the box keeps no copy of an accepted password.
        EXPECT_EQ(userAfterOk, c.user);
        // Refused rows are included: OK has stored the typed text in the frame even when the box
        // then stays open, and Escape is what removes it.
        EXPECT_EQ(passwordAfterOk, c.password);
        if (c.result == 1) {
            EXPECT_EQ(frame.m_strO365User.q(), c.user);
            EXPECT_EQ(frame.m_strO365Password.q(), c.password);
            EXPECT_TRUE(passwordEditAfterOk.isEmpty());
        } else {
            // Escape after a refusal: nothing typed stays in the frame.
            EXPECT_TRUE(frame.m_strO365User.IsEmpty());
            EXPECT_TRUE(frame.m_strO365Password.IsEmpty());
        }
    }
}

TEST_F(Office365DialogsTest, EscapeAndTheCloseBoxCancelTheLogin)
{
    for (bool closeBox : {false, true}) {
        int result = -1;
        COffice365DetailsDlg dialog(frame.Request(), frame, &result);
        // Both fields are filled, so cancelling is what must leave the frame empty.
        CDialog::SetModalHook([&](CDialog& d) {
            Type(d, COffice365DetailsDlg::IDC_MAIL_ID, "user@example.com");
            Type(d, COffice365DetailsDlg::IDC_PASSWORD, "secret");
            if (closeBox)
                d.Widget()->close();
            else
                QTest::keyClick(d.Widget(), Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(frame.m_strO365User.IsEmpty());
        EXPECT_TRUE(frame.m_strO365Password.IsEmpty());
        EXPECT_TRUE(frame.boxes.empty());
    }
}

TEST_F(Office365DialogsTest, OversizeAnswers)
{
    const struct {
        const char* name;
        std::function<void(CDialog&)> answer;
        int32_t flag;
    } cases[] = {
        {"Continue", [](CDialog& d) { Click(d, IDOK); }, 1},
        {"Abort", [](CDialog& d) { Click(d, COversizePSTMsgDlg::IDC_ABORT); }, 0},
        {"Escape", [](CDialog& d) { QTest::keyClick(d.Widget(), Qt::Key_Escape); }, 0},
        {"Enter", [](CDialog& d) { QTest::keyClick(GetWidget(d.GetDlgItem(IDOK)), Qt::Key_Return); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag starts at the opposite of the wanted value, so an answer that writes nothing
        // fails: Continue starts from 0 and must give 1.
        frame.m_bOversizeContinue = 1 - c.flag;
        COversizePSTMsgDlg dialog(frame.m_bOversizeContinue);
        QString text;
        CDialog::SetModalHook([&](CDialog& d) {
            text = TextOf(d, COversizePSTMsgDlg::IDC_OVERSIZE_TEXT);
            c.answer(d);
        });
        // A caller has to read the flag, because Abort and Escape return IDOK as well.
        EXPECT_EQ(dialog.DoModal(), IDOK) << "both answers end the box alike";
        EXPECT_EQ(frame.m_bOversizeContinue, c.flag);
        EXPECT_TRUE(text.startsWith("Size of selected mailbox is more than 1.9 GB."));
    }
}

TEST(OversizeWarning, OnlyLargePstSavesWithAnOldOutlook)
{
    constexpr int64_t G = int64_t{1} << 30;
    // 1.9 times 1,073,741,824 is 2,040,109,465.6; the cast drops the fraction and adding 1 gives
    // 2,040,109,466, the first whole size over the limit. Two less is 2,040,109,464, which is
    // under it.
    const int64_t justOver = static_cast<int64_t>(1.9 * static_cast<double>(G)) + 1;
    // Three things must hold together: format 6, 14 or 15, a size over 1.9 GB and a main version
    // below 11. The version has to be compared as a number, since as text "9.0" would sort after
    // "11.0".
    const struct {
        int32_t format;
        int64_t size;
        const char16_t* version;
        bool asks;
    } cases[] = {
        {6, G, u"10.0.0.0", false},          // exactly 1 GB
        {6, justOver, u"10.0.0.0", true},    // 1.9 GB and an Outlook older than 2003
        {6, justOver - 2, u"10.0", false},   // just under 1.9 GB
        {6, justOver, u"11.0.0.0", false},   // Outlook 2003
        {6, justOver, u"16.0.0.0", false},
        {14, 3 * G, u"9.0", true},
        {15, 3 * G, u"10.0", true},
        {16, 3 * G, u"10.0", false},         // not a PST save
        {12, 3 * G, u"10.0", false},
        {6, 3 * G, u"", false},              // no readable version: counted as current
    };
    for (const auto& c : cases)
        EXPECT_EQ(NeedsOversizeWarning(c.format, c.size, CString(c.version)), c.asks)
            << c.format << " " << c.size << " " << CString(c.version).ToUtf8();
}

} // namespace
