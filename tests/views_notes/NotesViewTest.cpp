// The notes list and the note preview: the colour of each note (icon and background), the double
// click that opens the note under the pointer, the bodies shown whole through the reading pane's
// steps, the preview that follows its size and closes only by its close box, and the list that lets
// go of the frame's records when they are freed.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QListView>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>

#include "ItemOutputs.h"
#include "BodyFiles.h"
#include "MainFrm.h"
#include "NoteColors.h"
#include "NotesListView.h"
#include "NotesPreviewDlg.h"

namespace {

namespace fs = std::filesystem;

// Runs the preview modally; `during` runs once its loop has started and must end it.
template <class During>
void RunPreview(CNotesPreviewDlg& dialog, During during)
{
    CDialog::SetModalHook([&](CDialog&) { during(); });
    dialog.DoModal();
}

struct Notes {
    Notes()
    {
        view.Create(nullptr, 6);
        view.SetRecords(&frame.m_folderRecords, frame.Previews());
        view.Widget()->resize(700, 400);
        view.Widget()->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.Widget()));
        view.m_pfnRunPreview = [this](CNotesPreviewDlg& dialog) {
            opened.emplace_back(dialog.m_strBody.ToUtf8(), dialog.m_nColor);
        };
    }
    itemsintreeview& Folder(const std::vector<std::pair<QString, int32_t>>& notes)
    {
        itemsintreeview& folder =
            frame.m_folderRecords.AddFolder(nullptr, nullptr, CString(u"Notes"), ITEM_KIND_NOTE, 0x8082, 0x8022);
        for (const auto& [body, color] : notes) {
            ItemStaging stage;
            stage.m_strStageTitle = CString(body.section(u'\n', 0, 0));
            stage.m_strStageNoteBody = CString(body);
            stage.m_nStageNoteColor = color;
            frame.m_folderRecords.FileStagedItem(folder, ITEM_KIND_NOTE, stage);
        }
        frame.m_folderRecords.m_pCurrentFolder = &folder;
        return folder;
    }
    QListView* List() const { return view.GetListView(); }
    QPoint CenterOf(int row) { return List()->visualRect(view.Model().index(row)).center(); }

    CMainFrame frame{&ItemOutputs::Instance()};
    CNotesListView view;
    std::vector<std::pair<std::string, int32_t>> opened;
};

TEST(NoteColorsTest, EachColourGivesItsIconAndBackground)
{
    struct Case {
        int32_t color;
        UINT bitmap; // 0: none
        QColor background;
    };
    const Case cases[] = {
        {0, 330, QColor(204, 187, 232)}, {1, 321, QColor(195, 232, 189)}, {2, 332, QColor(242, 178, 179)},
        {3, 317, QColor(255, 253, 179)}, {4, 319, QColor(183, 201, 241)}, {5, 325, QColor(249, 203, 167)},
        {-1, 0, QColor()},               {6, 0, QColor()},                {1000, 0, QColor()},
    };
    Notes n;
    std::vector<std::pair<QString, int32_t>> notes;
    for (const Case& c : cases)
        notes.emplace_back(QStringLiteral("note %1").arg(c.color), c.color);
    n.Folder(notes);
    n.view.FillNotes();
    ASSERT_EQ(n.view.Model().rowCount(), static_cast<int>(std::size(cases)));
    QTextBrowser control;
    control.resize(200, 100);
    const QColor plain = control.grab().toImage().pixelColor(100, 80);
    std::vector<QImage> icons;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const notes::NoteColorLook* look = notes::LookOfNoteColor(c.color);
        const QVariant icon = n.view.Model().index(static_cast<int>(i)).data(Qt::DecorationRole);
        EXPECT_EQ(look != nullptr, c.bitmap != 0) << c.color;
        EXPECT_EQ(icon.isValid(), c.bitmap != 0) << c.color;
        if (look) {
            EXPECT_EQ(look->bitmap, c.bitmap) << c.color;
            EXPECT_EQ(look->background, c.background) << c.color;
            icons.push_back(icon.value<QIcon>().pixmap(32).toImage());
        }
        // The preview opens on the note's colour, or on the control's own background.
        CNotesPreviewDlg dialog(n.frame.Previews());
        dialog.m_strBody = CString(u"text");
        dialog.m_nColor = c.color;
        QColor shown;
        RunPreview(dialog, [&] {
            // A pixel of the text area below the text.
            QWidget* body = dialog.m_richBody.Widget();
            shown = body->grab().toImage().pixelColor(body->width() / 2, body->height() - 20);
            dialog.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(shown, c.bitmap ? c.background : plain) << c.color;
    }
    // Six different icons.
    for (size_t i = 0; i < icons.size(); ++i)
        for (size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_NE(icons[i], icons[j]) << i << " " << j;
}

TEST(NotesListViewTest, ADoubleClickOpensTheNoteUnderThePointerOnly)
{
    Notes n;
    n.Folder({{"first", 0}, {"second", 3}, {"third", 4}});
    n.view.FillNotes();
    ASSERT_EQ(n.view.Model().rowCount(), 3);
    EXPECT_EQ(n.view.Model().index(1).data().toString(), QStringLiteral("second"));

    // The first note is selected; a double click on the third opens the third.
    n.List()->setCurrentIndex(n.view.Model().index(0));
    QTest::mouseDClick(n.List()->viewport(), Qt::LeftButton, {}, n.CenterOf(2));
    ASSERT_EQ(n.opened.size(), 1u);
    EXPECT_EQ(n.opened[0], (std::pair<std::string, int32_t>("third", 4)));

    // Between two icons and past the last one nothing opens.
    const QRect first = n.List()->visualRect(n.view.Model().index(0));
    const QRect second = n.List()->visualRect(n.view.Model().index(1));
    ASSERT_LT(first.right() + 1, second.left());
    QTest::mouseDClick(n.List()->viewport(), Qt::LeftButton, {}, QPoint((first.right() + second.left()) / 2, first.center().y()));
    QTest::mouseDClick(n.List()->viewport(), Qt::LeftButton, {}, QPoint(n.List()->viewport()->width() - 3, n.List()->viewport()->height() - 3));
    EXPECT_EQ(n.opened.size(), 1u);
}

TEST(NotesListViewTest, FillsReplaceAndAResetOfTheRecordsEmptiesTheList)
{
    Notes n;
    n.Folder({{"a", 0}, {"b", 1}});
    n.view.FillNotes();
    n.view.FillNotes();
    EXPECT_EQ(n.view.Model().rowCount(), 2);
    // The rows point at the frame's records: when those go, the list lets go of them.
    n.frame.m_folderRecords.Clear();
    EXPECT_EQ(n.view.Model().rowCount(), 0);
    QTest::mouseDClick(n.List()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(n.opened.empty());
}

TEST(NotesListModelTest, PassesTheModelTester)
{
    notes::NotesListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::deque<FrameNoteNode> nodes(40);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].strTitle = CString(QStringLiteral("Note %1").arg(i));
        nodes[i].nColor = static_cast<int32_t>(i % 8);
    }
    model.SetIconSize(QSize(32, 32), 1.0);
    model.Fill(nodes);
    EXPECT_EQ(model.rowCount(), 40);
    model.SetIconSize(QSize(64, 64), 1.0);
    EXPECT_EQ(model.NodeAt(7), &nodes[7]);
    EXPECT_EQ(model.index(7).data(notes::NotesListModel::NodeRole).value<quintptr>(), reinterpret_cast<quintptr>(&nodes[7]));
    EXPECT_EQ(model.NodeAt(40), nullptr);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

class NotesPreviewTest : public ::testing::Test {
protected:
    // The text the preview shows for `body`, and whether it left "temprtf.rtf" in the frame's
    // temporary folder.
    QString Shown(const QString& body, bool* wroteFile = nullptr)
    {
        CNotesPreviewDlg dialog(frame.Previews());
        dialog.m_strBody = CString(body);
        dialog.m_nColor = 3;
        QString text;
        RunPreview(dialog, [&] {
            text = dialog.m_richBody.Text();
            dialog.EndDialog(IDCANCEL);
        });
        if (wroteFile)
            *wroteFile = fs::is_regular_file(fs::path(CString(frame.m_szTempFolder).ToUtf8()) / reading::kRtfFile);
        return text;
    }
    CMainFrame frame{&ItemOutputs::Instance()};
};

TEST_F(NotesPreviewTest, BodiesShowWhole)
{
    const QString rtf = QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Book the {\\b meeting} room\\par }");
    struct Case {
        const char* name;
        QString body;
        QString text;
    };
    const Case cases[] = {
        {"plain text with its line breaks", "Book the meeting room\r\nAsk Kenichi about the laptop",
         "Book the meeting room\nAsk Kenichi about the laptop"},
        {"Japanese, longer than one byte a character", "会議室の予約を確認する。大阪支店のデモ",
         "会議室の予約を確認する。大阪支店のデモ"},
        {"Chinese and a character outside the basic plane", "项目进度更新 " + QString::fromUcs4(U"\U0001F600") + " 完成",
         "项目进度更新 " + QString::fromUcs4(U"\U0001F600") + " 完成"},
        {"RTF", rtf, "Book the meeting room"},
        {"RTF with text outside the code page", "{\\rtf1\\ansi 会議 room}", "会議 room"},
        {"text before an RTF document is read as RTF", "Note: " + rtf, "Note: Book the meeting room"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        bool wrote = false;
        EXPECT_EQ(Shown(c.body, &wrote).trimmed(), c.text) << c.name;
        EXPECT_TRUE(wrote) << c.name;
    }
}

TEST_F(NotesPreviewTest, FollowsItsSizeAndClosesOnlyByItsCloseBox)
{
    CNotesPreviewDlg dialog(frame.Previews());
    dialog.m_strBody = CString(u"resize me");
    dialog.m_nColor = 1;
    bool stillOpen = false;
    QSize grown, shrunk, start;
    CDialog::SetModalHook([&](CDialog&) {
        QWidget* window = dialog.Widget();
        QWidget* body = dialog.m_richBody.Widget();
        start = body->size();
        window->resize(window->size() + QSize(120, 80));
        QApplication::processEvents();
        grown = body->size();
        window->resize(window->size() - QSize(200, 150));
        QApplication::processEvents();
        shrunk = body->size();
        EXPECT_TRUE(static_cast<QDialog*>(window)->isSizeGripEnabled());
        QTest::keyClick(body, Qt::Key_Escape);
        QTest::keyClick(body, Qt::Key_Return);
        QTest::keyClick(window, Qt::Key_Escape);
        stillOpen = dialog.IsModalRunning();
        window->close(); // the close box
    });
    dialog.DoModal();
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(dialog.IsModalRunning());
    EXPECT_EQ(grown, start + QSize(120, 80));
    EXPECT_EQ(shrunk, start + QSize(-80, -70));
}

} // namespace
