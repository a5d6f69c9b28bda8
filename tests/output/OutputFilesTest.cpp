// The engines' steps of a file export: the folder tree of the folder path a save builds, the mbox
// file left open in the frame, unique output files by save format, and the names and mbox dates
// they take from a mail.
#include <fstream>
#include <unistd.h>

#include "ItemOutputs.h"
#include "ExportNames.h"
#include "MainFrm.h"
#include "MboxFile.h"
#include "ScanEngine.h"
#include "TestTemp.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFeb12th2013 = 130051615990000000ULL; // Tue Feb 12 16:53:19 2013 UTC
constexpr uint64_t kMar5th2013 = 130069998000000000ULL;  // Tue Mar 05 23:30:00 2013 UTC

class OutputFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (EngineState* e : {static_cast<EngineState*>(&normal), static_cast<EngineState*>(&advance)})
            e->m_pSession = &frame;
        normal.m_strExportRoot = advance.m_strExportRoot = root.Path().string() + "/";
    }
    void TearDown() override { exportfiles::CloseMboxFile(frame.m_nMboxFile); }

    // The folder path of a folder as the save driver builds it: its own name first, then each
    // ancestor's, each pushed at the head.
    template <class Engine>
    static void SetFolderPath(Engine& engine, std::vector<std::string> innermostFirst)
    {
        engine.m_pFolderPaths.clear();
        for (const auto& name : innermostFirst)
            Engine::PushFolderName(engine.m_pFolderPaths, name);
    }

    testsupport::ScratchDir root;
    CMainFrame frame{&ItemOutputs::Instance()};
    ScanEngineUnicode normal{&ItemOutputs::Instance()};
    AdvanceScanEngineAnsi advance{&ItemOutputs::Instance()};
};

TEST_F(OutputFilesTest, DirectoriesFollowTheFolderPath)
{
    SetFolderPath(normal, {" Inbox ", "Top"});
    EXPECT_TRUE(normal.CreateOutputDirectories());
    EXPECT_EQ(normal.m_strExportDir, root.Path().string() + "/Top/Inbox/");

    SetFolderPath(advance, {" Inbox ", "Top"});
    EXPECT_TRUE(advance.CreateOutputDirectories());
    EXPECT_EQ(advance.m_strExportDir, root.Path().string() + "/Top/ Inbox /");

    // A crafted folder of dots stays inside the export.
    SetFolderPath(normal, {"..", ".."});
    EXPECT_TRUE(normal.CreateOutputDirectories());
    EXPECT_EQ(normal.m_strExportDir, root.Path().string() + "/_../_../");

    // Without the export's folder nothing is made anywhere.
    normal.m_strExportRoot.clear();
    SetFolderPath(normal, {"tmp"});
    EXPECT_FALSE(normal.CreateOutputDirectories());
    EXPECT_EQ(normal.m_strExportDir, "");
}

TEST_F(OutputFilesTest, TheInnermostMboxFileStaysOpenInTheFrame)
{
    EXPECT_EQ(frame.m_nMboxFile, -1); // the frame starts without one
    SetFolderPath(normal, {"C", "B", "A"});
    EXPECT_EQ(normal.CreateMboxFolders(), 1);
    EXPECT_EQ(normal.m_strExportDir, root.Path().string() + "/A.sbd/B.sbd/");
    ASSERT_GE(frame.m_nMboxFile, 0);
    ASSERT_EQ(::write(frame.m_nMboxFile, "c", 1), 1);

    SetFolderPath(advance, {"D", "A"});
    EXPECT_EQ(advance.CreateMboxFolders(), 1);
    EXPECT_EQ(advance.m_strExportDir, root.Path().string() + "/A.sbd/");
    ASSERT_EQ(::write(frame.m_nMboxFile, "d", 1), 1);
    EXPECT_EQ(fs::file_size(root / "A.sbd/B.sbd/C"), 1u);
    EXPECT_EQ(fs::file_size(root / "A.sbd/D"), 1u);

    advance.m_pFolderPaths.clear();
    EXPECT_EQ(advance.CreateMboxFolders(), 0);
    EXPECT_EQ(frame.m_nMboxFile, -1);
}

TEST_F(OutputFilesTest, UniqueFilesTakeTheSaveFormatsExtension)
{
    std::ofstream(root / "n.html") << "taken";
    std::ofstream(root / "n.msg") << "taken";
    const std::string base = root.Path().string() + "/n";
    const struct {
        int format;
        const char* inExtension;
        const char* created;
    } cases[] = {{4, ".html", "n0.html"}, {10, ".html", "n1.html"}, {5, ".pdf", "n.pdf"}, {13, ".eml", "n.eml"}};
    for (const auto& c : cases) {
        frame.m_nSaveFormat = c.format;
        std::string out;
        EXPECT_TRUE(normal.MakeUniqueOutputFileName(out, base + c.inExtension)) << c.format;
        EXPECT_EQ(out, (root / c.created).string()) << c.format;
    }
    frame.m_nSaveFormat = 11;
    std::string out;
    EXPECT_TRUE(advance.MakeUniqueOutputFileName(out, base + ".pdf"));
    EXPECT_EQ(out, (root / "n0.pdf").string());

    EXPECT_TRUE(ScanEngine::MakeUniqueMsgFileName(out, base + ".msg", normal.m_strExportRoot));
    EXPECT_EQ(out, (root / "n0.msg").string());
    // Outside the export's folder, or without one, no file is made.
    EXPECT_FALSE(ScanEngine::MakeUniqueMsgFileName(out, base + ".msg", ""));
    EXPECT_FALSE(ScanEngine::MakeUniqueMsgFileName(out, root.Path().string() + "/../n.msg", normal.m_strExportRoot));
}

std::unique_ptr<FoundItem> Mail(std::optional<std::u16string> subject, std::optional<std::u16string> sender,
                                uint64_t submit, uint64_t delivery)
{
    auto item = FoundItem::Create();
    item->kind = ITEM_KIND_MAIL;
    MessageCore& core = item->EnsureMessageCore();
    if (subject)
        core.subject = SubjectRecord{0, 0, subject};
    core.sentRepresentingName = sender;
    core.clientSubmitTime = submit;
    core.deliveryTime = delivery;
    return item;
}

TEST_F(OutputFilesTest, NamesAndDatesOfAMail)
{
    const auto submitted = Mail(u"Plan: Q1/Q2?", u"Alice", kFeb12th2013, kMar5th2013);
    EXPECT_EQ(recovery::MailExportName(*submitted, 5, 20), "2013-02-12AlicePlan Q1Q2");
    EXPECT_EQ(recovery::AdvanceMailExportName(*submitted, 20), "Plan Q1Q2");
    EXPECT_EQ(recovery::MboxDateText(*submitted), "Tue Feb 12 16:53:19 2013");

    const auto delivered = Mail(std::nullopt, std::nullopt, 0, kMar5th2013);
    delivered->messageCore->conversationTopic = u"Topic";
    EXPECT_EQ(recovery::MailExportName(*delivered, 2, 20), "Topic05-03-2013");
    EXPECT_EQ(recovery::AdvanceMailExportName(*delivered, 20), " Unknown");
    EXPECT_EQ(recovery::MboxDateText(*delivered), "Tue Mar 05 23:30:00 2013");

    const auto bare = FoundItem::Create(); // no message part at all
    EXPECT_EQ(recovery::MailExportName(*bare, 2, 20), "Unknown");
    EXPECT_EQ(recovery::MailExportName(*bare, 0, 20), "Unknown");
    EXPECT_EQ(recovery::AdvanceMailExportName(*bare, 20), " Unknown");
    // A mail without a date of its own is dated by the export.
    const std::string now = recovery::MboxDateText(*bare);
    EXPECT_EQ(now.size(), 24u) << now;
    EXPECT_FALSE(now.ends_with("1970")) << now;
}

} // namespace
