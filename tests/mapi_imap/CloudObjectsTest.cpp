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

using mapilib::DispatchCalls;

constexpr uint32_t kSubjectTag = 0x0037001F;

// True when the call raised the library's error (deleted here).
template <class Call>
bool Refused(Call&& call)
{
    try {
        call();
        return false;
    } catch (CException* e) {
        e->Delete();
        return true;
    }
}

class CloudObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.Start())
            GTEST_SKIP() << server.Why();
        imap::ServerSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.Port();
        settings.caFile = server.CaFile().string();
        settings.timeoutSeconds = 20;
        imap::SetServerOverride(settings);
        const CString user = CString::FromUtf8(server.Settings().user);
        session.Do(0x6002003E, {VARIANT::Bstr(user), VARIANT::Bstr(user),
                                VARIANT::Bstr(CString::FromUtf8(server.Settings().password))});
    }
    void TearDown() override { imap::SetServerOverride(std::nullopt); }

    DispatchCalls Store() { return session.Get(0x6).Get(0x4); }

    static DispatchCalls NewMail(DispatchCalls folder, const char16_t* subject)
    {
        DispatchCalls item = folder.Get(0x11).Call(0x4, {VARIANT::Bstr(CString(u"IPM.Note"))});
        item.Put(0x3, {VARIANT::I4(static_cast<int32_t>(kSubjectTag)), VARIANT::Bstr(CString(subject))});
        return item;
    }

    testsupport::ImapServer server;
    DispatchCalls session{mapilib::MakeSession().release()};
};

TEST_F(CloudObjectsTest, FoldersAreFoundOrMadeAndItemsGoUpWholeAtTheirSave)
{
    DispatchCalls root = Store().Get(0x68);
    ASSERT_TRUE(root.m_lpDispatch);
    DispatchCalls folders = root.Get(0x12);
    EXPECT_FALSE(folders.Call(0x9, {VARIANT::Bstr(CString(u"Projekte – 東京"))}).m_lpDispatch) << "not there yet";
    DispatchCalls made = folders.Call(0x4, {VARIANT::Bstr(CString(u"Projekte – 東京")), VARIANT::Bstr(CString(u"IPF.Note"))});
    DispatchCalls found = root.Get(0x12).Call(0x9, {VARIANT::Bstr(CString(u"projekte – 東京"))});
    ASSERT_TRUE(found.m_lpDispatch) << "found again by name, letter case aside";
    EXPECT_EQ(found.Text(0x0).ToUtf16(), u"Projekte – 東京");

    DispatchCalls item = NewMail(found, u"One whole message");
    EXPECT_EQ(found.Get(0x11).Int(0x1), 0) << "nothing goes up before the save";
    item.Do(0x6);
    EXPECT_EQ(found.Get(0x11).Int(0x1), 1);
    EXPECT_FALSE(item.Text(0xC9).IsEmpty());
    EXPECT_TRUE(Refused([&] { item.Do(0x6); })) << "a message goes up once";
}

TEST_F(CloudObjectsTest, AMailInsideAnotherWaitsInMemoryAndGoesUpInsideItsParent)
{
    DispatchCalls store = Store();
    DispatchCalls root = store.Get(0x68);
    DispatchCalls waiting = store.Get(mapilib::dispid::store::kWaitingPlace);
    ASSERT_TRUE(waiting.m_lpDispatch);

    DispatchCalls inner = NewMail(waiting, u"Inner mail");
    inner.Do(0x6);
    const CString entryId = inner.Text(0xC9);
    ASSERT_FALSE(entryId.IsEmpty());
    EXPECT_EQ(waiting.Get(0x11).Int(0x1), 1);

    DispatchCalls inbox = root.Get(0x12).Call(0x4, {VARIANT::Bstr(CString(u"Inbox")), VARIANT::Bstr(CString(u"IPF.Note"))});
    DispatchCalls parent = NewMail(inbox, u"Parent mail");
    DispatchCalls copy = session.Call(0x9, {VARIANT::Bstr(entryId), VARIANT::Missing(), VARIANT::I4(16)});
    ASSERT_TRUE(copy.m_lpDispatch) << "found again by its entry id";
    parent.Get(0x49).Call(0x65, {VARIANT::Dispatch(copy.m_lpDispatch), VARIANT::I4(5), VARIANT::I4(1),
                                 VARIANT::Bstr(CString(u"Inner mail"))});
    parent.Do(0x6);
    copy.Do(0x37, {VARIANT::I4(0)});
    EXPECT_EQ(waiting.Get(0x11).Int(0x1), 0) << "gone from memory once its parent holds it";
    EXPECT_TRUE(Refused([&] { session.Call(0x9, {VARIANT::Bstr(entryId), VARIANT::Missing(), VARIANT::I4(16)}); }));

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
    EXPECT_EQ(mailbox->Count(*folder, error), 1u);
    const auto raw = mailbox->Fetch(*folder, 1, error);
    ASSERT_TRUE(raw) << error.text;
    EXPECT_NE(raw->find("Subject: Parent mail"), std::string::npos);
    EXPECT_NE(raw->find("message/rfc822"), std::string::npos);
    EXPECT_NE(raw->find("Subject: Inner mail"), std::string::npos);
}

TEST_F(CloudObjectsTest, ALogOnFailureSaysWhyAndLeavesNoMailbox)
{
    DispatchCalls other(mapilib::MakeSession().release());
    const CString user = CString::FromUtf8(server.Settings().user);
    EXPECT_TRUE(Refused([&] {
        other.Do(0x6002003E, {VARIANT::Bstr(user), VARIANT::Bstr(user), VARIANT::Bstr(CString(u"wrong"))});
    }));
    EXPECT_EQ(mapilib::CloudLogOnFailure(other.m_lpDispatch), imap::Failure::Refused);
    EXPECT_FALSE(mapilib::CloudMailboxOf(other.m_lpDispatch));
    EXPECT_EQ(mapilib::CloudLogOnFailure(session.m_lpDispatch), imap::Failure::None);
    session.Do(0x12);
    EXPECT_TRUE(Refused([&] { Store(); })) << "logged off: no store";
}

} // namespace
