// The frame's services: charset names, address sets, the temporary folder and silent deletion.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <vector>

#include "ItemOutputs.h"
#include "MainFrm.h"

namespace {

// The 65001 rows cover both utf-8 and names that are not recognised, so that number alone does not
// tell whether a name was known. Trimming is proved by " KOI8-R", which must give 20866; " utf-8 "
// would end at 65001 with or without it.
TEST(CharsetToCodePage, WholeNamesWithoutRegardToCase)
{
    struct Case {
        const char16_t* name;
        uint32_t codePage;
    };
    // Some rows guard against matching by prefix or by part: "iso-8859-8-i" gives 1255 while
    // "iso-8859-8" gives 28598, so a lookup that stopped at the shorter name would fail the first.
    std::vector<Case> cases = {
        {u"Windows-1252", 1252},
        {u"windows-1250", 1250},
        {u"WINDOWS-1258", 1258},
        {u"windows-874", 874},
        {u"ISO-8859-15", 28605},
        {u"iso-8859-1", 28591},
        {u"iso-8859-8-i", 1255},
        {u"iso-8859-8", 28598},
        {u"iso-8859-13", 65001}, // not in the table: no longer taken for iso-8859-1
        {u"big5", 950},
        {u"text/html; charset=big5", 65001}, // only whole names count
        {u"euc-kr", 51949},
        {u"ks_c_5601-1987", 949},
        {u"gb2312", 936},
        {u"hz-gb-2312", 52936}, // not taken for gb2312
        {u"Shift_JIS", 932},
        {u"utf-16", 1200},
        {u"utf-7", 65000},
        {u"us-ascii", 20127},
        {u"koi8-u", 21866},
        {u" utf-8 ", 65001},
        {u" KOI8-R", 20866},
        {u"x-unknown", 65001},
        {u"", 65001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CharsetToCodePage(CString(c.name)), c.codePage) << CString(c.name).ToUtf8();
}

TEST(CollectAddresses, SplitsOnSemicolonsSkippingEmptyPieces)
{
    struct Case {
        const char16_t* list;
        std::set<CString> added;
    };
    std::vector<Case> cases = {
        {u"Ann; Bob ", {u"ann", u"bob"}},
        {u"ann;;bob", {u"ann", u"bob"}},
        {u"ann;", {u"ann"}},
        {u" ; bob", {u"bob"}},
        {u";;;", {}},
        {u"", {}},
        {u"\tANN@Example.COM ;ann@example.com", {u"ann@example.com"}},
    };
    for (const Case& c : cases) {
        // A new frame for each row, so that addresses from one list cannot show up in the expected
        // set of the next.
        CMainFrame frame{&ItemOutputs::Instance()};
        frame.CollectAddresses(CString(c.list));
        EXPECT_EQ(frame.m_setAllAddresses, c.added) << CString(c.list).ToUtf8();
    }

    CMainFrame stopped{&ItemOutputs::Instance()};
    // With a stop requested the call must add nothing, even from a list with two good addresses.
    stopped.m_bStopRequested = 1;
    stopped.CollectAddresses(u"ann;bob");
    EXPECT_TRUE(stopped.m_setAllAddresses.empty());
}

TEST(CollectAddresses, SelectedAddressIsFoundInAList)
{
    CMainFrame frame{&ItemOutputs::Instance()};
    // The selected address is stored in lower case because the pieces of a list are compared in
    // that form: " BOB" is trimmed and lowered to "bob" before it is found.
    frame.m_setSelectedAddresses.insert(CString(u"bob"));
    EXPECT_TRUE(frame.HasSelectedAddress(u"Ann; BOB"));
    EXPECT_TRUE(frame.HasSelectedAddress(u"ann;;bob"));
    EXPECT_FALSE(frame.HasSelectedAddress(u"ann"));
    EXPECT_FALSE(frame.HasSelectedAddress(u""));
    // "bob" is a selected address, so only the stop flag can turn this answer to false.
    frame.m_bStopRequested = 1;
    EXPECT_FALSE(frame.HasSelectedAddress(u"bob"));
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value unsets the variable, while an empty but non-null one sets it to an empty text.
    // The old value is read before the change so that the destructor can put it back.
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* m_name;
    // Keeps a variable that was not set apart from one that was set but empty, so the destructor
    // restores the right state.
    bool m_had;
    QByteArray m_old;
};

// Looks at the path itself and does not follow a link. The mask keeps the nine read, write and
// execute bits, so a set-group-ID or sticky bit does not disturb the comparison with 0700.
std::filesystem::perms Mode(const std::filesystem::path& p)
{
    return std::filesystem::symlink_status(p).permissions() & std::filesystem::perms::all;
}

// The session's temporary folder is the user's alone: in the runtime folder (else the cache folder),
// mode 0700, never in the shared temporary folder; what is found at its name is tightened or passed by.
TEST(TempFolder, PrivateFolderInTheRuntimeOrCacheFolder)
{
    namespace fs = std::filesystem;
    // Read once before the loop, because the rows change this variable while they run.
    const fs::path runtime = qgetenv("XDG_RUNTIME_DIR").toStdString();
    const fs::path cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString();
    // With an empty value inRuntime would be a relative path, and the remove_all calls below would
    // work in the current folder.
    ASSERT_FALSE(runtime.empty());
    const fs::path inRuntime = runtime / "QuorvTemp_5_0";
    struct Case {
        const char* what;
        bool withRuntime;
        std::function<void()> before; // what is found at the name first
        fs::path expected;            // empty: a fresh folder beside the name
    };
    const fs::path elsewhere = fs::temp_directory_path() / "elsewhere";
    // The order of the rows matters: "again" and "too open" use the folder that "new" left behind,
    // and the later rows clear the name before they put something else there.
    std::vector<Case> cases = {
        {"new", true, [] {}, inRuntime},
        {"again", true, [] {}, inRuntime},
        {"too open", true, [&] { fs::permissions(inRuntime, fs::perms::all); }, inRuntime},
        {"no runtime folder", false, [] {}, cache / "QuorvTemp_5_0"},
        {"a link", true,
         [&] {
             fs::remove_all(inRuntime);
             fs::create_directories(elsewhere);
             fs::create_directory_symlink(elsewhere, inRuntime);
         },
         {}},
        {"a file", true,
         [&] {
             fs::remove_all(inRuntime);
             std::ofstream(inRuntime) << "x";
         },
         {}},
    };
    if (::geteuid() == 0) // only root can give a folder to another user
        cases.push_back({"another user's", true,
                         [&] {
                             fs::remove_all(inRuntime);
                             fs::create_directory(inRuntime);
                             // The mode is already 0700 before the owner changes, so the foreign
                             // owner is the only reason left to pass the folder by.
                             fs::permissions(inRuntime, fs::perms::owner_all);
                             ASSERT_EQ(::chown(inRuntime.c_str(), 65534, 65534), 0);
                         },
                         {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        // Set after the row's preparation and undone at the end of each turn, so "no runtime
        // folder" does not affect the rows after it.
        const ScopedEnv env("XDG_RUNTIME_DIR", c.withRuntime ? QByteArray(runtime.c_str()) : QByteArray());
        CMainFrame frame{&ItemOutputs::Instance()};
        frame.CreateTempFolder();
        const fs::path folder(CString(frame.m_szTempFolder).ToUtf8());
        if (c.expected.empty()) {
            EXPECT_EQ(folder.parent_path(), runtime);
            // rfind with position 0 is a test for a prefix: 0 means that the folder's name starts
            // with the usual name and a dash, as in a fresh folder beside it.
            EXPECT_EQ(folder.filename().string().rfind("QuorvTemp_5_0-", 0), 0u) << folder;
        } else {
            EXPECT_EQ(folder, c.expected);
        }
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
        EXPECT_EQ(Mode(folder), fs::perms::owner_all);
        // The result must not be 0, the position of a match at the start. This needs a runtime and
        // a cache folder that do not themselves lie under the shared temporary folder.
        EXPECT_NE(folder.string().rfind(fs::temp_directory_path().string(), 0), 0u) << folder;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)); // a link's target is left alone
    fs::remove_all(inRuntime);
}

TEST(TempFolder, RemovedSilently)
{
    namespace fs = std::filesystem;
    CMainFrame frame{&ItemOutputs::Instance()};
    frame.CreateTempFolder();
    const fs::path folder(CString(frame.m_szTempFolder).ToUtf8());

    // A tree with a file and a link to a folder outside it: the tree goes, the link's target stays.
    const fs::path tree = folder / "preview-test";
    // Lies beside the tree, not in it, so it can be lost only if the deletion follows the link.
    const fs::path outside = folder / "outside-test";
    fs::create_directories(tree / "sub");
    fs::create_directories(outside);
    std::ofstream(tree / "sub" / "a.txt") << "x";
    std::ofstream(outside / "keep.txt") << "y";
    fs::create_directory_symlink(outside, tree / "link");

    // The result is 1 when something was removed and 0 when there was nothing to remove, which
    // covers a path already gone and an empty path.
    EXPECT_EQ(DeletePathSilently(CString::FromUtf8(tree.string())), 1);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_EQ(DeletePathSilently(CString::FromUtf8(tree.string())), 0); // already gone
    EXPECT_EQ(DeletePathSilently(CString()), 0);
    // A single file is deleted by the same call as a whole tree.
    EXPECT_EQ(DeletePathSilently(CString::FromUtf8((outside / "keep.txt").string())), 1);
    fs::remove_all(outside);
}

} // namespace
