/*
 * Joins an engine to its own frame and scratch folder and lets a test drive it in one of two ways.
 * Record() scripts the answers of an automation session, opens the engine's target on them and
 * hands out the new message, whose calls are then checked through Logged() and Log(). OpenStore()
 * logs on to a store file and sets `target`; Messages() then lets go of the engine's references
 * and reopens the file by its path. Both ways fill the engine's m_rdoSession, so one test takes
 * one way.
 */
#pragma once
// What the tests of the item writers share: an engine of one variant on a save's frame, writing
// either into recording objects (a session, store and folder whose new message answers as a store's
// would, every call logged) or into a real store of the mail library, read back afterwards.
#include <algorithm>
#include <string>
#include <vector>

#include "ItemOutputs.h"
#include "MailDispatchIds.h"
#include "MainFrm.h"
#include "MapiProviders.h"
#include "MapiValues.h"
#include "PstStore.h"
#include "RecordingDispatch.h"
#include "ScanEngine.h"
#include "TestTemp.h"

namespace testsupport {

// A fixture derives from this and passes the name of its scratch folder. If it is a template too,
// it must reach these members through this->, as the base depends on Engine.
template <class Engine>
class WriterTest : public ::testing::Test {
protected:
    explicit WriterTest(const char* scratchName) : scratch(scratchName) {}

    void SetUp() override
    {
        frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
        engine.m_pSession = &frame;
        engine.m_szOutputRoot = scratch.Path().string() + "/";
        frame.m_bSaveRunning = 1;
        frame.m_nSaveFormat = 6;
    }

    // --- on recording objects: the new message, whose named properties all come back as 0x8010
    RecordingObject& Record()
    {
        namespace ids = mapilib::dispid;
        // The answers have to be in place before CreateDispatch asks for this name. AnswerObject
        // returns the new child, so a chain walks down: session, stores, default store.
        provider.Provide("TaldrinDll.RDOSession", "session", [](RecordingObject& session) {
            RecordingObject& store = session.AnswerObject(ids::session::kStores, DISPATCH_PROPERTYGET, "stores")
                                         .AnswerObject(ids::stores::kDefaultStore, DISPATCH_PROPERTYGET, "store");
            store.Answer(ids::store::kEntryId, DISPATCH_PROPERTYGET, VARIANT::Bstr(u"STORE"));
            RecordingObject& root = store.AnswerObject(ids::store::kIpmRootFolder, DISPATCH_PROPERTYGET, "root");
            root.AnswerObject(ids::folder::kFolders, DISPATCH_PROPERTYGET, "subfolders")
                .AnswerObject(ids::collection::kItem, DISPATCH_METHOD, "deleted");
            session.AnswerObject(ids::session::kMessageFromId, DISPATCH_METHOD, "copy")
                .Answer(ids::item::kSubject, DISPATCH_PROPERTYGET, VARIANT::Bstr(u"Inner"));
        });
        // Checked with EXPECT because ASSERT needs a function that returns void.
        EXPECT_TRUE(engine.m_rdoSession.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
        EXPECT_EQ(engine.OpenTargetStore(), 1);
        // The reference kept in m_folderRef holds the folder alive; `folder` and `message` are
        // plain pointers into what it owns.
        m_folderRef = MakeDispatch<RecordingObject>(provider.log, "folder");
        folder = static_cast<RecordingObject*>(m_folderRef.get());
        message = &folder->AnswerObject(ids::folder::kItems, DISPATCH_PROPERTYGET, "items")
                       .AnswerObject(ids::collection::kAdd, DISPATCH_METHOD, "message");
        message->AnswerObject(ids::item::kAttachments, DISPATCH_PROPERTYGET, "attachments")
            .AnswerObject(ids::attachments::kAdd, DISPATCH_METHOD, "attachment");
        message->AnswerObject(ids::item::kRecipients, DISPATCH_PROPERTYGET, "recipients")
            .AnswerObject(ids::recipients::kAddEx, DISPATCH_METHOD, "recipient");
        // A MAPI property tag has the id in its upper 16 bits and the type in the lower:
        // 0x80100000 is id 0x8010 with type 0.
        message->Answer(ids::item::kIdsFromNames, DISPATCH_METHOD, VARIANT::I4(0x80100000));
        message->Answer(ids::item::kEntryId, DISPATCH_PROPERTYGET, VARIANT::Bstr(u"ENTRY"));
        // Drops the calls made while setting up, so the log starts with the writer's own.
        provider.log->Clear();
        return *message;
    }
    // FALSE leaves the reference with m_folderRef: the wrapper does not release it when it goes.
    CRdoFolder RecordedFolder() const { return CRdoFolder(m_folderRef.get(), FALSE); }
    // Compares whole lines, so a part of a logged call does not match.
    bool Logged(const std::string& line) const
    {
        const auto lines = provider.log->Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string Log() const
    {
        std::string all;
        for (const auto& l : provider.log->Lines())
            all += l + "\n";
        return all;
    }

    // --- on a real store: `target` is the folder `folderName` below the root
    void OpenStore(const char* folderName)
    {
        // A failed ASSERT leaves only this function; the test itself goes on, with `target` still
        // empty.
        RegisterMapiProviders();
        storePath = (scratch.Path() / "out.pst").string();
        ASSERT_TRUE(engine.m_rdoSession.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
        COleDispatchDriver store(engine.m_rdoSession.LogonPstStore(CString::FromUtf8(storePath), CString(u"Out")));
        engine.m_bUnicodeTarget = 1;
        ASSERT_EQ(engine.OpenTargetStore(), 1);
        ASSERT_TRUE(engine.m_targetDeletedItems.m_lpDispatch);
        PushFolderNameNode(engine.m_pFolderPaths, folderName);
        target = engine.OpenTargetSubfolder(CString(u"IPF.Note"));
        ASSERT_TRUE(target.m_lpDispatch);
    }
    // Closes the store and reads back the messages of a folder.
    std::vector<pstwriter::Message> Messages(const char16_t* folderName)
    {
        // Folders go before the logoff and the session last, so nothing holds the file when it is
        // reopened. A second call finds no session and just reads, but nothing can be written
        // through `target` after the first.
        if (engine.m_rdoSession.m_lpDispatch) {
            target.ReleaseDispatch();
            engine.m_targetRootFolder.ReleaseDispatch();
            engine.m_targetDeletedItems.ReleaseDispatch();
            engine.m_rdoSession.Logoff();
            engine.m_rdoSession.ReleaseDispatch();
        }
        std::string error;
        auto store = pstwriter::PstStore::Open(storePath, error);
        EXPECT_TRUE(store) << error;
        std::vector<pstwriter::Message> out;
        if (!store)
            return out;
        // A missing folder gives the same empty list as an empty one, and an unreadable message is
        // left out, so callers should check the count.
        const auto nid = store->FindFolder(store->TopOfPersonalFolders(), folderName);
        if (!nid)
            return out;
        for (const auto m : store->Messages(*nid))
            if (auto read = store->ReadMessage(m, error))
                out.push_back(std::move(*read));
        return out;
    }

    // Declared before the engine, which points to it, and therefore destroyed after it.
    CMainFrame frame{&ItemOutputs::Instance()};
    Engine engine{&ItemOutputs::Instance()};
    ScratchDir scratch;
    RecordingProvider provider;
    RecordingObject* folder = nullptr;
    RecordingObject* message = nullptr;
    CRdoFolder target;
    std::string storePath;

private:
    DispatchRef m_folderRef;
};

} // namespace testsupport
