// Format detection: the trailers of NBT leaf pages vote, the first six decide.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <vector>

#include "DetectFile.h"
#include "MainFrm.h"
#include "StringTable.h"
#include "TestData.h"

namespace {

// Test-side names for the trailer layouts; PutTrailer holds the byte positions behind each name.
enum class T { Unicode, Ansi, U4k };

// Writes a 32-byte window of the given layout at `offset` of `bytes`.
void PutTrailer(std::vector<uint8_t>& bytes, size_t offset, T layout, uint8_t count = 3)
{
    // Grows the buffer when the window reaches past its end but never shrinks it. Bytes added by
    // resize are zero.
    if (bytes.size() < offset + 32)
        bytes.resize(offset + 32);
    // Taken after the resize, which may move the buffer and would leave an earlier pointer
    // dangling.
    uint8_t* w = bytes.data() + offset;
    switch (layout) {
    case T::Unicode:
        w[8] = count; w[9] = 15; w[10] = 0x20; w[11] = 0; w[16] = 0x81; w[17] = 0x81;
        break;
    case T::Ansi:
        // Writes only bytes 0 to 5, none of which the Unicode layout touches, so one window can
        // carry both trailers at once. WindowTests depends on that.
        w[0] = count; w[1] = 31; w[2] = 0x10; w[3] = 0; w[4] = 0x81; w[5] = 0x81;
        break;
    case T::U4k:
        // Bytes 9, 11, 13 and 15 are left as they were, so the window has to be zero there
        // beforehand; the tests start from zeroed vectors.
        w[8] = count; w[10] = 0x7E; w[12] = 0x20; w[14] = 0; w[24] = 0x81; w[25] = 0x81;
        break;
    }
}

class DetectFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Records the text and kind of each message and answers 1 at once, so a test can run
        // without anyone closing a dialog.
        frame.m_pfnMessageBox = [this](const CString& text, int32_t kind, int32_t, int32_t) {
            messages.push_back({text, kind});
            return 1;
        };
    }

    CString Write(const std::vector<uint8_t>& bytes)
    {
        // The counter gives each call a new name (f1.pst, f2.pst), so files written by one test do
        // not overwrite each other.
        const QString path = dir.filePath(QString("f%1.pst").arg(++fileCount));
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to the detector.
        std::ofstream(path.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return CString(path);
    }

    // Calls DetectPstFormat directly after setting the path. The caller must have set m_pSession,
    // and any stop flag or progress bar, before this.
    int32_t Detect(const std::vector<uint8_t>& bytes, CDetectFileThread& t)
    {
        t.m_strPath = Write(bytes);
        return t.DetectPstFormat();
    }

    CMainFrame frame;
    QTemporaryDir dir;
    int fileCount = 0;
    std::vector<std::pair<CString, int32_t>> messages;
};

// Trailers are placed 16 bytes after this offset, or a multiple of 512 further on.
constexpr size_t kStart = CDetectFileThread::kFirstTrailerOffset;

TEST_F(DetectFileTest, TrailerVotesDecideTheFormat)
{
    // One 4 KB trailer settles the result as 2 with the page flag set, even against five ANSI
    // ones. Otherwise Unicode needs at least half the votes: 3 of 6 gives 2, while 2 of 6 gives 1.
    struct Case {
        const char* name;
        std::vector<T> trailers;
        int32_t format;
        int32_t pages4k;
    } cases[] = {
        {"one 4 KB trailer among ANSI ones", {T::Ansi, T::Ansi, T::U4k, T::Ansi, T::Ansi, T::Ansi}, 2, 1},
        {"a tie goes to Unicode", {T::Ansi, T::Unicode, T::Ansi, T::Unicode, T::Ansi, T::Unicode}, 2, 0},
        {"four ANSI, two Unicode", {T::Ansi, T::Unicode, T::Ansi, T::Ansi, T::Unicode, T::Ansi}, 1, 0},
        {"one Unicode trailer", {T::Unicode}, 2, 0},
        {"a 4 KB trailer after the sixth vote is not read", {T::Ansi, T::Ansi, T::Ansi, T::Ansi, T::Ansi, T::Ansi, T::U4k}, 1, 0},
        {"no trailer", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the longest row: the seventh window starts at 512 * 6 + 16 = 3088 and ends at
        // 3120, within the 4096 bytes.
        std::vector<uint8_t> bytes(kStart + 4096);
        for (size_t i = 0; i < c.trailers.size(); ++i)
            PutTrailer(bytes, kStart + 512 * i + 16, c.trailers[i]);
        // The rows share one frame. A fresh scan makes detection save the descriptor, and clearing
        // the page flag keeps the 1 of the first row out of the next.
        frame.m_bFreshScan = 1;
        frame.m_bUnicode4kPages = 0;
        CDetectFileThread t;
        t.m_pSession = &frame;
        EXPECT_EQ(Detect(bytes, t), c.format);
        // A file without a format is checked only for its size and hit count.
        if (c.format != 0) {
            EXPECT_EQ(frame.m_bUnicode4kPages, c.pages4k);
            EXPECT_EQ(frame.m_nSourceFormatSaved, c.format);
            EXPECT_EQ(frame.m_bSource4kSaved, c.pages4k);
        }
        EXPECT_EQ(frame.m_nSourceFileSize, static_cast<int64_t>(bytes.size()));
        // Seven trailers still give 6 hits, which shows that the search ends with the sixth vote.
        EXPECT_EQ(t.m_nHits, static_cast<int32_t>(std::min<size_t>(c.trailers.size(), 6)));
    }
}

TEST_F(DetectFileTest, WindowTests)
{
    uint8_t w[32] = {};
    EXPECT_EQ(MatchNbtLeafTrailer(w), TrailerLayout::None);
    std::vector<uint8_t> bytes;
    // A count of 15 equals the value PutTrailer writes into byte 9, so a full page must still
    // match.
    PutTrailer(bytes, 0, T::Unicode, 15);
    std::copy_n(bytes.begin(), 32, w);
    EXPECT_EQ(MatchNbtLeafTrailer(w), TrailerLayout::Unicode);
    w[8] = 0x80; // entry count too high for every layout
    EXPECT_EQ(MatchNbtLeafTrailer(w), TrailerLayout::None);

    // A window that matches the Unicode test and the ANSI test counts once, as Unicode.
    bytes.assign(32, 0);
    PutTrailer(bytes, 0, T::Unicode);
    PutTrailer(bytes, 0, T::Ansi);
    std::copy_n(bytes.begin(), 32, w);
    EXPECT_EQ(MatchNbtLeafTrailer(w), TrailerLayout::Unicode);
}

TEST_F(DetectFileTest, ShortFilesAndTheLastOffset)
{
    CDetectFileThread t;
    t.m_pSession = &frame;
    // One byte short of the first offset leaves nothing to search.
    EXPECT_EQ(Detect(std::vector<uint8_t>(kStart - 1), t), 0);
    EXPECT_EQ(t.m_nHits, 0);

    // A trailer whose window starts exactly at the end of the data is still found when the file
    // ends within the window (the rest reads as zeros).
    std::vector<uint8_t> bytes(kStart + 512);
    // The window begins 16 bytes before the old end, so PutTrailer grows the buffer to kStart +
    // 528. The resize below then cuts it to kStart + 502, in the middle of the window.
    PutTrailer(bytes, kStart + 512 - 16, T::Ansi);
    bytes.resize(kStart + 512 - 16 + 6); // keep only the six bytes the ANSI test reads
    CDetectFileThread t2;
    t2.m_pSession = &frame;
    EXPECT_EQ(Detect(bytes, t2), 1);
}

TEST_F(DetectFileTest, UnreadableFileAndStop)
{
    CDetectFileThread t;
    t.m_pSession = &frame;
    t.m_strPath = CString(dir.filePath("missing.pst"));
    EXPECT_EQ(t.DetectPstFormat(), 0);
    EXPECT_TRUE(messages.empty()); // no dialog attached: no message

    CWnd dialog;
    t.m_pDialog = &dialog;
    // The same detector runs again on the same missing file; only the attached dialog differs, so
    // the one message comes from that.
    EXPECT_EQ(t.DetectPstFormat(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, CString::Load(IDS_ERROR_OPENING_FILE));
    EXPECT_EQ(messages[0].second, MB_KIND_INFORMATION);

    std::vector<uint8_t> bytes(kStart + 4096);
    PutTrailer(bytes, kStart + 16, T::Ansi);
    // Raised before detection starts. The file holds a valid ANSI trailer, so a result of 0 comes
    // from the stop and not from an empty search.
    std::atomic<int32_t> stop{1};
    CDetectFileThread stopped;
    stopped.m_pSession = &frame;
    stopped.m_pbStop = &stop;
    EXPECT_EQ(Detect(bytes, stopped), 0);
    EXPECT_EQ(stopped.m_nHits, 0);
}

TEST_F(DetectFileTest, ProgressStepsOncePerTrailer)
{
    std::vector<uint8_t> bytes(kStart + 4096);
    PutTrailer(bytes, kStart + 16, T::Unicode);
    // 528 is 512 + 16, the next trailer position.
    PutTrailer(bytes, kStart + 528, T::Unicode);
    CProgressCtrl bar;
    bar.SetRange32(0, 6);
    bar.SetStep(1);
    CDetectFileThread t;
    t.m_pSession = &frame;
    t.m_pProgress = &bar;
    EXPECT_EQ(Detect(bytes, t), 2);
    EXPECT_EQ(bar.GetPos(), 2);
}

TEST_F(DetectFileTest, ReplayCheckComparesTheSavedDescriptor)
{
    std::vector<uint8_t> bytes(kStart + 4096);
    PutTrailer(bytes, kStart + 16, T::Ansi);
    // Together these two flags select the replay of a loaded scan, where the saved descriptor is
    // compared and not rewritten.
    frame.m_bFreshScan = 0;
    frame.m_bLoadedScan = 1;
    // The first row matches the file in all three values. Each later row changes just one of them,
    // and that alone must make the source count as changed.
    struct Case {
        int64_t size;
        int32_t format;
        int32_t pages4k;
        int32_t unchanged;
    } cases[] = {
        {static_cast<int64_t>(bytes.size()), 1, 0, 1},
        {static_cast<int64_t>(bytes.size()) + 1, 1, 0, 0},
        {static_cast<int64_t>(bytes.size()), 2, 0, 0},
        {static_cast<int64_t>(bytes.size()), 1, 1, 0},
    };
    for (const Case& c : cases) {
        frame.m_nSourceFileSize = c.size;
        frame.m_nSourceFormatSaved = c.format;
        frame.m_bSource4kSaved = c.pages4k;
        CDetectFileThread t;
        t.m_pSession = &frame;
        // Detection has to run first, since its result is the format that CheckSourceUnchanged
        // compares.
        const int32_t f = Detect(bytes, t);
        EXPECT_EQ(t.CheckSourceUnchanged(f), c.unchanged);
        EXPECT_EQ(frame.m_bSourceUnchanged, c.unchanged);
        EXPECT_EQ(frame.m_nSourceFileSize, c.size); // a replay does not overwrite the descriptor
    }
}

// Every complete mailbox of the test data is detected as its header says: ANSI for wVer 14 and
// Unicode for wVer 23.
TEST_F(DetectFileTest, RealMailboxesMatchTheirHeaders)
{
    if (!testdata::Available())
        GTEST_SKIP() << "no test data";
    int checked = 0;
    for (const auto& path : testdata::Mailboxes()) {
        std::ifstream in(path, std::ios::binary);
        uint8_t head[12] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        // A file shorter than kStart has no trailer to vote, so its header could not be confirmed.
        if (std::memcmp(head, "!BDN", 4) != 0 || std::filesystem::file_size(path) < kStart)
            continue;
        // Little-endian: bytes 0x17 0x00 give 23.
        const uint16_t wVer = static_cast<uint16_t>(head[10] | (head[11] << 8));
        const int32_t expected = (wVer == 14 || wVer == 15) ? 1 : 2;
        frame.m_bFreshScan = 1;
        CDetectFileThread t;
        t.m_pSession = &frame;
        t.m_strPath = CString(QString::fromStdString(path.string()));
        EXPECT_EQ(t.DetectPstFormat(), expected) << path.filename();
        // The flag is not reset between files, so a 0 after a wVer 36 file also needs detection
        // itself to clear it.
        EXPECT_EQ(frame.m_bUnicode4kPages, wVer == 36 ? 1 : 0) << path.filename();
        ++checked;
    }
    // Keeps the test from passing when every file was skipped.
    EXPECT_GT(checked, 0);
}

} // namespace
