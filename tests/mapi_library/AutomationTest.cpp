// The automation layer and the save side's wrappers: drivers hold references as the callers rely on,
// each wrapper member is one invocation with its dispatch id, kind and typed arguments, and the
// temporary profile's removal walks the profile library as the save's clean-up expects.
#include <gtest/gtest.h>

#include "ItemOutputs.h"
#include "MainFrm.h"
#include "RdoWrappers.h"
#include "RecordingDispatch.h"

namespace {

using testsupport::RecordingObject;
using testsupport::RecordingProvider;

// An object that counts how often it is alive.
class Counted : public IDispatch {
public:
    // The counter belongs to the test and is held by reference, so it has to outlive each object
    // that changes it. Creation adds one and destruction takes it away, which turns a leaked or
    // doubly released reference into a wrong number.
    explicit Counted(int& alive) : m_alive(alive) { ++m_alive; }
    ~Counted() override { --m_alive; }
    // Only the id decides the answer; the kind and the arguments are ignored. Id 1 gives a 16-bit
    // integer on purpose narrower than the VT_I4 asked for later, and an id other than 1 or 2
    // raises the object's own error.
    void Invoke(DISPID id, WORD, std::span<const VARIANT>, VARIANT& result) override
    {
        if (id == 1)
            result = VARIANT::I2(7);
        else if (id == 2)
            result = VARIANT::R8(1.5);
        else
            ThrowDispatchError(DISP_E_MEMBERNOTFOUND, u"no such member");
    }

private:
    int& m_alive;
};

TEST(AutomationTest, DriversHoldAndReleaseTheirReferences)
{
    // Declared outside the block below, so it is still there when the last driver lets go of its
    // object.
    int alive = 0;
    {
        // The driver takes over the reference the new object is born with. If it added another
        // one, the count could not return to 0 below.
        COleDispatchDriver a(new Counted(alive));
        {
            COleDispatchDriver b = a; // a copy adds a reference
            // Only a's reference goes here. b still holds the object, so the count stays at 1
            // instead of dropping to 0.
            a.ReleaseDispatch();
            EXPECT_EQ(alive, 1);
            COleDispatchDriver c;
            c = b;
            // c keeps the first object alive while b moves on to a second one, which makes two.
            // Had the assignment to c not added a reference, the first object would die here and
            // the count would be 1.
            b.AttachDispatch(new Counted(alive)); // attaching another releases the held one
            EXPECT_EQ(alive, 2);
        }
        // Leaving the block ended b and c, each the last holder of its object, and a had been
        // released before, so both objects are gone.
        EXPECT_EQ(alive, 0);
        // Detached, the object is the caller's to release.
        COleDispatchDriver d(new Counted(alive));
        // Detaching hands the reference out without releasing it, so the count stays at 1 and d
        // has nothing left to release at its own end. The caller's single Release() then destroys
        // the object.
        IDispatch* p = d.DetachDispatch();
        EXPECT_EQ(alive, 1);
        p->Release();
        EXPECT_EQ(alive, 0);
    }
}

TEST(AutomationTest, AnEmptyDriverDoesNothingAndLeavesResultsEmpty)
{
    // No object is ever attached, so each call below has to return without invoking anything: text
    // comes back empty, an object comes back null, and a method has no effect.
    CRdoMessage empty;
    EXPECT_TRUE(empty.GetSubject().IsEmpty());
    EXPECT_EQ(empty.GetAttachments(), nullptr);
    empty.Delete(VARIANT::I4(2)); // nothing thrown
    // A value that differs from zero, so the check shows that the output was left alone and not
    // merely cleared.
    int32_t n = 5;
    empty.InvokeHelper(1, DISPATCH_PROPERTYGET, VT_I4, &n);
    EXPECT_EQ(n, 5);
}

TEST(AutomationTest, ResultsAreConvertedOrRefused)
{
    int alive = 0;
    COleDispatchDriver d(new Counted(alive));
    int32_t n = 0;
    // The object answers with a 16-bit 7, and the driver has to widen it to the 32-bit type asked
    // for before writing through the pointer.
    d.InvokeHelper(1, DISPATCH_PROPERTYGET, VT_I4, &n);
    EXPECT_EQ(n, 7);
    double r = 0;
    d.InvokeHelper(2, DISPATCH_PROPERTYGET, VT_R8, &r);
    EXPECT_EQ(r, 1.5);

    // The two kinds of failure arrive as different exception types: dispatchError true expects the
    // error raised by the object itself, false expects the driver's refusal to convert a result it
    // did receive.
    struct Case {
        const char* name;
        DISPID id;
        VARTYPE want;
        bool dispatchError;
        SCODE sc;
    };
    const Case cases[] = {{"a number is no text", 1, VT_BSTR, false, DISP_E_TYPEMISMATCH},
                          {"a double is no object", 2, VT_DISPATCH, false, DISP_E_TYPEMISMATCH},
                          {"the object's own error", 3, VT_EMPTY, true, DISP_E_MEMBERNOTFOUND}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CString text;
        IDispatch* object = nullptr;
        // The output pointer is untyped, so it has to point at what the wanted type stores: a
        // CString for VT_BSTR, an interface pointer for VT_DISPATCH. In the third case the object
        // throws before there is a result to store.
        void* out = c.want == VT_BSTR ? static_cast<void*>(&text) : static_cast<void*>(&object);
        try {
            d.InvokeHelper(c.id, DISPATCH_PROPERTYGET, c.want, out);
            ADD_FAILURE() << "nothing was thrown";
        } catch (COleDispatchException* e) {
            EXPECT_TRUE(c.dispatchError);
            EXPECT_EQ(e->m_scError, c.sc);
            // MFC exceptions are thrown as pointers, so whoever catches one frees it through
            // Delete(), after the last read of its fields.
            e->Delete();
        } catch (COleException* e) {
            EXPECT_FALSE(c.dispatchError);
            EXPECT_EQ(e->m_sc, c.sc);
            e->Delete();
        }
    }
}

TEST(AutomationTest, CreateDispatchFailsWithoutThrowing)
{
    RecordingProvider provider;
    provider.Unavailable("TaldrinDll.RDOSession");
    CRdoSession session;
    // Starts out as success, so the code checked below can only have been filled in by
    // CreateDispatch.
    COleException error(S_OK);
    EXPECT_FALSE(session.CreateDispatch(CString(u"TaldrinDll.RDOSession"), &error));
    EXPECT_EQ(error.m_sc, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(session.m_lpDispatch, nullptr);
    // A maker that fails is a creation that fails.
    RegisterDispatchFactory(CString(u"TaldrinDll.RDOSession"), []() -> DispatchRef { throw std::runtime_error("down"); });
    // The exception from the maker must not get out of CreateDispatch. The call also shows that
    // the error argument may be left out.
    EXPECT_FALSE(session.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
}

// Each wrapper member, called on a recording object: the one line it logs.
TEST(AutomationTest, EveryWrapperMemberIsOneInvocation)
{
    RecordingProvider provider;
    // Every case creates its object under this one name, because the recorder cares about dispatch
    // id and kind and not about which wrapper calls it. The "o" is the prefix of each logged line.
    provider.Provide("TaldrinDll.RDOSession", "o", [](RecordingObject& o) {
        // These two ids are given answers because their cases check what the wrapper returns as
        // well as what it logs.
        o.Answer(0x116, DISPATCH_PROPERTYGET, VARIANT::Bstr(u"16.0.0.0"));
        o.AnswerObject(0x14, DISPATCH_METHOD, "msg");
    });
    struct Case {
        const char* expected;
        std::function<void(COleDispatchDriver&)> call;
    };
    const Case cases[] = {
        {"o 0x116 get ()", [](COleDispatchDriver& d) { EXPECT_EQ(static_cast<COutlookApplication&>(d).GetVersion(), CString(u"16.0.0.0")); }},
        {"o 0x12 method ()", [](COleDispatchDriver& d) { static_cast<CRdoSession&>(d).Logoff(); }},
        {"o 0x14 method (BSTR \"/tmp/a.msg\", BOOL TRUE)",
         [](COleDispatchDriver& d) {
             // The wrapper returns a bare pointer. Putting it in a CRdoMessage gives the reference
             // an owner that releases it when the lambda ends.
             CRdoMessage m(static_cast<CRdoSession&>(d).CreateMsgFileMessage(u"/tmp/a.msg"));
             EXPECT_NE(m.m_lpDispatch, nullptr);
         }},
        {"o 0x6002003E method (BSTR \"u@x\", BSTR \"u@x\", BSTR \"pw\")",
         [](COleDispatchDriver& d) { static_cast<CRdoSession&>(d).LogonOffice365(u"u@x", u"u@x", u"pw"); }},
        {"o 0x9 get ()", [](COleDispatchDriver& d) { static_cast<CRdoStore&>(d).GetEntryID(); }},
        {"o 0x11 get ()", [](COleDispatchDriver& d) { static_cast<CRdoFolder&>(d).GetItems(); }},
        {"o 0xE get ()", [](COleDispatchDriver& d) { static_cast<CRdoFolder&>(d).GetCleanupObject(); }},
        {"o 0x0 get ()", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).GetSubject(); }},
        {"o 0xB get ()", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).GetBody(); }},
        {"o 0xE get ()", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).GetCC(); }},
        {"o 0x34 get ()", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).GetSenderName(); }},
        {"o 0x40 get ()", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).GetTo(); }},
        {"o 0x37 method (I4 2)", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).Delete(VARIANT::I4(2)); }},
        {"o 0x49 get ()", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).GetAttachments(); }},
        {"o 0xC9 get ()", [](COleDispatchDriver& d) { static_cast<CRdoMessage&>(d).GetEntryID(); }},
        {"o 0x67 get ()", [](COleDispatchDriver& d) { static_cast<CRdoAttachment&>(d).GetFileName(); }},
        {"o 0x65 method (BSTR \"Ann\")", [](COleDispatchDriver& d) { static_cast<CRdoRecipients&>(d).Add(VARIANT::Bstr(u"Ann")); }},
        {"o 0x1 get ()", [](COleDispatchDriver& d) { static_cast<CProfManProfile&>(d).GetName(); }},
        // The display name and the flag are always "Personal Folders" and FALSE.
        {"o 0x3 method (BSTR \"MSPST MS\", BSTR \"Personal Folders\", BOOL FALSE, I4 77)",
         [](COleDispatchDriver& d) { static_cast<CProfManServices&>(d).Add(u"MSPST MS", u"Other", TRUE, 77); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Cleared before the object is created, so a line logged by the creation itself would also
        // break the comparison below.
        provider.log->Clear();
        COleDispatchDriver d;
        ASSERT_TRUE(d.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
        c.call(d);
        // The whole log is compared with a one-line list, so a second invocation fails the case
        // just as a wrong id, kind or argument does.
        EXPECT_EQ(provider.log->Lines(), std::vector<std::string>{c.expected});
    }
}

TEST(AutomationTest, AWrapperRaisesTheObjectsErrorAndCatchesNothing)
{
    RecordingProvider provider;
    // 0x12 as a method is what Logoff() invokes, as the table above shows, so this makes that one
    // call fail.
    provider.Provide("TaldrinDll.RDOSession", "session", [](RecordingObject& o) { o.Fail(0x12, DISPATCH_METHOD); });
    CRdoSession session;
    ASSERT_TRUE(session.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
    try {
        session.Logoff();
        ADD_FAILURE() << "nothing was thrown";
    } catch (COleDispatchException* e) {
        EXPECT_EQ(e->m_scError, E_FAIL);
        // The description names the object and the id, which tells a reader of the error which
        // call failed.
        EXPECT_NE(e->m_strDescription.ToUtf8().find("session 0x12"), std::string::npos);
        e->Delete();
    }
}

// --- The temporary profile's removal

struct ProfileCase {
    const char* name;
    // UTF-8; an empty string stands for a frame that has no temporary profile.
    const char* tempName;
    std::vector<const char*> profiles;
    std::vector<int> failingMembers; // positions whose profile cannot be read
    // When set, each read of the count throws, so the search never learns how many positions there
    // are.
    bool countFails = false;
    int removed;                     // 0: none
};

// Answers one thing, property 0x1 with its name, which is the invocation
// CProfManProfile::GetName() makes. Anything else raises an error, so an unexpected call on a
// profile shows up.
class NamedProfile : public IDispatch {
public:
    explicit NamedProfile(std::string name) : m_name(std::move(name)) {}
    void Invoke(DISPID id, WORD kind, std::span<const VARIANT>, VARIANT& result) override
    {
        if (id != 0x1 || kind != DISPATCH_PROPERTYGET)
            ThrowDispatchError(DISP_E_MEMBERNOTFOUND, u"profile");
        result = VARIANT::Bstr(CString::FromUtf8(m_name));
    }

private:
    std::string m_name;
};

// The profile collection of one case; logs "count", "get i" and "remove i".
class ProfilesDouble : public IDispatch {
public:
    // Case and log are kept by reference and must outlive the object; the log is read after the
    // object has done its work.
    ProfilesDouble(const ProfileCase& c, std::vector<std::string>& log) : m_c(c), m_log(log) {}
    void Invoke(DISPID id, WORD kind, std::span<const VARIANT> args, VARIANT& result) override
    {
        if (id == 0x1 && kind == DISPATCH_PROPERTYGET) {
            // Logged before the failure is raised, so a count that throws still leaves its entry.
            m_log.push_back("count");
            if (m_c.countFails)
                ThrowDispatchError(E_FAIL, u"count");
            result = VARIANT::I4(static_cast<int32_t>(m_c.profiles.size()));
        } else if (id == 0x2 && kind == DISPATCH_PROPERTYGET && args.size() == 1 && args[0].vt == VT_I4) {
            const int i = args[0].lVal;
            m_log.push_back("get " + std::to_string(i));
            // Positions count from 1, so {1} makes the first profile unreadable while the second
            // still answers.
            if (std::find(m_c.failingMembers.begin(), m_c.failingMembers.end(), i) != m_c.failingMembers.end())
                ThrowDispatchError(E_FAIL, u"member");
            result.vt = VT_DISPATCH;
            // Position 1 is element 0 of the vector. at() turns a position outside the list into
            // an exception instead of a read past its end.
            result.pdispVal = MakeDispatch<NamedProfile>(m_c.profiles.at(static_cast<size_t>(i - 1)));
        } else if (id == 0x4 && kind == DISPATCH_METHOD && args.size() == 1 && args[0].vt == VT_I4) {
            // The removal is recorded but the list keeps its length, so a search that went on
            // after its first match would find the second one and log another removal.
            m_log.push_back("remove " + std::to_string(args[0].lVal));
        } else {
            ThrowDispatchError(DISP_E_MEMBERNOTFOUND, u"profiles");
        }
    }

private:
    const ProfileCase& m_c;
    std::vector<std::string>& m_log;
};

TEST(AutomationTest, RemoveTempProfileRemovesTheFirstMatchOnly)
{
    // For "letter case aside" the log has to end in "remove 2", with a "count" directly before
    // "get 1" and before "get 2". In the last row the names differ in ä and Ä only, which must not
    // count as equal, so nothing is removed.
    const ProfileCase cases[] = {
        {"no temporary profile: nothing is created", "", {"Quorvan Profile1"}, {}, false, 0},
        {"letter case aside", "quorvan PROFILE1", {"Outlook", "Quorvan Profile1"}, {}, false, 2},
        {"no such profile", "Quorvan Profile9", {"Outlook", "Quorvan Profile1"}, {}, false, 0},
        {"only the first of two", "Quorvan Profile1", {"Quorvan Profile1", "QUORVAN PROFILE1"}, {}, false, 1},
        {"a failing member is skipped", "Quorvan Profile1", {"Quorvan Profile1", "Quorvan Profile1"}, {1}, false, 2},
        {"a failing count ends the search", "Quorvan Profile1", {"Quorvan Profile1"}, {}, true, 0},
        {"only A to Z fold", "\xC3\xA4rger", {"\xC3\x84RGER"}, {}, false, 0},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        int made = 0;
        // The maker captures locals of this loop pass by reference, so it must be unregistered
        // before they go out of scope; registering nullptr below does that.
        RegisterDispatchFactory(CString(u"ProfMan.Profiles"), [&]() {
            ++made;
            return MakeDispatch<ProfilesDouble>(c, log);
        });
        CMainFrame frame{&ItemOutputs::Instance()};
        frame.m_strTempProfileName = CString::FromUtf8(c.tempName);
        frame.RemoveTempProfile();
        RegisterDispatchFactory(CString(u"ProfMan.Profiles"), nullptr);

        // An empty name has the terminator as its first character, so the expected number of
        // creations is 0. With a name the collection is made once, even when nothing matches.
        EXPECT_EQ(made, *c.tempName ? 1 : 0);
        const auto removals = std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("remove", 0) == 0; });
        EXPECT_EQ(removals, c.removed ? 1 : 0);
        if (c.removed) {
            // The removal being the last entry means that nothing was read from the collection
            // after it.
            EXPECT_EQ(log.back(), "remove " + std::to_string(c.removed));
        }
        // The count is read again before every position.
        for (size_t i = 1; i < log.size(); ++i) {
            if (log[i].rfind("get", 0) == 0) {
                EXPECT_EQ(log[i - 1], "count");
            }
        }
        EXPECT_EQ(frame.m_strTempProfileName, CString::FromUtf8(c.tempName)); // the name stays
    }
}

TEST(AutomationTest, KillOutlookOnlyForgetsTheWorkers)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    // Not a thread at all, merely a pointer that isn't null. The test depends on KillOutlook()
    // clearing both members without touching what they point to.
    CWinThread* fake = reinterpret_cast<CWinThread*>(&frame);
    frame.m_pProgressThread = fake;
    frame.m_pSecondThread = fake;
    frame.KillOutlook();
    EXPECT_EQ(frame.m_pProgressThread.load(), nullptr);
    EXPECT_EQ(frame.m_pSecondThread.load(), nullptr);
}

} // namespace
