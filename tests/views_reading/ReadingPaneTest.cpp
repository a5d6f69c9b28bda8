// The reading pane as the frame drives it: the body each entry shows and the file behind it, the
// Cc and attachment rows, clearing, opening attachments (and the types that ask first), the keys it
// swallows.
#include <QTextBrowser>
#include <fstream>
#include <sys/stat.h>

#include "ItemOutputs.h"
#include "FileContents.h"
#include "BodyFiles.h"
#include "HtmlView.h"
#include "MainFrm.h"
#include "PumpUntil.h"
#include "ReadingPaneFormView.h"
#include "Shell.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;

using testsupport::FileText;
using testsupport::WriteFile;

// Drives a real pane by the messages the frame would send and records what leaves it: message
// boxes go to boxes, files handed to the desktop go to opened. answer and shellAnswer set what the
// two hooks reply, so a test can play a refusal or a failed opening. The body files and
// attachments lie in folder, which is also the frame's temporary folder.
class ReadingPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(folder);
        frame.m_szTempFolder = CString::FromUtf8(folder.string()).ToUtf16();
        frame.m_pfnMessageBox = [this](const CString& text, int32_t kind, int32_t, int32_t) {
            boxes.push_back({text.ToUtf8(), kind});
            return answer;
        };
        // The hook is set through a free function and captures this fixture, so TearDown has to
        // take it away before the fixture is destroyed. It records the target before it answers,
        // so an opening that fails is recorded too.
        AfxSetShellOpenHook([this](const QString& target) {
            opened.push_back(target.toStdString());
            return shellAnswer;
        });
        ASSERT_TRUE(pane.Create(nullptr, 0));
        pane.Widget()->resize(900, 600);
        // The pane has to be shown, because Visible reports false for every child of a hidden
        // window.
        pane.Widget()->show();
    }
    void TearDown() override { AfxSetShellOpenHook(nullptr); }

    // Clears before it shows, so the files of the previous mail are gone when the new body is
    // written. That includes the attachments of an earlier Mail(true): its entry can be shown
    // again, but its files no longer exist by then.
    void Show(const MailListEntry& entry)
    {
        pane.SendMessage(WM_CLEAR_READING_PANE);
        pane.SendMessage(WM_SHOW_ITEM, 0, reinterpret_cast<LPARAM>(&entry));
    }
    bool Visible(CWidgetWnd& wnd) { return wnd.Widget()->isVisible(); }
    // A mail with Subject, From, To and a text body; `full` adds a Cc line and two attachments.
    MailListEntry Mail(bool full)
    {
        MailListEntry mail;
        mail.strSubject = CString(u"Subject line");
        mail.strFrom = CString(u"Ann");
        mail.strTo = CString(u"Bob");
        mail.strBody = CString(u"text");
        if (full) {
            mail.strCc = CString(u"Cy");
            WriteFile(folder / "0a.txt", "a");
            WriteFile(folder / "1README", "b");
            // Names and paths are parallel: the same index means the same attachment. The stored
            // file has a digit in front, 0a.txt for the shown name a.txt.
            mail.arrAttachmentNames = {CString(u"a.txt"), CString(u"README")};
            mail.arrAttachmentPaths = {CString::FromUtf8((folder / "0a.txt").string()),
                                       CString::FromUtf8((folder / "1README").string())};
        }
        return mail;
    }

    // Each of these four members is built from one before it, so their order must stay; the pane
    // is destroyed before the frame whose records it uses.
    testsupport::ScratchDir scratch{"pane"};
    fs::path folder = scratch / "QuorvTemp_5_0";
    CMainFrame frame{&ItemOutputs::Instance()};
    CReadingPaneFormView pane{frame.Previews()};
    std::vector<std::pair<std::string, int>> boxes;
    std::vector<std::string> opened;
    // 1 stands for yes and lets a file open that is asked about; the test of types that run code
    // also gives 2, which keeps it closed.
    int32_t answer = 1;
    bool shellAnswer = true;
};

TEST_F(ReadingPaneTest, EachBodyShowsInItsViewFromItsFile)
{
    struct Case {
        const char* name;
        MailListEntry entry;
        bool browser;     // the browser shows it (else the rich edit)
        const char* file; // the body file
        std::string bytes;
        const char* text; // what the rich edit shows, when it shows
    };
    auto entry = [](auto fill) {
        MailListEntry e;
        fill(e);
        return e;
    };
    // The two bytes after <body> are not valid UTF-8, so a conversion on the way to the file or
    // the view would change them.
    const std::string html = "<html><head><meta charset=windows-1251></head><body>\xCF\xF0</body></html>";
    // HTML wins over a plain body, as the first row shows. RTF counts as such even after a leading
    // x, and its wide text becomes code page bytes: 26 of them and a zero make 27. The plain row
    // holds only the start of an RTF signature and stays text, with 3 bytes of mark, 22 of UTF-8
    // and a zero, which makes 26. A null text means that the content of the rich edit is not
    // compared.
    const std::vector<Case> cases = {
        {"html", entry([&](MailListEntry& e) {
             e.strHtml = CString(u"<html>");
             e.htmlBytes = html;
             e.strBody = CString(u"ignored");
         }),
         true, "temphtml.htm", html, nullptr},
        {"rtf", entry([](MailListEntry& e) {
             e.strRtf = CString(u"{\\rtf1\\ansi Hello}");
             e.rtfBytes = "{\\rtf1\\ansi Hello}";
         }),
         false, "temprtf.rtf", std::string("{\\rtf1\\ansi Hello}\0", 19), nullptr},
        {"rtf in a plain body", entry([](MailListEntry& e) { e.strBody = CString(u"x{\\rtf1\\ansi caf\u00e9 \u0416}"); }),
         false, "temprtf.rtf", std::string("x{\\rtf1\\ansi caf\xE9 \\u1046?}\0", 27), nullptr},
        {"plain text", entry([](MailListEntry& e) { e.strBody = CString(u"Hello\nW\u00f6rld {\\rtf1 no"); }),
         false, "temprtf.rtf", std::string("\xEF\xBB\xBFHello\nW\xC3\xB6rld {\\rtf1 no\0", 26), "Hello\nW\u00f6rld {\\rtf1 no"},
        {"no body", MailListEntry{}, true, "temphtml.htm", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Show(c.entry);
        EXPECT_EQ(Visible(pane.m_wndBrowser), c.browser);
        // Exactly one of the two views may be visible, so the rich edit must be the opposite of
        // the browser.
        EXPECT_EQ(Visible(pane.m_richBody), !c.browser);
        // Checked apart from the content, because the row without a body expects an empty file and
        // not a missing one.
        ASSERT_TRUE(fs::exists(folder / c.file));
        EXPECT_EQ(FileText(folder / c.file), c.bytes);
        if (c.browser) {
            EXPECT_EQ(pane.m_wndBrowser.Document(), c.bytes); // the view shows what the file holds
        }
        if (c.text) {
            EXPECT_EQ(pane.m_richBody.Text().toStdString(), c.text);
        }
    }
}

// The pane's browser makes its web engine for the first HTML body, not for the pane, its clearing or
// a body that the rich edit shows.
TEST_F(ReadingPaneTest, OnlyAnHtmlBodyMakesTheBrowsersEngine)
{
    kit::HtmlView* view = pane.m_wndBrowser.View();
    ASSERT_NE(view, nullptr);
    MailListEntry rtf;
    rtf.strRtf = CString(u"{\\rtf1\\ansi Hello}");
    rtf.rtfBytes = "{\\rtf1\\ansi Hello}";
    // The last entry has no body and is shown in the browser, yet even this empty page must not
    // create the engine.
    for (const MailListEntry& entry : {Mail(false), rtf, MailListEntry{}})
        Show(entry);
    EXPECT_EQ(view->WebView(), nullptr);

    bool loaded = false;
    // Connected before the body is shown, so the signal cannot be missed however quickly the page
    // loads.
    QObject::connect(view, &kit::HtmlView::loadFinished, view, [&loaded](bool ok) { loaded = ok; });
    MailListEntry html;
    html.strHtml = CString(u"<html>");
    html.htmlBytes = "<html><body>Body</body></html>";
    Show(html);
    EXPECT_NE(view->WebView(), nullptr);
    // The long limit leaves time for the engine's first start; the wait ends as soon as the load
    // is reported.
    EXPECT_TRUE(AfxPumpUntil([&] { return loaded; }, std::chrono::seconds(120)));
}

TEST_F(ReadingPaneTest, TheCcRowAndTheAttachmentListShowOnlyWhenFilled)
{
    const MailListEntry plain = Mail(false);
    const MailListEntry full = Mail(true);

    // The plain mail comes a second time to check that the rows filled by the full one are hidden
    // again.
    for (const MailListEntry* e : {&plain, &full, &plain}) {
        Show(*e);
        const bool cc = !e->strCc.IsEmpty();
        EXPECT_EQ(Visible(pane.m_labelCc), cc);
        EXPECT_EQ(Visible(pane.m_editCc), cc);
        const bool attachments = !e->arrAttachmentNames.empty();
        EXPECT_EQ(Visible(pane.m_labelAttachments), attachments);
        EXPECT_EQ(Visible(pane.m_listAttachments), attachments);
        EXPECT_EQ(pane.m_listAttachments.GetItemCount(), static_cast<int>(e->arrAttachmentNames.size()));
        EXPECT_EQ(pane.m_editSubject.GetWindowText().ToUtf8(), "Subject line");
    }
    // The files of this mail were deleted when the plain one was shown, so the list must be filled
    // from the stored names alone.
    Show(full);
    EXPECT_EQ(pane.m_listAttachments.GetItemText(0, 0).ToUtf8(), "a.txt");
    EXPECT_EQ(pane.m_listAttachments.GetItemText(1, 0).ToUtf8(), "README");
    EXPECT_EQ(pane.m_listAttachments.m_bHideScrollBars, 1);
    EXPECT_EQ(pane.m_listAttachments.m_nHiddenBars, 0);

    // lParam 0 only empties the rich edit.
    pane.SendMessage(WM_SHOW_ITEM, 0, 0);
    // The subject still comes from the mail before, since an empty show message leaves the header
    // as it is.
    EXPECT_EQ(pane.m_editSubject.GetWindowText().ToUtf8(), "Subject line");
    EXPECT_TRUE(pane.m_richBody.Text().isEmpty());
}

TEST_F(ReadingPaneTest, AShortPaneKeepsBodyLinesUnderItsHeader)
{
    const MailListEntry full = Mail(true);
    const MailListEntry plain = Mail(false);

    const int line = pane.Widget()->fontMetrics().height();
    // Finds the lowest edge among the header fields in use. isHidden tells whether the pane has
    // hidden the field itself, which is what the layout decides for the Cc field and the list.
    const auto bottomOfShownHeader = [&] {
        int bottom = 0;
        for (CWnd* field : std::initializer_list<CWnd*>{&pane.m_editSubject, &pane.m_editFrom, &pane.m_editTo,
                                                        &pane.m_editCc, &pane.m_listAttachments})
            if (!GetWidget(field)->isHidden())
                bottom = std::max(bottom, GetWidget(field)->geometry().bottom());
        return bottom;
    };
    // A tall pane keeps its header where the template puts it; the body starts under the list's place.
    Show(full);
    // The rectangle is the browser's, although these mails have a plain body that the rich edit
    // shows; it is taken as the place of the body in either view. The position at this height is
    // what the pane must return to at the end.
    const QRect templateBody = pane.m_wndBrowser.Widget()->geometry();
    EXPECT_GT(templateBody.top(), bottomOfShownHeader());
    // A pane shorter than the header and four lines keeps four lines of body under its shown rows,
    // whichever rows the mail shows, and comes back to the template when it is tall again.
    // A pane shorter still (two to a row: Subject and From, To and Cc, then the attachments) keeps
    // them too.
    const int shorter = 3 * (line + 7) + 4 + 4 * line + 2;
    // At the first height an unmoved header would leave only two lines for the body, so the pane
    // has to move its rows closer to reach four.
    for (const int height : {templateBody.top() + 2 * line, shorter}) {
        SCOPED_TRACE(height);
        pane.Widget()->resize(900, height);
        for (const MailListEntry* e : {&full, &plain}) {
            Show(*e);
            const QRect body = pane.m_wndBrowser.Widget()->geometry();
            EXPECT_GT(body.top(), bottomOfShownHeader());
            EXPECT_GE(body.height(), 4 * line) << "the body shows " << body.height() / line << " lines";
            // A QRect's bottom is top + height - 1, so the body must reach the last pixel row of
            // the pane.
            EXPECT_EQ(body.bottom(), height - 1);
            for (CWnd* field : std::initializer_list<CWnd*>{&pane.m_editSubject, &pane.m_editFrom, &pane.m_editTo})
                EXPECT_GT(GetWidget(field)->width(), 0);
            // Only the shorter pane with all rows filled is held to the arrangement of two fields
            // to a row.
            if (height == shorter && e == &full) {
                EXPECT_EQ(pane.m_editFrom.Widget()->geometry().top(), pane.m_editSubject.Widget()->geometry().top())
                    << "From is not beside Subject";
            }
        }
    }
    pane.Widget()->resize(900, 600);
    Show(full);
    EXPECT_EQ(pane.m_wndBrowser.Widget()->geometry().top(), templateBody.top());
}

TEST_F(ReadingPaneTest, AttachmentExtensionsAndIcons)
{
    struct Case {
        const char16_t* name;
        const char16_t* extension;
    };
    // The extension starts at the last dot and includes it, so x.tar.gz gives .gz and a name that
    // ends in a dot gives just the dot. A name without a dot is returned whole, and the icon table
    // below must then have no icon for it.
    const Case cases[] = {{u"a.txt", u".txt"}, {u"README", u"README"}, {u"x.tar.gz", u".gz"}, {u".profile", u".profile"},
                          {u"v1.2.", u"."}};
    for (const Case& c : cases)
        EXPECT_EQ(reading::AttachmentExtension(CString(c.name)).q(), QString::fromUtf16(c.extension));
    AttachmentIconTable icons;
    EXPECT_EQ(icons.GetIconIndexForExtension(CString(u"README")), -1);
    EXPECT_EQ(icons.GetIconIndexForExtension(CString(u".zzqq-unknown")), -1);
    const int pdf = icons.GetIconIndexForExtension(CString(u".pdf"));
    EXPECT_EQ(icons.GetIconIndexForExtension(CString(u".pdf")), pdf); // looked up once
    // Whether the desktop has an icon for .pdf is left open, so -1 passes too. The cast keeps the
    // comparison signed, as -1 would otherwise turn into a huge number.
    EXPECT_LT(pdf, static_cast<int>(icons.Icons().size()));
}

TEST_F(ReadingPaneTest, ClearingDeletesTheListedFilesAndTheBodyFilesOnly)
{
    const fs::path outside = scratch / "outside.txt";
    WriteFile(outside, "keep");
    WriteFile(folder / "0a.txt", "a");
    fs::create_directories(folder / "a");
    WriteFile(folder / "a" / "b", "keep");
    fs::create_symlink(outside, folder / "1link");
    MailListEntry e;
    e.strBody = CString(u"text");
    // Of the four listed paths only the first and the last may be removed: one leads out of the
    // folder through .., one lies a level deeper, and the link goes without its target.
    for (const fs::path& p : {folder / "0a.txt", folder / ".." / "outside.txt", folder / "a/b", folder / "1link"}) {
        e.arrAttachmentNames.push_back(CString::FromUtf8(p.filename().string()));
        e.arrAttachmentPaths.push_back(CString::FromUtf8(p.string()));
    }
    Show(e);
    ASSERT_TRUE(fs::exists(folder / "temprtf.rtf"));
    pane.SendMessage(WM_CLEAR_READING_PANE);

    EXPECT_FALSE(fs::exists(folder / "0a.txt"));
    // Looks at the link itself, whose target is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "1link")));
    EXPECT_EQ(FileText(outside), "keep");
    EXPECT_TRUE(fs::exists(folder / "a" / "b"));
    EXPECT_FALSE(fs::exists(folder / "temprtf.rtf"));
    EXPECT_FALSE(fs::exists(folder / "temphtml.htm"));
    EXPECT_EQ(pane.m_listAttachments.GetItemCount(), 0);
    EXPECT_TRUE(pane.m_arrAttachmentNames.empty());
    EXPECT_EQ(pane.m_wndBrowser.Document(), ""); // an empty page
}

TEST_F(ReadingPaneTest, OpeningAnAttachmentAsksFirstForTypesThatRunCode)
{
    struct Case {
        const char* name;
        std::string content;
        bool asks;
    };
    const Case cases[] = {{"0run.sh", "#!/bin/sh\n", true},       {"1app.desktop", "[Desktop Entry]\n", true},
                          {"2setup.exe", "MZ", true},             {"3tool.jar", "PK\x03\x04", true},
                          {"4tool.AppImage", "\x7F" "ELF", true}, {"5pkg.deb", "!<arch>\n", true},
                          {"6report.pdf", "%PDF-1.4\n", false},   {"7notes.txt", "text\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / c.name;
        WriteFile(file, c.content);
        ::chmod(file.c_str(), 0400);
        const std::vector<CString> paths{CString::FromUtf8(file.string())};
        // The refusal comes first, so the same file can still be opened in the second round. Types
        // that are not asked about must open in both.
        for (const int32_t yes : {2, 1}) {
            boxes.clear();
            opened.clear();
            answer = yes;
            // The list of names is empty here, so opening must work from the stored path alone.
            reading::OpenAttachment(frame, folder, paths, {}, 0);
            EXPECT_EQ(boxes.size(), c.asks ? 1u : 0u);
            if (c.asks) {
                EXPECT_EQ(boxes[0].second, MB_KIND_QUESTION);
            }
            const bool opens = !c.asks || yes == 1;
            ASSERT_EQ(opened.size(), opens ? 1u : 0u);
            if (opens) {
                EXPECT_EQ(opened[0], file.string()); // the stored path as it is
            }
        }
        struct stat st {};
        ::stat(file.c_str(), &st);
        // Opening must not make the file executable, even after the user has said yes.
        EXPECT_EQ(st.st_mode & 0111, 0u);
    }
}

TEST_F(ReadingPaneTest, OnlyARegularFileInTheFolderOpensAndAFailureSaysSo)
{
    WriteFile(folder / "0a.txt", "a");
    WriteFile(scratch / "outside.txt", "x");
    fs::create_symlink(scratch / "outside.txt", folder / "1link.txt");
    const std::vector<CString> paths{CString::FromUtf8((folder / "0a.txt").string()),
                                     CString::FromUtf8((folder / ".." / "outside.txt").string()),
                                     CString::FromUtf8((folder / "1link.txt").string())};
    const std::vector<CString> names{CString(u"a.txt"), CString(u"outside.txt"), CString(u"link.txt")};
    // The valid indices are 0 to 2. An index below or beyond them is ignored without a message,
    // while a listed path that may not be opened gets a warning, as the next loop checks.
    for (const int index : {-1, 3, 7}) {
        reading::OpenAttachment(frame, folder, paths, names, index);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(boxes.empty());
    }
    // Index 1 leaves the folder through .. and index 2 is a link inside it that points out.
    for (const int index : {1, 2}) {
        boxes.clear();
        reading::OpenAttachment(frame, folder, paths, names, index);
        EXPECT_TRUE(opened.empty());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].second, MB_KIND_WARNING);
    }
    boxes.clear();
    shellAnswer = false; // nothing on the desktop opens it
    reading::OpenAttachment(frame, folder, paths, names, 0);
    // The request did reach the desktop and failed there, so one opening and one message are both
    // expected.
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    // The message names the attachment as the list shows it, not its temporary file.
    EXPECT_NE(boxes[0].first.find("\"a.txt\""), std::string::npos) << boxes[0].first;
    EXPECT_EQ(boxes[0].first.find("0a.txt"), std::string::npos) << boxes[0].first;

    // A double click with no selection, or past the stored paths, does nothing.
    opened.clear();
    boxes.clear();
    // The low word names the control and the high word the notification. No mail has been shown in
    // this test, so the list has neither rows nor stored paths.
    pane.SendMessage(WM_COMMAND, MAKEWPARAM(1273, NM_DBLCLK));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ReadingPaneTest, CtrlAAndCtrlCAreSwallowed)
{
    struct Case {
        WPARAM key;
        bool ctrl;
        bool swallowed;
    };
    // Both the capital and the small letter codes count: 0x41 and 0x61 for A, 0x43 and 0x63 for C.
    // A without Ctrl has to pass, as do Ctrl+V (0x56) and Ctrl+X (0x58).
    const Case cases[] = {{0x41, true, true},  {0x43, true, true},   {0x61, true, true}, {0x63, true, true},
                          {0x41, false, false}, {0x56, true, false}, {0x58, true, false}};
    for (const Case& c : cases) {
        MSG msg;
        msg.message = WM_KEYDOWN;
        msg.wParam = c.key;
        // The state of Ctrl travels in lParam here, 1 for held down, so the test needs no real
        // keyboard state.
        msg.lParam = c.ctrl ? 1 : 0;
        EXPECT_EQ(pane.PreTranslateMessage(&msg) != FALSE, c.swallowed) << c.key;
    }
}

} // namespace
