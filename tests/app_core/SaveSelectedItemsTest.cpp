// Save As of one selected mail: its guards in their order (Outlook open, Outlook's object, the two
// mail libraries), each refusal with its own message and no dialog, and otherwise the destination
// and export dialogs in order with the mail and the format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "Automation.h"
#include "MainFrm.h"
#include "OutlookDouble.h"

namespace {

using framedoubles::FakeOutlook;
using framedoubles::kOutlook;

// Any object of a library: made and released, never called.
class FakeObject : public IDispatch {
public:
    void Invoke(DISPID, WORD, std::span<const VARIANT>, VARIANT&) override {}
};

// A factory registered under one of these names makes that library look installed, and an empty
// factory makes it look missing.
constexpr const char16_t* kProfiles = u"ProfMan.Profiles";
constexpr const char16_t* kSession = u"TaldrinDll.RDOSession";

// The constructor puts recording hooks in place of the message box and the dialogs, and the two
// Provide functions decide which automation objects can be made. Only the guard test replaces the
// check for an open Outlook window.
class SaveSelectedItems : public ::testing::Test {
protected:
    // Holds the frame's state at the moment a dialog came up. The frame clears its item pointer
    // afterwards, so it could not be read later.
    struct Seen {
        std::string dialog;
        const ItemRef* item = nullptr;
        int32_t format = 0;
    };

    SaveSelectedItems()
    {
        frame.m_pfnMessageBox = [this](const CString& text, int32_t kind, int32_t oneButton, int32_t) {
            boxes.push_back(text.ToUtf8());
            kinds.push_back(kind);
            // No message of this command offers a choice, so each box has to arrive with the
            // one-button flag set.
            EXPECT_EQ(oneButton, 1);
            return 1;
        };
        frame.m_pfnModalDialog = [this](const char* name) -> intptr_t {
            dialogs.push_back({name, frame.m_pSaveAsItem, frame.m_nSaveFormat.load()});
            // The destination dialog reports its outcome through m_nMsgBoxResult: 1 goes on to the
            // export, 2 stops it. The returned 1 says only that a dialog ran, as opposed to 0 for
            // one the frame does not have.
            if (std::string(name) == CMainFrame::kChangeDestPathDialog)
                frame.m_nMsgBoxResult = destinationAnswer;
            return 1;
        };
        // Gives the item a node address that is not null and easy to recognise; the tests only
        // compare it.
        item.node.pNode = reinterpret_cast<const NodeEntry*>(&item);
    }
    // Registered factories outlast the fixture, so they are withdrawn here. Otherwise a later test
    // would still find these objects.
    ~SaveSelectedItems() override
    {
        for (const char16_t* progId : {kOutlook, kProfiles, kSession})
            RegisterDispatchFactory(CString(progId), {});
    }
    void Provide(const char16_t* progId, bool present)
    {
        if (present)
            RegisterDispatchFactory(CString(progId), [] { return MakeDispatch<FakeObject>(); });
        else
            RegisterDispatchFactory(CString(progId), {});
    }
    // versionFails gives an object that can be made but throws when asked for its version. That
    // differs from present being false, where no object can be made.
    void ProvideOutlook(bool present, const char16_t* version = u"16.0.0.0", bool versionFails = false)
    {
        if (!present) {
            RegisterDispatchFactory(CString(kOutlook), {});
            return;
        }
        // The factory runs after this call has returned, so it captures its own copy of the text.
        const CString text(version);
        RegisterDispatchFactory(CString(kOutlook), [text, versionFails] { return MakeDispatch<FakeOutlook>(text, versionFails); });
    }

    CMainFrame frame{&ItemOutputs::Instance()};
    ItemRef item;
    int32_t destinationAnswer = 1;
    std::vector<std::string> boxes;
    std::vector<int32_t> kinds;
    std::vector<Seen> dialogs;
};

// Where several guards would refuse, the message shows which one comes first. With both libraries
// missing the profile library is named, and with everything installed the open window alone is
// enough to refuse.
TEST_F(SaveSelectedItems, EachGuardRefusesInItsTurnWithItsOwnMessage)
{
    const struct {
        const char* name;
        bool outlookOpen, outlook, profiles, session;
        const char* box;
        int32_t kind;
    } cases[] = {
        {"Outlook's window is open", true, true, true, true,
         "MS Oulook is already open. Please close MS Outlook to run this application.", MB_KIND_INFORMATION},
        {"Outlook cannot be made", false, false, true, true, "Outlook is not properly installed.", MB_KIND_ERROR},
        {"no profile library", false, true, false, true, "Please check quorvanprofile.dll is registered.", MB_KIND_QUESTION},
        {"no profile library and no mail library", false, true, false, false,
         "Please check quorvanprofile.dll is registered.", MB_KIND_QUESTION},
        {"no mail library", false, true, true, false, "Please check TaldrinDll.dll is registered.", MB_KIND_QUESTION},
    };
    for (const auto& c : cases) {
        boxes.clear();
        kinds.clear();
        dialogs.clear();
        frame.m_pfnOutlookWindowOpen = [open = c.outlookOpen] { return open; };
        ProvideOutlook(c.outlook);
        Provide(kProfiles, c.profiles);
        Provide(kSession, c.session);
        frame.SaveSelectedItems(&item, 5);
        EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << c.name;
        EXPECT_EQ(kinds, std::vector<int32_t>{c.kind}) << c.name;
        EXPECT_TRUE(dialogs.empty()) << c.name;
        // The format is stored before the guards run, so a refused save leaves the 5 behind.
        EXPECT_EQ(frame.m_nSaveFormat, 5) << c.name;
    }
}

TEST_F(SaveSelectedItems, OtherwiseTheDestinationAndTheExportDialogsRunInOrder)
{
    Provide(kProfiles, true);
    Provide(kSession, true);
    const struct {
        const char16_t* version;
        bool versionFails;
        int32_t unicodeOk;
    } versions[] = {{u"16.0.0.0", false, 1}, {u"10.0.2627", false, 0}, {u"9.0", false, 0}, {u"", true, 1}, {u"11", false, 1}};
    for (const auto& v : versions) {
        dialogs.clear();
        ProvideOutlook(true, v.version, v.versionFails);
        // A folder left from an earlier save, planted to show that the command clears it before a
        // new destination is chosen.
        frame.m_strExportFolder = CString(u"/earlier");
        frame.SaveSelectedItems(&item, 3);
        EXPECT_TRUE(boxes.empty());
        ASSERT_EQ(dialogs.size(), 2u);
        EXPECT_EQ(dialogs[0].dialog, CMainFrame::kChangeDestPathDialog);
        EXPECT_EQ(dialogs[0].format, 3);
        EXPECT_EQ(dialogs[1].dialog, CMainFrame::kSaveMsgEmlDialog);
        EXPECT_EQ(dialogs[1].item, &item);
        EXPECT_EQ(dialogs[1].item->node.pNode, item.node.pNode);
        EXPECT_EQ(dialogs[1].format, 3);
        // The pointer is set only while the dialogs need it; kept longer, it would dangle once the
        // caller's item is gone.
        EXPECT_EQ(frame.m_pSaveAsItem, nullptr);
        EXPECT_TRUE(frame.m_strExportFolder.IsEmpty());
        EXPECT_EQ(frame.m_bSkipAttachmentData, 0);
        EXPECT_EQ(frame.m_bOutlookUnicodeOk, v.unicodeOk) << QString::fromUtf16(v.version).toStdString();
    }
}

TEST_F(SaveSelectedItems, ACancelledDestinationExportsNothingAndKeepsTheFormat)
{
    ProvideOutlook(true);
    Provide(kProfiles, true);
    Provide(kSession, true);
    destinationAnswer = 2;
    frame.SaveSelectedItems(&item, 2);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog, CMainFrame::kChangeDestPathDialog);
    // The dialog hook left 2 here, so the -1 shows that the command takes the answer back after
    // reading it.
    EXPECT_EQ(frame.m_nMsgBoxResult, -1);
    EXPECT_EQ(frame.m_nSaveFormat, 2);
}

TEST_F(SaveSelectedItems, WithoutTheDestinationDialogItSaysSoAndNoItemDoesNothing)
{
    ProvideOutlook(true);
    Provide(kProfiles, true);
    Provide(kSession, true);
    frame.m_pfnModalDialog = [this](const char* name) -> intptr_t {
        dialogs.push_back({name, nullptr, 0});
        return 0; // a frame without the destination dialog
    };
    frame.SaveSelectedItems(&item, 1);
    EXPECT_EQ(boxes, std::vector<std::string>{"Save As is not available yet."});
    EXPECT_EQ(dialogs.size(), 1u);

    boxes.clear();
    dialogs.clear();
    // A call that stored the format first would turn this -1 into 1. That it survives shows that a
    // null item is turned away before anything is changed.
    frame.m_nSaveFormat = -1;
    frame.SaveSelectedItems(nullptr, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(frame.m_nSaveFormat, -1);
}

} // namespace
