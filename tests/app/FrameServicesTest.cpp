// The frame's services: charset names, address sets, the temporary folder and silent deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MainFrm.h"

namespace {

// Names are compared whole, ignoring case and surrounding blanks; an unknown or empty name falls
// back to 65001. Whole comparison matters because table names contain each other: iso-8859-8-i
// gives 1255 while iso-8859-8 gives 28598.
TEST(CharsetToCodePage, WholeNamesWithoutRegardToCase)
{
    struct Case {
        const char16_t* name;
        uint32_t codePage;
    };
    const Case cases[] = {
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

// Each piece is trimmed and lower-cased before it goes into the set, so the last row's two
// spellings of one address leave a single entry.
TEST(CollectAddresses, SplitsOnSemicolonsSkippingEmptyPieces)
{
    struct Case {
        const char16_t* list;
        std::set<CString> added;
    };
    const Case cases[] = {
        {u"Ann; Bob ", {u"ann", u"bob"}},
        {u"ann;;bob", {u"ann", u"bob"}},
        {u"ann;", {u"ann"}},
        {u" ; bob", {u"bob"}},
        {u";;;", {}},
        {u"", {}},
        {u"\tANN@Example.COM ;ann@example.com", {u"ann@example.com"}},
    };
    for (const Case& c : cases) {
        // Every row gets its own frame, so the set compared below holds no address from an earlier
        // row.
        CMainFrame frame;
        frame.CollectAddresses(CString(c.list));
        EXPECT_EQ(frame.m_setAllAddresses, c.added) << CString(c.list).ToUtf8();
    }

    // With the stop flag already up, the call returns without adding even the first piece.
    CMainFrame stopped;
    stopped.m_bStopRequested = 1;
    stopped.CollectAddresses(u"ann;bob");
    EXPECT_TRUE(stopped.m_setAllAddresses.empty());
}

TEST(CollectAddresses, SelectedAddressIsFoundInAList)
{
    CMainFrame frame;
    // The selected set holds the trimmed, lower-case form. "Ann; BOB" matches only because the
    // list's pieces are brought to the same form before the lookup.
    frame.m_setSelectedAddresses.insert(CString(u"bob"));
    EXPECT_TRUE(frame.HasSelectedAddress(u"Ann; BOB"));
    EXPECT_TRUE(frame.HasSelectedAddress(u"ann;;bob"));
    EXPECT_FALSE(frame.HasSelectedAddress(u"ann"));
    EXPECT_FALSE(frame.HasSelectedAddress(u""));
    // The stop flag wins over a match: "bob" is still selected, yet the answer is now false.
    frame.m_bStopRequested = 1;
    EXPECT_FALSE(frame.HasSelectedAddress(u"bob"));
}

TEST(TempFolder, CreatedUnderTheTemporaryPathAndRemovedSilently)
{
    namespace fs = std::filesystem;
    CMainFrame frame;
    frame.CreateTempFolder();
    const fs::path folder(CString(frame.m_szTempFolder).ToUtf8());
    EXPECT_EQ(folder, fs::temp_directory_path() / "quorvTemp_5_0");
    EXPECT_TRUE(fs::is_directory(folder));
    frame.CreateTempFolder(); // an existing folder is no error
    EXPECT_TRUE(fs::is_directory(folder));

    // A tree with a file and a link to a folder outside it: the tree goes, the link's target stays.
    const fs::path tree = folder / "preview-test";
    const fs::path outside = folder / "outside-test";
    fs::create_directories(tree / "sub");
    fs::create_directories(outside);
    std::ofstream(tree / "sub" / "a.txt") << "x";
    std::ofstream(outside / "keep.txt") << "y";
    fs::create_directory_symlink(outside, tree / "link");

    // The result is 1 when something was deleted and 0 when there was nothing to delete, which
    // covers both a path that is gone and an empty one.
    EXPECT_EQ(DeletePathSilently(CString::FromUtf8(tree.string())), 1);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_EQ(DeletePathSilently(CString::FromUtf8(tree.string())), 0); // already gone
    EXPECT_EQ(DeletePathSilently(CString()), 0);
    // A single file is deleted by the same call as a folder tree.
    EXPECT_EQ(DeletePathSilently(CString::FromUtf8((outside / "keep.txt").string())), 1);
    // Only this test's own folder is cleared away here; the temporary folder itself stays.
    fs::remove_all(outside);
}

} // namespace
