// The mail library by dispatch only: a new store through the session, folders, items with their
// values, recipients and attachments, saves and entry ids, the embedded road through "Deleted Items",
// profiles, and every refusal. What was written is read back from the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "FileContents.h"
#include "MkpstReadBack.h"
#include "CompressedRtf.h"
#include "DispatchCalls.h"
#include "MailObjects.h"
#include "MapiProviders.h"
#include "MapiValues.h"
#include "PstStore.h"
#include "RdoWrappers.h"
#include "RunCommand.h"
#include "TestTemp.h"
#include "ItemBuilder.h"
#include "TextConvert.h"

namespace fs = std::filesystem;

namespace {

namespace dispid = mapilib::dispid;
using D = mapilib::DispatchCalls;

// Text arguments are written as UTF-8 literals here and converted once, so non-ASCII letters can
// stand in the calls directly.
VARIANT B(const char* utf8) { return VARIANT::Bstr(CString::FromUtf8(utf8)); }

// The error text and code of a call that must fail.
template <class Fn>
std::pair<SCODE, std::string> Refusal(Fn&& fn)
{
    // The code tells three outcomes apart: the object's own error gives its code, another MFC
    // exception gives 1, and no exception gives 0. Neither 1 nor 0 is a failure code, so a call
    // that wrongly succeeds cannot match an expected refusal.
    try {
        fn();
    } catch (COleDispatchException* e) {
        // Code and text are copied out first, because Delete() frees the exception they come from.
        std::pair<SCODE, std::string> r{e->m_scError, e->m_strDescription.ToUtf8()};
        e->Delete();
        return r;
    } catch (CException* e) {
        e->Delete();
        return {1, "not the object's own error"};
    }
    return {0, "nothing was refused"};
}

// Looks for the id half of a tag, so 0x0037 finds the property put as 0x0037001F. Named properties
// are passed over, since their ids are handed out by the store and could not be known here. Null
// when absent.
const pstwriter::Property* Find(const std::vector<pstwriter::Property>& props, uint16_t id)
{
    for (const auto& p : props)
        if (!p.named && p.id == id)
            return &p;
    return nullptr;
}

// Compares the number within the property set but not the set itself, so a test using it must not
// store the same number under two sets.
const pstwriter::Property* FindNamed(const std::vector<pstwriter::Property>& props, uint32_t lid)
{
    for (const auto& p : props)
        if (p.named && p.named->lid == lid)
            return &p;
    return nullptr;
}

// A missing property becomes "(none)" instead of a null access, so a failing comparison shows what
// was wrong.
std::u16string TextOf(const pstwriter::Property* p) { return p ? pstwriter::FromUtf16Le(p->data) : u"(none)"; }

// Reads up to eight bytes, lowest first: 02 00 00 00 gives 2. Shorter values are filled up with
// zeros, so flags, longs and dates can share it. A missing property also gives 0, so a comparison
// with 0 would not prove that it exists.
uint64_t U64(const pstwriter::Property* p)
{
    uint64_t v = 0;
    for (size_t i = 0; p && i < p->data.size() && i < 8; ++i)
        v |= uint64_t{p->data[i]} << (8 * i);
    return v;
}

// Tests create a store with NewStore, fill items through dispatch calls and save them, then hand
// the entry id to ReadBack, which opens the file with the separate store reader. The members
// session, root, deleted and path are shared by these helpers, so a test that makes its store
// another way has to set them itself.
class MailLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterMapiProviders();
        // Profiles outlast a single test object, so leftovers are dropped first; the profile test
        // below counts on finding exactly the one it adds.
        mapilib::ClearProfiles();
    }

    // A session logged on to a new store at `name`; the store's IPM root and "Deleted Items".
    void NewStore(const std::string& name)
    {
        path = dir.Path() / name;
        // A fatal assertion in a helper leaves the helper only. The test itself goes on and meets
        // the empty drivers afterwards.
        ASSERT_TRUE(session.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
        // Arguments go by position, so the ones not given are passed as Missing to keep the third
        // in its place.
        session.Call(dispid::session::kLogonPstStore, {VARIANT::Bstr(CString::FromUtf8(path.string())), VARIANT::Missing(),
                                  B("Quorvan Taldrin Brevanto"), VARIANT::Missing(), VARIANT::Missing()});
        OpenRoot();
    }
    // Kept apart from NewStore because a session logged on through a profile needs the same two
    // folders without creating a store this way.
    void OpenRoot()
    {
        D store = session.Get(dispid::session::kStores).Get(dispid::stores::kDefaultStore);
        root = store.Get(dispid::store::kIpmRootFolder);
        ASSERT_NE(root.m_lpDispatch, nullptr);
        deleted = root.Get(dispid::folder::kFolders).Call(dispid::collection::kItem, {B("Deleted Items")});
        ASSERT_NE(deleted.m_lpDispatch, nullptr);
    }
    // The new item belongs to the folder's collection but is not counted there until it has been
    // saved.
    D NewItem(D& folder, const char* cls = "IPM.Note")
    {
        return folder.Get(dispid::folder::kItems).Call(dispid::collection::kAdd, {B(cls)});
    }
    // Goes from the hex entry id to the message: commit, open the file, decode the id, read the
    // node. It gives nothing on any failed step, so callers assert the result before using it. It
    // also works after the log-off, as several tests call it then.
    std::optional<pstwriter::Message> ReadBack(const CString& entryId)
    {
        std::string error;
        // The session's store writes in batches: its file holds what was saved once committed.
        if (!mapilib::CommitStore(session.m_lpDispatch, error)) {
            ADD_FAILURE() << error;
            return std::nullopt;
        }
        auto store = pstwriter::PstStore::Open(path.string(), error);
        if (!store)
            return std::nullopt;
        const auto key = store->RecordKey();
        const auto bytes = mapilib::HexBytes(entryId.q());
        // 48 hex digits make 24 bytes, and the node id is in the last four, so a text of another
        // length must not be indexed.
        if (!bytes || bytes->size() != 24)
            return std::nullopt;
        // The lowest byte comes first: 24 00 20 00 gives 0x00200024. The last byte is widened
        // before the shift, because a set top bit would not fit into a signed int.
        const uint32_t nid = (*bytes)[20] | (*bytes)[21] << 8 | (*bytes)[22] << 16 | uint32_t{(*bytes)[23]} << 24;
        return store->ReadMessage(nid, error);
    }

    // Declared first and therefore destroyed last: the folders and the session let go of the store
    // before the directory that holds its file is finished with.
    testsupport::ScratchDir dir{"mapi"};
    fs::path path;
    D session;
    D root;
    D deleted;
};

TEST_F(MailLibraryTest, ANewStoreIsAnEmptyPstOfFixedSizeThatOtherReadersOpen)
{
    NewStore("empty.pst");
    EXPECT_EQ(root.Text(dispid::folder::kName), CString(u"Top of Personal Folders"));
    // The size is taken after the log-off, when the session no longer has anything to write.
    session.Do(dispid::session::kLogoff);
    // 265 KiB, the size of a store with its standard folders and no items. The growth test starts
    // from the same number.
    EXPECT_EQ(fs::file_size(path), 271360u);
    // The outside reader is optional: where the shell does not find it, this check is left out and
    // the test still passes.
    if (std::system("command -v pffinfo >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("pffinfo '" + path.string() + "' >/dev/null 2>&1").c_str()), 0);
    }
    // A second new store at the same path is refused: nothing is overwritten.
    const auto r = Refusal([&] { session.Call(dispid::session::kLogonPstStore, {VARIANT::Bstr(CString::FromUtf8(path.string()))}); });
    EXPECT_EQ(r.first, E_FAIL);
    // The refusal alone would not show that the existing file had not been cut or rewritten first;
    // its unchanged size is the second half of the check.
    EXPECT_EQ(fs::file_size(path), 271360u);
}

// Values by tag and through the item's dispatch ids, as the file holds them.
TEST_F(MailLibraryTest, ValuesAreStoredWithTheTypeTheirTagNames)
{
    NewStore("values.pst");
    D inbox = root.Get(dispid::folder::kFolders).Call(dispid::collection::kAdd, {B("Inbox"), B("IPF.Note")});
    D item = NewItem(inbox);
    item.Put(dispid::item::kSubject, {B("Grüße, Привет")});
    item.Put(dispid::item::kBody, {B("plain body")});
    item.Put(dispid::item::kImportance, {VARIANT::I4(2)});
    // The HTML arrives as Unicode text before its code page is known. The file must still hold é
    // as the single byte E9, its code in 1252, and not as the two bytes C3 A9 used here.
    item.Put(dispid::item::kHtmlBody, {B("<p>caf\xC3\xA9</p>")});
    item.Put(dispid::item::kInternetCodepage, {VARIANT::I4(1252)});
    item.Put(dispid::item::kRtfBody, {B("{\\rtf1 hello}")});
    // A tag carries the property id in its upper 16 bits and the type in the lower ones:
    // 0x0C1A001E is property 0x0C1A with type 0x001E. The type asks for 8-bit text, yet the file
    // is to hold Unicode.
    item.Put(dispid::item::kFields, {VARIANT::I4(0x0C1A001E), B("Ann Sender")});        // PT_STRING8 -> PT_UNICODE
    item.Put(dispid::item::kFields, {VARIANT::I4(0x0E060040), VARIANT::Date(45000.5)}); // DATE by tag: UTC fields
    item.Put(dispid::item::kFields, {VARIANT::I4(0x0057000B), VARIANT::I2(1)});         // a flag from I2
    // Any non-zero number has to become a plain 1 in the file, not a 7.
    item.Put(dispid::item::kFields, {VARIANT::I4(0x0058000B), VARIANT::I4(7)});         // from a non-zero I4
    // The opposite direction, a flag put under a tag of type long. It has to be accepted; the
    // stored value is not read back.
    item.Put(dispid::item::kFields, {VARIANT::I4(0x10800003), VARIANT::Bool(true)});
    item.Put(dispid::item::kFields, {VARIANT::I4(0x3FFB0102), VARIANT::Bytes({})});     // an empty array: not stored
    item.Put(dispid::item::kFields, {VARIANT::I4(0x3FFA0102), VARIANT::Bytes({1, 2, 3})});
    // Asks the store for the id of a named property, given by set and number. It is a lambda
    // because it is called twice to show that the answer does not change.
    const auto commonTag = [&] {
        return item.Int(dispid::item::kIdsFromNames, {B("{00062008-0000-0000-C000-000000000046}"), VARIANT::I4(0x8580)},
                        DISPATCH_METHOD);
    };
    const int32_t lid = commonTag();
    // The type half is zero, so a caller can OR in the type it wants, as the puts below do. The id
    // half lies at 0x8000 or above, the range kept for named properties.
    EXPECT_EQ(lid & 0xFFFF, 0);
    EXPECT_GE(static_cast<uint32_t>(lid) >> 16, 0x8000u);
    EXPECT_EQ(commonTag(), lid); // stable
    item.Put(dispid::item::kFields, {VARIANT::I4(lid | 0x0005), VARIANT::R8(0.25)});
    // Here the property is named by a string instead of a number, which the same method has to
    // accept.
    const int32_t keywords =
        item.Int(dispid::item::kIdsFromNames, {B("{00020329-0000-0000-C000-000000000046}"), B("Keywords")}, DISPATCH_METHOD);
    // Of the four elements the empty variant and the empty string are dropped, so the file is to
    // hold just "a" and "b".
    item.Put(dispid::item::kFields, {VARIANT::I4(keywords | 0x101F), VARIANT::Array({B("a"), VARIANT(), B(""), B("b")})});
    EXPECT_EQ(item.Text(dispid::item::kBody), CString(u"plain body"));
    item.Do(dispid::item::kSave);
    const CString entryId = item.Text(dispid::item::kEntryId);
    // The hex form of 24 bytes, the length ReadBack insists on.
    EXPECT_EQ(entryId.GetLength(), 48);
    session.Do(dispid::session::kLogoff);

    const auto m = ReadBack(entryId);
    ASSERT_TRUE(m);
    EXPECT_EQ(TextOf(Find(m->props, 0x0037)), u"Grüße, Привет");
    EXPECT_EQ(TextOf(Find(m->props, 0x1000)), u"plain body");
    EXPECT_EQ(TextOf(Find(m->props, 0x0C1A)), u"Ann Sender");
    EXPECT_EQ(Find(m->props, 0x0C1A)->type, mapilib::PT_UNICODE);
    EXPECT_EQ(U64(Find(m->props, 0x0017)), 2u);
    EXPECT_EQ(U64(Find(m->props, 0x0E06)), mapilib::FileTimeFromDate(45000.5));
    // The check before it uses the library's own conversion, so an error there could hide. This
    // one is worked out by hand: 1678881600 seconds since 1970 plus 11644473600 from 1601 to 1970,
    // times 10,000,000.
    EXPECT_EQ(U64(Find(m->props, 0x0E06)), 133233552000000000u); // 2023-03-15 12:00 UTC, unchanged
    EXPECT_EQ(U64(Find(m->props, 0x0057)), 1u);
    EXPECT_EQ(U64(Find(m->props, 0x0058)), 1u);
    EXPECT_EQ(Find(m->props, 0x3FFB), nullptr);
    ASSERT_NE(Find(m->props, 0x3FFA), nullptr);
    EXPECT_EQ(Find(m->props, 0x3FFA)->data, (std::vector<uint8_t>{1, 2, 3}));
    // HTML as bytes in the code page put; RTF compressed and in sync.
    const auto* html = Find(m->props, 0x1013);
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->type, mapilib::PT_BINARY);
    EXPECT_EQ(std::string(html->data.begin(), html->data.end()), "<p>caf\xE9</p>");
    const auto* rtf = Find(m->props, 0x1009);
    ASSERT_NE(rtf, nullptr);
    // Compression is tested by its way back: the text, the completion status and the checksum all
    // have to agree.
    const auto text = compressedrtf::Decompress(rtf->data);
    EXPECT_EQ(text.status, compressedrtf::Status::Complete);
    EXPECT_TRUE(text.crcMatches);
    EXPECT_EQ(text.text, "{\\rtf1 hello}");
    EXPECT_EQ(U64(Find(m->props, 0x0E1F)), 1u);
    // The named double and the multi-valued text without its empty elements.
    const auto* dbl = FindNamed(m->props, 0x8580);
    ASSERT_NE(dbl, nullptr);
    EXPECT_EQ(dbl->type, mapilib::PT_DOUBLE);
    // The bit pattern of the double 0.25, read as an integer because U64 knows nothing about
    // types.
    EXPECT_EQ(U64(dbl), 0x3FD0000000000000u);
    const pstwriter::Property* kw = nullptr;
    // This property has a name and no number to search by, so FindNamed cannot be used.
    for (const auto& p : m->props)
        if (p.named && p.named->name == u"Keywords")
            kw = &p;
    ASSERT_NE(kw, nullptr);
    EXPECT_EQ(kw->type, mapilib::PT_MV_UNICODE);
    EXPECT_EQ(kw->data, pstwriter::MultiValueBinary({pstwriter::ToUtf16Le(u"a"), pstwriter::ToUtf16Le(u"b")}));
}

// Each class's own dispatch ids: the property (by tag or by named id) and the type they store.
TEST_F(MailLibraryTest, ItemDispatchIdsStoreIntoTheirClasssProperties)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    NewStore("classes.pst");
    // A tagId of 0 switches the lookup to the named number in lid. The bytes are what the file has
    // to hold, lowest byte first.
    struct Case {
        const char* cls;
        DISPID id;
        VARIANT value;
        uint16_t tagId;   // 0: a named property
        uint32_t lid;
        uint16_t type;
        std::vector<uint8_t> bytes;
    };
    auto le32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    auto text = [](const char16_t* t) { return pstwriter::ToUtf16Le(t); };
    // With the zone set to UTC, local midnight and UTC midnight are the same moment, so one
    // constant serves. The sum is in seconds since 1601, and the factor turns it into units of 100
    // ns.
    const uint64_t midnight = (uint64_t(1700006400) + 11644473600ULL) * 10000000ULL; // 2023-11-15 00:00 UTC
    std::vector<uint8_t> day(8);
    for (int i = 0; i < 8; ++i)
        day[size_t(i)] = uint8_t(midnight >> (8 * i));
    // Some values change on their way into the file. Gender comes as a 32-bit 2 and is stored in
    // two bytes. 50 percent becomes the double 0.5, whose top bytes are 3F E0. The start date
    // 45245.75 is 18:00, but the stored value is that day's midnight, and one put fills both
    // 0x8104 and 0x8516, hence the two rows.
    const Case cases[] = {
        {"IPM.Note", dispid::item::kImportance, VARIANT::I4(2), 0x0017, 0, mapilib::PT_LONG, le32(2)},
        {"IPM.Note", dispid::item::kFlagStatus, VARIANT::I4(2), 0x1090, 0, mapilib::PT_LONG, le32(2)},
        {"IPM.Note", dispid::item::kReminderSet, VARIANT::Bool(true), 0, 0x8503, mapilib::PT_BOOLEAN, {1}},
        {"IPM.Contact", dispid::contact::kCompanyName, B("Firma"), 0x3A16, 0, mapilib::PT_UNICODE, text(u"Firma")},
        {"IPM.Contact", dispid::contact::kEmail1Address, B("a@b.c"), 0, 0x8083, mapilib::PT_UNICODE, text(u"a@b.c")},
        {"IPM.Contact", dispid::item::kBillingInformation, B("billed"), 0, 0x8535, mapilib::PT_UNICODE, text(u"billed")},
        {"IPM.Contact", dispid::contact::kGender, VARIANT::I4(2), 0x3A4D, 0, mapilib::PT_SHORT, {2, 0}},
        {"IPM.Task", dispid::task::kStatus, VARIANT::I4(1), 0, 0x8101, mapilib::PT_LONG, le32(1)},
        {"IPM.Task", dispid::task::kPercentComplete, VARIANT::I4(50), 0, 0x8102, mapilib::PT_DOUBLE, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
        {"IPM.Task", dispid::task::kStartDate, VARIANT::Date(45245.75), 0, 0x8104, 0x0040, day},
        {"IPM.Task", dispid::task::kStartDate, VARIANT::Date(45245.75), 0, 0x8516, 0x0040, day},
        {"IPM.Task", dispid::task::kComplete, VARIANT::Bool(true), 0, 0x811C, mapilib::PT_BOOLEAN, {1}},
        // The two efforts each under its own named property (they were once swapped).
        {"IPM.Task", dispid::task::kEstimatedEffort, VARIANT::I4(120), 0, 0x8111, mapilib::PT_LONG, le32(120)},
        {"IPM.Task", dispid::task::kActualEffort, VARIANT::I4(45), 0, 0x8110, mapilib::PT_LONG, le32(45)},
        {"IPM.StickyNote", dispid::note::kColor, VARIANT::I4(3), 0, 0x8B00, mapilib::PT_LONG, le32(3)},
        {"IPM.StickyNote", dispid::note::kWidth, VARIANT::I4(200), 0, 0x8B02, mapilib::PT_LONG, le32(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.id));
        // A new item for every row, so a value left by an earlier row cannot satisfy a later one.
        D item = NewItem(root, c.cls);
        item.Put(c.id, {c.value});
        item.Do(dispid::item::kSave);
        // The session is still logged on here, so the read depends on the commit that ReadBack
        // does first.
        const auto m = ReadBack(item.Text(dispid::item::kEntryId));
        ASSERT_TRUE(m);
        const pstwriter::Property* p = c.tagId ? Find(m->props, c.tagId) : FindNamed(m->props, c.lid);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, c.type);
        // Only as many bytes as expected are compared, so a stored value may be longer. The
        // minimum keeps the range inside the data when it is shorter; the lengths then differ and
        // the check fails.
        EXPECT_EQ(std::vector<uint8_t>(p->data.begin(), p->data.begin() + std::min(p->data.size(), c.bytes.size())), c.bytes);
    }
    // A distribution list's members: one-off entry ids in both lists, with their checksum.
    D list = NewItem(root, "IPM.DistList");
    list.Put(dispid::distlist::kName, {B("Team")});
    list.Do(dispid::distlist::kAddMember, {B("Ann"), B("ann@example.org"), B("SMTP")});
    list.Do(dispid::distlist::kAddMember, {B("Bob"), B("bob@example.org"), B("SMTP")});
    list.Do(dispid::item::kSave);
    const auto dl = ReadBack(list.Text(dispid::item::kEntryId));
    ASSERT_TRUE(dl);
    // The expected ids are built from name and address alone, in the order the members were added,
    // since both the lists and the checksum depend on that order.
    const std::vector<std::vector<uint8_t>> entries = {pstwriter::OneOffEntryId({u"Ann", u"ann@example.org"}),
                                                       pstwriter::OneOffEntryId({u"Bob", u"bob@example.org"})};
    // Both properties have to hold the same two entries; a list filled on one side only would fail
    // on the second pass.
    for (uint32_t lid : {0x8054u, 0x8055u}) {
        const pstwriter::Property* members = FindNamed(dl->props, lid);
        ASSERT_NE(members, nullptr);
        EXPECT_EQ(members->type, mapilib::PT_MV_BINARY);
        EXPECT_EQ(members->data, pstwriter::MultiValueBinary(entries));
    }
    EXPECT_EQ(U64(FindNamed(dl->props, 0x804C)), pstwriter::MemberChecksum(entries));
    EXPECT_EQ(TextOf(FindNamed(dl->props, 0x8053)), u"Team");
    // A dispatch id of another class is not this item's.
    D mail = NewItem(root);
    // The id exists for tasks but the item is a mail, so the class of the item decides which ids
    // it knows.
    EXPECT_EQ(Refusal([&] { mail.Put(dispid::task::kStatus, {VARIANT::I4(1)}); }).first, DISP_E_MEMBERNOTFOUND);
    // Nor are a list's member and a contact's picture, whatever the arguments.
    const auto notAMember = [](auto&& call) {
        const auto r = Refusal(call);
        EXPECT_EQ(r.first, DISP_E_MEMBERNOTFOUND);
        // The code alone is not enough: calling a known member with the wrong kind gives the same
        // code with the text "is a method". The wording shows that the member is truly unknown to
        // a mail.
        EXPECT_NE(r.second.find("no such member"), std::string::npos) << r.second;
    };
    notAMember([&] { mail.Do(dispid::distlist::kAddMember, {B("Ann"), B("ann@example.org"), B("SMTP")}); });
    notAMember([&] { mail.Do(dispid::contact::kPicture, {B("picture.jpg")}); });
    ::unsetenv("TZ");
    ::tzset();
}

// An appointment as the appointment writer makes it: named properties by the store's id (0x2) and a
// put by tag (0x3), the reminder flag by its own id (0x2D). Each row comes back through our reader,
// and, where it is installed, pffexport shows the appointment with the same values.
TEST_F(MailLibraryTest, AppointmentPropertiesComeBackThroughOurReaderAndPffexport)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    NewStore("appointments.pst");
    const char* appointment = "{00062002-0000-0000-C000-000000000046}";
    const char* common = "{00062008-0000-0000-C000-000000000046}";
    // Seconds since 1970 to the file's time format, 100 ns units since 1601.
    const auto fileTime = [](int64_t unix) { return static_cast<uint64_t>(unix + 11644473600LL) * 10000000ULL; };
    const int64_t start = 1709632800; // 2024-03-05 10:00 UTC, DATE 45356 + 10/24
    // One row drives both directions: set, lidOrId, type and value say what to put, and read
    // checks what the reader found for it. With a null set, lidOrId is a dispatch id and type is
    // not used.
    struct Row {
        const char* set; // null: the dispatch id is the item's own
        int32_t lidOrId;
        uint16_t type;
        VARIANT value;
        std::function<bool(const AppointmentPart&)> read; // what our reader finds
    };
    // The end is 11.5/24 of the day, 11:30, which is 90 minutes or 5400 seconds after the 10:00
    // start. The lambdas capture start and fileTime by reference and run before the test ends.
    const Row rows[] = {
        {appointment, 0x820D, 0x0040, VARIANT::Date(45356.0 + 10.0 / 24), [&](auto& a) { return a.start == fileTime(start); }},
        {appointment, 0x820E, 0x0040, VARIANT::Date(45356.0 + 11.5 / 24), [&](auto& a) { return a.end == fileTime(start + 5400); }},
        {appointment, 0x8208, 0x001E, B("Room 4"), [](auto& a) { return a.location == std::u16string(u"Room 4"); }},
        {appointment, 0x8205, 0x0003, VARIANT::I4(2), [](auto& a) { return a.busyStatus == 2; }},
        {appointment, 0x8214, 0x0003, VARIANT::I4(3), [](auto& a) { return a.color == 3; }},
        {appointment, 0x8217, 0x0003, VARIANT::I4(1), [](auto& a) { return a.stateFlags == 1; }},
        {appointment, 0x8215, 0x000B, VARIANT::Bool(true), [](auto& a) { return a.subtype != 0; }},
        {appointment, 0x8243, 0x001E, B("organizer"), [](auto& a) { return a.organizerAlias == std::u16string(u"organizer"); }},
        {common, 0x8506, 0x000B, VARIANT::Bool(true), [](auto& a) { return a.isPrivate != 0; }},
        {common, 0x8501, 0x0003, VARIANT::I4(15), [](auto& a) { return a.reminderDelta == 15; }},
        {nullptr, dispid::item::kReminderSet, 0, VARIANT::Bool(true), [](auto& a) { return a.reminderSet != 0; }},
    };
    D item = NewItem(root, "IPM.Appointment");
    item.Put(dispid::item::kSubject, {B("Planning")});
    for (const Row& r : rows) {
        // The reminder flag has a member of its own and needs no id from the store, so the lookup
        // below is skipped.
        if (!r.set) {
            item.Put(r.lidOrId, {r.value});
            continue;
        }
        const int32_t id = item.Int(dispid::item::kIdsFromNames, {B(r.set), VARIANT::I4(r.lidOrId)}, DISPATCH_METHOD);
        EXPECT_EQ(id & 0xFFFF, 0);
        // The store's answer has an empty type half, checked just above; adding the row's type
        // completes the tag for the put.
        item.Put(dispid::item::kFields, {VARIANT::I4(id | r.type), r.value});
    }
    item.Do(dispid::item::kSave);
    // The save adds the common start and end, the start and end dates and the duration.
    const auto written = ReadBack(item.Text(dispid::item::kEntryId));
    ASSERT_TRUE(written);
    // None of these five values was put by the test. They have to follow from the start and end
    // alone, the duration as 5400 / 60 = 90 minutes.
    EXPECT_EQ(U64(FindNamed(written->props, 0x8516)), fileTime(start));
    EXPECT_EQ(U64(FindNamed(written->props, 0x8517)), fileTime(start + 5400));
    EXPECT_EQ(U64(Find(written->props, 0x0060)), fileTime(start));
    EXPECT_EQ(U64(Find(written->props, 0x0061)), fileTime(start + 5400));
    EXPECT_EQ(U64(FindNamed(written->props, 0x8213)), 90u);
    // The log-off comes before the two readers below, which open the file by its path without
    // going through the session.
    session.Do(dispid::session::kLogoff);

    mkpsttest::ReadBack back;
    ASSERT_TRUE(back.Read(path, pstwriter::Format::Unicode));
    const AppointmentPart* part = nullptr;
    // The store holds a single appointment, so the search needs no further condition. The pointer
    // found belongs to back, which therefore has to stay alive while the rows are checked.
    for (const auto& [nid, read] : back.items)
        if (read.item.appointmentPart)
            part = read.item.appointmentPart.get();
    ASSERT_NE(part, nullptr);
    // A failing row is named by its number in hex, the way the table writes it.
    for (const Row& r : rows)
        EXPECT_TRUE(r.read(*part)) << "row " << std::hex << r.lidOrId;

    // As with pffinfo above, a machine without the tool skips this part and relies on the
    // project's own reader.
    if (std::system("command -v pffexport > /dev/null 2>&1") == 0) {
        const fs::path target = dir.Path() / "appointments";
        std::string output;
        ASSERT_EQ(testsupport::RunCommand("pffexport -q -m items -t " + testsupport::Quote(target) + " " +
                                          testsupport::Quote(path), &output), 0) << output;
        std::map<std::string, std::string> shown;
        // The tool adds ".export" to the target name it is given, and the appointment lies
        // somewhere below that directory, so the whole tree is searched.
        for (const auto& e : fs::recursive_directory_iterator(target.string() + ".export")) {
            if (e.path().filename() != "Appointment.txt")
                continue;
            std::ifstream f(e.path());
            // A line such as "Location:", some tabs and "Room 4" is split at the first colon that
            // a tab follows. The tabs are skipped however many there are, as the tool uses them to
            // align its columns.
            for (std::string line; std::getline(f, line);)
                if (const size_t colon = line.find(":\t"); colon != std::string::npos)
                    shown[line.substr(0, colon)] = line.substr(line.find_first_not_of('\t', colon + 1));
        }
        // Reading a key the tool did not print gives an empty string, so a missing line fails as a
        // wrong value.
        EXPECT_EQ(shown["Start time"], "Mar 05, 2024 10:00:00.000000000 UTC");
        EXPECT_EQ(shown["End time"], "Mar 05, 2024 11:30:00.000000000 UTC");
        EXPECT_EQ(shown["Duration"], "90 minutes");
        EXPECT_EQ(shown["Location"], "Room 4");
        EXPECT_EQ(shown["Busy status"], "0x00000002");
        EXPECT_EQ(shown["Is a reminder"], "yes");
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(MailLibraryTest, RecipientsAttachmentsAndTheDisplayLists)
{
    NewStore("rows.pst");
    D item = NewItem(root);
    item.Put(dispid::item::kSubject, {B("with rows")});
    D recipients = item.Get(dispid::item::kRecipients);
    // The last argument is the kind of recipient: the two added with 1 have to appear in the first
    // display list, the one added with 2 in the second.
    recipients.Call(dispid::recipients::kAddEx, {B("Ann"), B("ann@example.org"), B("SMTP"), VARIANT::I4(1)});
    recipients.Call(dispid::recipients::kAddEx, {B("Bob"), B("bob@example.org"), B("SMTP"), VARIANT::I4(1)});
    recipients.Call(dispid::recipients::kAddEx, {B("Cy"), B("cy@example.org"), B("SMTP"), VARIANT::I4(2)});
    EXPECT_EQ(recipients.Int(dispid::recipients::kCount), 3);
    const fs::path file = dir.Path() / "report.txt";
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the attachment call reads it.
    std::ofstream(file, std::ios::binary) << "attached bytes";
    D attachments = item.Get(dispid::item::kAttachments);
    D a = attachments.Call(dispid::attachments::kAdd, {VARIANT::Bstr(CString::FromUtf8(file.string())), VARIANT::I4(1), VARIANT::I4(1),
                                  B("report.txt")});
    fs::remove(file); // the content was read when it was added
    item.Put(dispid::item::kAttachmentsChanged, {VARIANT::Bool(false)});
    a.Do(dispid::attachment::kSave);
    EXPECT_EQ(attachments.Int(dispid::attachments::kCount), 1);
    // Positions count from 1 here too, so the only attachment is number 1.
    EXPECT_EQ(D(attachments.Get(dispid::attachments::kItem, {VARIANT::I4(1)})).Text(dispid::attachment::kFileName),
              CString(u"report.txt"));
    item.Do(dispid::item::kSave);
    const CString id = item.Text(dispid::item::kEntryId);
    session.Do(dispid::session::kLogoff);

    const auto m = ReadBack(id);
    ASSERT_TRUE(m);
    // The names of one kind are joined with "; " in the order they were added. The test never put
    // these lists itself; the save builds them from the recipients.
    EXPECT_EQ(TextOf(Find(m->props, 0x0E04)), u"Ann; Bob");
    EXPECT_EQ(TextOf(Find(m->props, 0x0E03)), u"Cy");
    // Only this bit is looked at, because the same number also carries other flags of the message.
    EXPECT_EQ(U64(Find(m->props, 0x0E07)) & 0x10, 0x10u); // MSGFLAG_HASATTACH
    ASSERT_EQ(m->recipients.size(), 3u);
    ASSERT_EQ(m->attachments.size(), 1u);
    EXPECT_EQ(std::string(m->attachments[0].data.begin(), m->attachments[0].data.end()), "attached bytes");
}

// The RTF a writer hands over is stored compressed: every text comes back whole through the reader's
// decompressor, with a matching CRC, and a mail-like document takes a fraction of its size (runs that
// reach back over the dictionary's wrap, runs that overlap the bytes being written, and bytes no
// earlier run holds).
TEST(CompressedRtfWriter, EveryTextComesBackWholeAndRepeatsAreShrunk)
{
    // The 600 lines make about 35,000 bytes, many times the 4096 bytes the compressor's dictionary
    // holds, so its write position wraps repeatedly. The counter keeps the lines from being
    // identical.
    std::string mailLike = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\n";
    for (int i = 0; i < 600; ++i)
        mailLike += "\\pard\\plain\\f0\\fs20 Line " + std::to_string(i) + " of the quarterly figures.\\par\n";
    mailLike += "}";
    std::string allBytes;
    // 37 is odd, so 256 steps pass through each byte value once and the first block holds no run
    // to refer back to. i / 256 shifts each later pass by one.
    for (int i = 0; i < 3 * 256; ++i)
        allBytes += static_cast<char>((i * 37 + i / 256) & 0xFF);
    const struct {
        const char* name;
        std::string text;
        double mostRatio; // compressed size / text size at most
    } cases[] = {
        {"empty", "", 100.0},
        {"shorter than a run", "{\\", 100.0},
        {"one repeated byte (overlapping runs)", std::string(10000, 'x'), 0.15},
        {"mail-like, past the dictionary's wrap", mailLike, 0.35},
        {"bytes no run holds", allBytes, 1.2},
        {"preset words only", "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}\\par \\pard\\plain}", 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stored = mapilib::CompressRtf(c.text);
        compressedrtf::Header header;
        ASSERT_TRUE(compressedrtf::ReadHeader(stored, header));
        EXPECT_EQ(header.compType, compressedrtf::kLzfu);
        EXPECT_EQ(header.rawSize, c.text.size());
        // The size field counts what follows it but not its own four bytes, so 100 stored bytes
        // would carry a 96.
        EXPECT_EQ(header.compSize + 4, stored.size());
        const compressedrtf::Result back = compressedrtf::Decompress(stored);
        EXPECT_EQ(back.status, compressedrtf::Status::Complete);
        EXPECT_TRUE(back.crcMatches);
        EXPECT_EQ(back.text, c.text);
        if (!c.text.empty()) {
            // The 16 allows for the header, which weighs heavily on short texts. For 10,000 times
            // 'x' the limit is 0.15 * 10000 + 16 = 1516 bytes. The empty text is left out, as a
            // ratio to zero says nothing.
            EXPECT_LE(static_cast<double>(stored.size()), c.mostRatio * static_cast<double>(c.text.size()) + 16);
        }
    }
}

TEST_F(MailLibraryTest, ASecondSaveReplacesTheItemUnderItsEntryId)
{
    NewStore("resave.pst");
    D item = NewItem(root);
    item.Put(dispid::item::kSubject, {B("first")});
    item.Do(dispid::item::kSave);
    const CString first = item.Text(dispid::item::kEntryId);
    item.Put(dispid::item::kSubject, {B("second")});
    item.Do(dispid::item::kSave);
    // The entry id must survive the second save, since callers keep it to find the item again.
    EXPECT_EQ(item.Text(dispid::item::kEntryId), first);
    // One item and not two: the second save replaces the first message instead of adding a new one
    // beside it.
    EXPECT_EQ(root.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 1);
    // Opened again by its entry id, the item reads as saved last.
    D again = session.Call(dispid::session::kMessageFromId, {VARIANT::Bstr(first), VARIANT::Missing(), VARIANT::I4(16)});
    EXPECT_EQ(again.Text(dispid::item::kSubject), CString(u"second"));
    // An item released unsaved leaves nothing.
    { D unsaved = NewItem(root); unsaved.Put(dispid::item::kSubject, {B("never saved")}); }
    EXPECT_EQ(root.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 1);
}

TEST_F(MailLibraryTest, TheEmbeddedRoadLeavesTheCopyInItsParentOnly)
{
    NewStore("embedded.pst");
    // The route has a fixed order: the inner item is saved in "Deleted Items", opened again by its
    // entry id, attached to the parent, deleted at its source, and only then is the parent saved.
    D inner = NewItem(deleted);
    inner.Put(dispid::item::kSubject, {B("inner")});
    inner.Get(dispid::item::kRecipients).Call(dispid::recipients::kAddEx, {B("Dee"), B("dee@example.org"), B("SMTP"), VARIANT::I4(1)});
    const fs::path file = dir.Path() / "in.bin";
    std::ofstream(file, std::ios::binary) << "inner attachment";
    inner.Get(dispid::item::kAttachments)
        .Call(dispid::attachments::kAdd,
              {VARIANT::Bstr(CString::FromUtf8(file.string())), VARIANT::I4(1), VARIANT::I4(1), B("in.bin")});
    inner.Do(dispid::item::kSave);
    const CString id = inner.Text(dispid::item::kEntryId);
    // From here on the item is reached only through its entry id, so copy has to be opened from
    // what was saved.
    inner.ReleaseDispatch();

    D parent = NewItem(root);
    parent.Put(dispid::item::kSubject, {B("outer")});
    D copy = session.Call(dispid::session::kMessageFromId, {VARIANT::Bstr(id), VARIANT::Missing(), VARIANT::I4(16)});
    // Kind 5 goes with an object as the source, where the file attachments use kind 1 with a path.
    parent.Get(dispid::item::kAttachments)
        .Call(dispid::attachments::kAdd, {VARIANT::Dispatch(copy.m_lpDispatch), VARIANT::I4(5), VARIANT::I4(1), B("inner")});
    // The content must have been taken over when it was attached. If the parent merely pointed at
    // the source, its save would now find nothing to embed.
    copy.Do(dispid::item::kDelete, {VARIANT::I4(0)}); // the source goes before the parent is saved
    parent.Do(dispid::item::kSave);
    const CString parentId = parent.Text(dispid::item::kEntryId);
    // The intermediate item leaves no trace in the folder it passed through.
    EXPECT_EQ(deleted.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 0);
    // The deleted item refuses everything from now on.
    EXPECT_EQ(Refusal([&] { copy.Text(dispid::item::kSubject); }).first, E_FAIL);
    session.Do(dispid::session::kLogoff);

    const auto m = ReadBack(parentId);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->attachments.size(), 1u);
    // Checked as fatal because the next statement dereferences it. The reference e points into m
    // and is valid only as long as m is.
    ASSERT_TRUE(m->attachments[0].embedded);
    const pstwriter::Message& e = *m->attachments[0].embedded;
    EXPECT_EQ(TextOf(Find(e.props, 0x0037)), u"inner");
    ASSERT_EQ(e.recipients.size(), 1u);
    // Recipients and attachments of the inner item have to come along too, not just its own
    // properties.
    ASSERT_EQ(e.attachments.size(), 1u);
    EXPECT_EQ(std::string(e.attachments[0].data.begin(), e.attachments[0].data.end()), "inner attachment");
}

TEST_F(MailLibraryTest, NothingSucceedsSilently)
{
    NewStore("refusals.pst");
    D item = NewItem(root);
    D attachments = item.Get(dispid::item::kAttachments);
    struct Case {
        const char* name;
        std::function<void()> call;
        SCODE sc;
        // Several refusals share a code, so a piece of the message tells whether the call was
        // turned down for the intended reason.
        const char* text;
    };
    // The lambdas share one item and one attachment list and run in this order. The list is still
    // empty, so its valid positions are "1..0" and even the lowest index is refused. 0x00370040
    // pairs the subject's id with a date type, which text cannot fill. 0x9ABC001F has an id in the
    // named range that the store never handed out, and the cast is needed because it exceeds a
    // signed 32-bit number.
    const Case cases[] = {
        {"unknown dispatch id", [&] { item.Put(0x7777, {B("x")}); }, DISP_E_MEMBERNOTFOUND, "item (IPM.Note), 0x7777"},
        {"wrong kind", [&] { item.Text(dispid::item::kSave); }, DISP_E_MEMBERNOTFOUND, "is a method"},
        {"text where a tag belongs", [&] { item.Put(dispid::item::kFields, {B("0x0037001F"), B("x")}); }, DISP_E_TYPEMISMATCH, "argument 1 is BSTR"},
        {"a number as subject", [&] { item.Put(dispid::item::kSubject, {VARIANT::I4(3)}); }, DISP_E_TYPEMISMATCH, "argument 1 is I4"},
        {"a value of the wrong type", [&] { item.Put(dispid::item::kFields, {VARIANT::I4(0x00370040), B("x")}); }, DISP_E_TYPEMISMATCH, "0x00370040"},
        {"a type the store does not take", [&] { item.Put(dispid::item::kFields, {VARIANT::I4(0x00010048), B("x")}); }, DISP_E_TYPEMISMATCH, "cannot be stored"},
        {"too few arguments", [&] { item.Put(dispid::item::kFields, {VARIANT::I4(0x0037001F)}); }, DISP_E_BADPARAMCOUNT, "arguments"},
        {"an unmapped named id", [&] { item.Put(dispid::item::kFields, {VARIANT::I4(static_cast<int32_t>(0x9ABC001F)), B("x")}); }, E_FAIL, "names no property"},
        {"index 0", [&] { attachments.Get(dispid::attachments::kItem, {VARIANT::I4(0)}); }, DISP_E_BADINDEX, "outside 1..0"},
        {"an unreadable file", [&] { attachments.Call(dispid::attachments::kAdd, {B("/nonexistent/file"), VARIANT::I4(1), VARIANT::I4(1), B("f")}); }, E_FAIL, "cannot be read"},
        {"no entry id before the save", [&] { item.Text(dispid::item::kEntryId); }, E_FAIL, "before it is saved"},
        {"a foreign entry id", [&] { session.Call(dispid::session::kMessageFromId, {B("00000000112233445566778899AABBCCDDEEFF0024000000")}); }, E_FAIL, "not an entry id"},
        {"the cloud target without a password", [&] { session.Do(dispid::session::kLogonCloud, {B("a"), B("a"), B("")}); }, E_FAIL, "cloud"},
        {"a second folder of one name", [&] { root.Get(dispid::folder::kFolders).Call(dispid::collection::kAdd, {B("Deleted Items")}); }, E_FAIL, "cannot be added"},
        {"a standard folder", [&] { deleted.Do(dispid::folder::kDelete); }, E_FAIL, "standard folder"},
        {"a save of an item held in memory", [&] { session.Call(dispid::session::kCreateHeldItem).Do(dispid::item::kSave); }, E_FAIL, "held in memory only"},
        {"a file maker of no file format", [&] { item.Call(dispid::item::kFileMaker, {VARIANT::I4(2)}); }, DISP_E_TYPEMISMATCH, "no file format 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call runs under Refusal, so one that goes through unexpectedly is reported as
        // "nothing was refused" and the remaining rows are still tried.
        const auto r = Refusal(c.call);
        EXPECT_EQ(r.first, c.sc);
        EXPECT_NE(r.second.find(c.text), std::string::npos) << r.second;
    }
    // After the log-off every object refuses.
    session.Do(dispid::session::kLogoff);
    // The driver still holds a reference, so the object exists; it is the closed session that
    // makes it refuse.
    const auto r = Refusal([&] { item.Put(dispid::item::kSubject, {B("late")}); });
    EXPECT_EQ(r.first, E_FAIL);
    EXPECT_NE(r.second.find("logged off"), std::string::npos);
}

// An item held in memory only (no file anywhere) gives its file's bytes, and a file maker taken from
// it makes them later, on another thread, from the item as it was when the maker was taken.
TEST_F(MailLibraryTest, AHeldItemsFileMakerKeepsTheItemAsItWas)
{
    // Hides the fixture's session on purpose: no store is opened in this test, and the item must
    // work without one.
    D session;
    ASSERT_TRUE(session.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
    D item = session.Call(dispid::session::kCreateHeldItem);
    ASSERT_NE(item.m_lpDispatch, nullptr);
    item.Put(dispid::item::kSubject, {B("First words")});
    // The maker has to take its own copy of the item at this moment. The change of subject that
    // follows must not reach it.
    D maker = item.Call(dispid::item::kFileMaker, {VARIANT::I4(1031)});
    ASSERT_NE(maker.m_lpDispatch, nullptr);
    item.Put(dispid::item::kSubject, {B("Later words")});
    // The file's content comes back as raw bytes inside a variant, so it is fetched through
    // InvokeHelper as VT_VARIANT and copied into a string to be searched.
    const auto bytesOf = [](COleDispatchDriver& d, DISPID id, std::initializer_list<VARIANT> args) {
        VARIANT v;
        d.InvokeHelper(id, DISPATCH_METHOD, VT_VARIANT, &v, args);
        return std::string(v.bytes.begin(), v.bytes.end());
    };
    std::string made;
    // The thread writes into made by reference. Joining it in the same statement means that the
    // checks below read a finished value and that no local is used after its end.
    std::thread([&] { made = bytesOf(maker, dispid::filemaker::kBytes, {}); }).join();
    EXPECT_NE(made.find("Subject: First words"), std::string::npos) << made;
    EXPECT_EQ(made.find("Later words"), std::string::npos);
    // Asked directly, the item gives its present state. Together with the maker's result this
    // shows that the two are independent.
    const std::string now = bytesOf(item, dispid::item::kFileBytes, {VARIANT::I4(1031)});
    EXPECT_NE(now.find("Subject: Later words"), std::string::npos) << now;
}

TEST_F(MailLibraryTest, FoldersAreListedCountedAndDeleted)
{
    NewStore("folders.pst");
    D folders = root.Get(dispid::folder::kFolders);
    folders.Call(dispid::collection::kAdd, {B("A"), B("IPF.Note")});
    D b = folders.Call(dispid::collection::kAdd, {B("B"), B("IPF.Contact")});
    // B receives a subfolder and an item, so its later deletion has to deal with a folder that
    // isn't empty.
    b.Get(dispid::folder::kFolders).Call(dispid::collection::kAdd, {B("B1")});
    D item = NewItem(b);
    item.Do(dispid::item::kSave);
    // Only direct children count: B1, which lies inside B, is not among the three.
    EXPECT_EQ(folders.Int(dispid::collection::kCount), 3); // Deleted Items, A, B
    std::vector<std::string> names;
    // The position of the walk is kept by the collection object, so both calls must go to the same
    // folders driver. A null object ends the loop.
    for (D f = folders.Call(dispid::collection::kGetFirst); f.m_lpDispatch; f = folders.Call(dispid::collection::kGetNext))
        names.push_back(f.Text(dispid::folder::kName).ToUtf8());
    EXPECT_EQ(names, (std::vector<std::string>{"Deleted Items", "A", "B"}));
    // By entry id, then deleted with what it holds.
    const CString id = b.Text(dispid::folder::kEntryId);
    D again = session.Call(dispid::session::kFolderFromId, {VARIANT::Bstr(id), VARIANT::Missing(), VARIANT::Missing()});
    EXPECT_EQ(again.Text(dispid::folder::kName), CString(u"B"));
    // Deleted through a second object opened by entry id. The collection fetched earlier still has
    // to notice, as the next two checks show.
    again.Do(dispid::folder::kDelete);
    EXPECT_EQ(folders.Int(dispid::collection::kCount), 2);
    // Asking for a name that is not there gives a null object, not an error.
    EXPECT_EQ(folders.Call(dispid::collection::kItem, {B("B")}).m_lpDispatch, nullptr);
    // The clean-up runs after a folder has been deleted with its contents, and the file must
    // remain readable to the outside tool afterwards.
    root.Get(dispid::folder::kCleanupObject).Do(dispid::cleanup::kRun);
    session.Do(dispid::session::kLogoff);
    if (std::system("command -v pffinfo >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("pffinfo '" + path.string() + "' >/dev/null 2>&1").c_str()), 0);
    }
}

TEST_F(MailLibraryTest, TheStoreOnlyGrowsOverManySaves)
{
    NewStore("growth.pst");
    uint64_t last = fs::file_size(path);
    for (int i = 0; i < 200; ++i) {
        D item = NewItem(root);
        item.Put(dispid::item::kSubject, {VARIANT::Bstr(CString(QStringLiteral("mail %1").arg(i)))});
        // Each body is 2000 times one letter, with the letter moving from a to z and starting
        // again after 26 items, so neighbouring items differ.
        item.Put(dispid::item::kBody, {VARIANT::Bstr(CString(QString(2000, QChar(u'a' + i % 26))))});
        item.Do(dispid::item::kSave);
        const uint64_t now = fs::file_size(path);
        // Equal sizes are allowed because the store writes in batches and a single save need not
        // reach the file. A smaller size ends the test at once.
        ASSERT_GE(now, last) << "save " << i;
        last = now;
    }
    // No commit is asked for in this test, so a size above that of an empty store shows that the
    // batches reach the file by themselves.
    EXPECT_GT(last, 271360u);
    EXPECT_EQ(root.Get(dispid::folder::kItems).Int(dispid::collection::kCount), 200);
}

// Dates put through an item's dispatch ids are local times, converted by the rules of their own date.
TEST_F(MailLibraryTest, LocalDatesFollowTheZoneRulesOfTheirDate)
{
    const char* old = std::getenv("TZ");
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    NewStore("dates.pst");
    // utcUnix is unsigned, so the birthday before 1970 is kept wrapped around and cast back to a
    // signed number before it is used.
    struct Case {
        const char* name;
        DATE local;
        uint64_t utcUnix;
    };
    // 45122.5 is noon on a summer day, two hours ahead of UTC, so 10:00 UTC is expected. 44941.5
    // is noon in winter and gives 11:00 UTC. Applying today's offset to both would get one of them
    // wrong.
    const Case cases[] = {
        {"summer (UTC+2)", 45122.5, 1689415200},   // 2023-07-15 12:00 local
        {"winter (UTC+1)", 44941.5, 1673780400},   // 2023-01-15 12:00 local
        {"a 1955 birthday", 20226.0, static_cast<uint64_t>(-461638800LL)}, // 1955-05-17 00:00 local (UTC+1)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D item = NewItem(root, "IPM.Contact");
        item.Put(dispid::contact::kBirthday, {VARIANT::Date(c.local)});
        item.Do(dispid::item::kSave);
        const auto m = ReadBack(item.Text(dispid::item::kEntryId));
        ASSERT_TRUE(m);
        const int64_t expected = static_cast<int64_t>(c.utcUnix);
        // The sum is done in signed numbers. For the birthday it is -461638800 + 11644473600 =
        // 11182834800 seconds since 1601, positive again and fit for the file.
        EXPECT_EQ(U64(Find(m->props, 0x3A42)), static_cast<uint64_t>((expected + 11644473600LL) * 10000000LL));
    }
    // The zone belongs to the whole process, so it is put back for the tests that follow, or
    // removed if there was none before.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(MailLibraryTest, AnAnsiProfileGivesAnAnsiStoreAtTheBagsPath)
{
    // NewStore is not used here, so the path is set by hand; the property bag and the checks at
    // the end both read it.
    path = dir.Path() / "profile.pst";
    D profiles;
    ASSERT_TRUE(profiles.CreateDispatch(CString(u"ProfMan.Profiles")));
    D profile = profiles.Call(dispid::profiles::kAdd,
                              {B("Quorvan Profile1"), VARIANT::Bool(false), VARIANT::Bool(false), VARIANT::I4(0)});
    // Detaching passes the reference on to the wrapper. Without it both drivers would release the
    // same one.
    CProfManServices services(profile.Get(dispid::profile::kServices).DetachDispatch());
    D service(services.Add(u"MSPST MS", u"Personal Folders", FALSE, 0));
    D bag;
    ASSERT_TRUE(bag.CreateDispatch(CString(u"ProfMan.PropertyBag")));
    // The path reaches the service only through this bag, so the location of the file depends on
    // Configure being called with it.
    bag.Do(dispid::bag::kAdd, {VARIANT::I4(0x6700001F), VARIANT::Bstr(CString::FromUtf8(path.string()))});
    bag.Do(dispid::bag::kAdd, {VARIANT::I4(0x3001001E), B("Quorvan Taldrin Brevanto")});
    service.Do(dispid::service::kConfigure, {VARIANT::I4(0), VARIANT::I4(0), VARIANT::Dispatch(bag.m_lpDispatch)});
    // Exactly one, which holds because SetUp cleared the profiles of earlier tests.
    EXPECT_EQ(profiles.Int(dispid::profiles::kCount), 1);

    ASSERT_TRUE(session.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
    // The name is written in small letters although it was added with capitals, so the logon has
    // to match it without regard to case.
    session.Do(dispid::session::kLogon, {B("quorvan profile1"), VARIANT::Missing(), VARIANT::Missing(), VARIANT::Missing(), VARIANT::I4(0),
                     VARIANT::Missing()});
    OpenRoot();
    // The profile goes while the session is logged on: the store stays until the log-off.
    profiles.Do(dispid::profiles::kRemove, {VARIANT::I4(1)});
    EXPECT_EQ(profiles.Int(dispid::profiles::kCount), 0);
    // Saving an item now shows that the session does not need the profile any more once it is
    // logged on.
    D item = NewItem(root);
    item.Put(dispid::item::kSubject, {B("caf\xC3\xA9")});
    item.Do(dispid::item::kSave);
    // The file is examined from outside next, so the session has to finish with it first.
    session.Do(dispid::session::kLogoff);

    // An ANSI file: its format byte (wVer 14 or 15 at offset 10) and the subject in the code page.
    std::string bytes = testsupport::FileText(path);
    // Makes sure that the byte at offset 10 exists before it is read.
    ASSERT_GT(bytes.size(), 12u);
    // Compared as an unsigned byte, because a plain char may be negative and would pass as small.
    // Unicode stores carry 23 or more in this place.
    EXPECT_LT(static_cast<uint8_t>(bytes[10]), 23);
    std::string error;
    auto store = pstwriter::PstStore::Open(path.string(), error);
    ASSERT_TRUE(store) << error;
    // The one item saved above, found in the root folder by the separate reader.
    EXPECT_EQ(store->Messages(store->TopOfPersonalFolders()).size(), 1u);
    // An unknown service and an unknown profile are refused.
    EXPECT_EQ(Refusal([&] { services.Add(u"OTHER", u"", FALSE, 0); }).first, E_FAIL);
    // A new session, because the first one has already been used and logged off. The profile was
    // removed earlier, so the same name that worked before has to be refused.
    D fresh;
    ASSERT_TRUE(fresh.CreateDispatch(CString(u"TaldrinDll.RDOSession")));
    EXPECT_EQ(Refusal([&] { fresh.Do(dispid::session::kLogon, {B("Quorvan Profile1")}); }).first, E_FAIL);
}

TEST_F(MailLibraryTest, OutlooksVersionComesFromASetting)
{
    COutlookApplication outlook;
    // The fixture's SetUp is all the preparation this creation gets; no store or session is needed
    // to ask for the version.
    ASSERT_TRUE(outlook.CreateDispatch(CString(u"Outlook.Application")));
    EXPECT_EQ(outlook.GetVersion(), CString(u"16.0.0.0"));
}

} // namespace
