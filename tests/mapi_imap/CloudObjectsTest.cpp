// The library session's objects over the cloud mailbox, as the save walk drives them: the store and
// its root, folders found or made by name, items that go up whole at their save, and the waiting
// place where a mail found inside another waits in memory until its parent takes it.
#include <gtest/gtest.h>

#include "CloudMailbox.h"
#include "CodePage.h"
#include "DispatchCalls.h"
#include "ImapServer.h"
#include "MailObjects.h"

namespace {

namespace dispid = mapilib::dispid;

using mapilib::DispatchCalls;

// A MAPI property tag holds the property id in its high half, 0x0037, and the value's type in its
// low half, 0x001F for a Unicode string, so the value NewMail puts under it is a BSTR.
constexpr uint32_t kSubjectTag = 0x0037001F;

// True when the call raised the library's error (deleted here).
template <class Call>
bool Refused(Call&& call)
{
    try {
        call();
        // Only a CException pointer counts as a refusal. Anything else thrown passes through and
        // fails the test instead of looking like the expected error.
        return false;
    } catch (CException* e) {
        e->Delete();
        return true;
    }
}

// Each test gets a fresh fixture, so a fresh server and a fresh session that SetUp has already
// logged on.
class CloudObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, so the test body doesn't run. TearDown still does,
        // and clearing an override that was never set must stay harmless.
        if (!server.Start())
            GTEST_SKIP() << server.Why();
        imap::ServerSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.Port();
        settings.caFile = server.CaFile().string();
        settings.timeoutSeconds = 20;
        // The logon below passes only the user and the password, no host or port, so the override
        // has to be in place before it.
        imap::SetServerOverride(settings);
        const CString user = CString::FromUtf8(server.Settings().user);
        session.Do(dispid::session::kLogonCloud, {VARIANT::Bstr(user), VARIANT::Bstr(user),
                                VARIANT::Bstr(CString::FromUtf8(server.Settings().password))});
    }
    // The override is set by a free function and not on the session, so without this it would
    // outlast the fixture.
    void TearDown() override { imap::SetServerOverride(std::nullopt); }

    // Walks from the session anew at each call and caches nothing, which is why the last test can
    // use it to see that the logoff took effect.
    DispatchCalls Store() { return session.Get(dispid::session::kStores).Get(dispid::stores::kDefaultStore); }

    // Leaves the item unsaved, so that each test chooses when it goes up.
    static DispatchCalls NewMail(DispatchCalls folder, const char16_t* subject)
    {
        DispatchCalls item =
            folder.Get(dispid::folder::kItems).Call(dispid::collection::kAdd, {VARIANT::Bstr(CString(u"IPM.Note"))});
        // An indexed property put: the tag is the index and comes first, the new value comes last.
        // The tag is below 0x80000000, so the cast to a signed I4 keeps its value.
        item.Put(dispid::item::kFields, {VARIANT::I4(static_cast<int32_t>(kSubjectTag)), VARIANT::Bstr(CString(subject))});
        return item;
    }

    testsupport::ImapServer server;
    // release() gives up the returned pointer's ownership, so the interface has no second owner.
    // Declared after the server, the session is destroyed before it.
    DispatchCalls session{mapilib::MakeSession().release()};
};

TEST_F(CloudObjectsTest, FoldersAreFoundOrMadeAndItemsGoUpWholeAtTheirSave)
{
    DispatchCalls root = Store().Get(dispid::store::kIpmRootFolder);
    ASSERT_TRUE(root.m_lpDispatch);
    DispatchCalls folders = root.Get(dispid::folder::kFolders);
    // A name that isn't there gives an empty object and raises nothing, so this checks the pointer
    // and doesn't use Refused.
    EXPECT_FALSE(folders.Call(dispid::collection::kItem, {VARIANT::Bstr(CString(u"Projekte – 東京"))}).m_lpDispatch) << "not there yet";
    DispatchCalls made =
        folders.Call(dispid::collection::kAdd, {VARIANT::Bstr(CString(u"Projekte – 東京")), VARIANT::Bstr(CString(u"IPF.Note"))});
    // Asks the root for its folders again and spells the name with a small p. The name check below
    // then shows that the stored spelling comes back, not the one asked for.
    DispatchCalls found =
        root.Get(dispid::folder::kFolders).Call(dispid::collection::kItem, {VARIANT::Bstr(CString(u"projekte – 東京"))});
    ASSERT_TRUE(found.m_lpDispatch) << "found again by name, letter case aside";
    EXPECT_EQ(found.Text(dispid::folder::kName).ToUtf16(), u"Projekte – 東京");

    DispatchCalls item = NewMail(found, u"One whole message");
    EXPECT_EQ(found.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 0) << "nothing goes up before the save";
    item.Do(dispid::item::kSave);
    EXPECT_EQ(found.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 1);
    EXPECT_FALSE(item.Text(dispid::item::kEntryId).IsEmpty());
    EXPECT_TRUE(Refused([&] { item.Do(dispid::item::kSave); })) << "a message goes up once";
}

TEST_F(CloudObjectsTest, AMailInsideAnotherWaitsInMemoryAndGoesUpInsideItsParent)
{
    DispatchCalls store = Store();
    DispatchCalls root = store.Get(dispid::store::kIpmRootFolder);
    DispatchCalls waiting = store.Get(dispid::store::kWaitingPlace);
    ASSERT_TRUE(waiting.m_lpDispatch);

    DispatchCalls inner = NewMail(waiting, u"Inner mail");
    inner.Do(dispid::item::kSave);
    // Copied out as text because the lookups below go by the id alone and don't use the inner
    // object.
    const CString entryId = inner.Text(dispid::item::kEntryId);
    ASSERT_FALSE(entryId.IsEmpty());
    EXPECT_EQ(waiting.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 1);

    DispatchCalls inbox = root.Get(dispid::folder::kFolders)
                              .Call(dispid::collection::kAdd, {VARIANT::Bstr(CString(u"Inbox")), VARIANT::Bstr(CString(u"IPF.Note"))});
    DispatchCalls parent = NewMail(inbox, u"Parent mail");
    // Called twice: first it must find the waiting mail, and after the delete the same call must
    // raise an error.
    const auto findAgain = [&] {
        return session.Call(dispid::session::kMessageFromId, {VARIANT::Bstr(entryId), VARIANT::Missing(), VARIANT::I4(16)});
    };
    DispatchCalls copy = findAgain();
    ASSERT_TRUE(copy.m_lpDispatch) << "found again by its entry id";
    parent.Get(dispid::item::kAttachments)
        .Call(dispid::attachments::kAdd, {VARIANT::Dispatch(copy.m_lpDispatch), VARIANT::I4(5), VARIANT::I4(1),
                                          VARIANT::Bstr(CString(u"Inner mail"))});
    // The parent is saved before the waiting copy is deleted. The checks then see the count fall
    // from 1 to 0 and the entry id stop resolving.
    parent.Do(dispid::item::kSave);
    copy.Do(dispid::item::kDelete, {VARIANT::I4(0)});
    EXPECT_EQ(waiting.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 0) << "gone from memory once its parent holds it";
    EXPECT_TRUE(Refused([&] { findAgain(); }));

    // The mailbox holds the parent alone, with the inner mail as its message/rfc822 part; its
    // "Deleted Items" is never made for the wait.
    auto mailbox = mapilib::CloudMailboxOf(session.m_lpDispatch);
    ASSERT_TRUE(mailbox);
    imap::Error error;
    const auto top = mailbox->Subfolders(mailbox->Root(), error);
    for (const imap::CloudFolder& f : top)
        EXPECT_NE(f.name, u"Deleted Items");
    const auto folder = mailbox->OpenFolder(mailbox->Root(), u"Inbox", error);
    ASSERT_TRUE(folder) << error.text;
    // One message, not two: the inner mail must not have gone up as a message of its own.
    EXPECT_EQ(mailbox->Count(*folder, error), 1u);
    const auto raw = mailbox->Fetch(*folder, 1, error);
    ASSERT_TRUE(raw) << error.text;
    // All three searches run over the one fetched message. The subjects are plain ASCII, so they
    // can stand in the headers unencoded.
    EXPECT_NE(raw->find("Subject: Parent mail"), std::string::npos);
    EXPECT_NE(raw->find("message/rfc822"), std::string::npos);
    EXPECT_NE(raw->find("Subject: Inner mail"), std::string::npos);
}

TEST_F(CloudObjectsTest, ALogOnFailureSaysWhyAndLeavesNoMailbox)
{
    // A second session, so that the failure here can be told apart from the fixture's session,
    // which is logged on and must still report None below.
    DispatchCalls other(mapilib::MakeSession().release());
    const CString user = CString::FromUtf8(server.Settings().user);
    EXPECT_TRUE(Refused([&] {
        other.Do(dispid::session::kLogonCloud, {VARIANT::Bstr(user), VARIANT::Bstr(user), VARIANT::Bstr(CString(u"wrong"))});
    }));
    // The reason is kept with the session and can be read after the error object is gone.
    EXPECT_EQ(mapilib::CloudLogOnFailure(other.m_lpDispatch), imap::Failure::Refused);
    EXPECT_FALSE(mapilib::CloudMailboxOf(other.m_lpDispatch));
    EXPECT_EQ(mapilib::CloudLogOnFailure(session.m_lpDispatch), imap::Failure::None);
    session.Do(dispid::session::kLogoff);
    EXPECT_TRUE(Refused([&] { Store(); })) << "logged off: no store";
}

} // namespace
