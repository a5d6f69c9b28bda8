// The log report's rows and its text file: the rows share their labels, the list model shows the
// rows in place, and Save Log's file is exact (UTF-8 without a byte-order mark, CR LF, no zero
// bytes), written to a temporary name and renamed only when complete.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "FoundItem.h"
#include "LogReportDlg.h"
#include "StringTable.h"
#include "TestTemp.h"

namespace {

namespace fs = std::filesystem;

QByteArray ReadAll(const fs::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A scan's log: the header, a folder with a non-ASCII name, an item without attachments, one with 3
// and no description, the footer.
LogRows ScanLog()
{
    LogRows rows;
    CLogReportDlg log(rows);
    log.AddScanHeaderOrFooter(CString(u"/home/ana/Mail/Outlook.pst"), CString(u"1.50 MB"),
                              CString(u"Mon Dec 14 06:51:22 2026"), 0);
    log.AddFolderEntry("Entw\xC3\xBCrfe \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC");
    const CString subject(u"Caf\u00E9 meeting \U0001F600");
    log.AddItemEntry(&subject, 0, ITEM_KIND_MAIL);
    log.AddItemEntry(nullptr, 3, ITEM_KIND_CONTACT);
    log.AddScanHeaderOrFooter(CString(), CString(), CString(u"Mon Dec 14 06:59:02 2026"), 1);
    return rows;
}

const char kScanLogText[] =
    "Quorvan Taldrin Brevanto Log Report.\r\n"
    "Item Number: 1\r\nItem Type: Source file location\r\nAttachments: \r\nDescription: /home/ana/Mail/Outlook.pst\r\n"
    "Status: \r\n\r\n"
    "Item Number: 2\r\nItem Type: Source file size\r\nAttachments: \r\nDescription: 1.50 MB\r\nStatus: \r\n\r\n"
    "Item Number: 3\r\nItem Type: Scan start time\r\nAttachments: \r\nDescription: Mon Dec 14 06:51:22 2026\r\n"
    "Status: \r\n\r\n"
    "Item Number: 4\r\nItem Type: Folder\r\nAttachments: \r\n"
    "Description: Entw\xC3\xBCrfe \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\r\nStatus: Recovered\r\n\r\n"
    "Item Number: 5\r\nItem Type: Message (Mail item)\r\nAttachments: --\r\n"
    "Description: Caf\xC3\xA9 meeting \xF0\x9F\x98\x80\r\nStatus: Recovered\r\n\r\n"
    "Item Number: 6\r\nItem Type: Message (Contact item)\r\nAttachments: 3\r\nDescription: \r\nStatus: Recovered\r\n\r\n"
    "Item Number: 7\r\nItem Type: Scan end time\r\nAttachments: \r\nDescription: Mon Dec 14 06:59:02 2026\r\n"
    "Status: \r\n\r\n"
    "Item Number: 8\r\nItem Type: Process Completed\r\nAttachments: \r\nDescription: \r\nStatus: \r\n\r\n";

// True when iconv reads the file as UTF-8 without complaint.
bool IconvAcceptsUtf8(const fs::path& path)
{
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                          QStringLiteral("UTF-16LE"), QString::fromStdString(path.string())});
    return iconv.waitForFinished(30000) && iconv.exitStatus() == QProcess::NormalExit && iconv.exitCode() == 0;
}

// Every line ends in CR LF: no LF without its CR and no CR alone.
bool OnlyCrLf(const QByteArray& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

TEST(LogReportFile, GoldenFiles)
{
    testsupport::ScratchDir scratch{"log"};
    struct Case {
        const char* name;
        LogRows rows;
        QByteArray expected;
    };
    LogRows one(1);
    one[0].m_strItemType = CString(u"Quorvan Taldrin Brevanto Log Report.");
    const Case cases[] = {
        {"one row", one, QByteArray("Quorvan Taldrin Brevanto Log Report.\r\n")},
        {"a scan", ScanLog(), QByteArray(kScanLogText)},
    };
    for (const Case& c : cases) {
        const fs::path path = scratch.Path() / (std::string(c.name) + ".txt");
        ASSERT_TRUE(WriteLogReport(c.rows, QString::fromStdString(path.string()))) << c.name;
        const QByteArray bytes = ReadAll(path);
        EXPECT_EQ(bytes, c.expected) << c.name;
        EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << c.name;
        EXPECT_FALSE(bytes.contains('\0')) << c.name;
        EXPECT_TRUE(OnlyCrLf(bytes)) << c.name;
        EXPECT_TRUE(IconvAcceptsUtf8(path)) << c.name;
    }
    // Only the file itself is left in the folder: the temporary name is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 2);
}

TEST(LogReportFile, ZeroCharactersEndAFieldAsTheFormatDoes)
{
    LogRows rows(2);
    rows[1].m_strDescription = CString(QString::fromUtf16(u"before\0after", 12));
    const QByteArray text = LogReportText(rows);
    EXPECT_FALSE(text.contains('\0'));
    EXPECT_TRUE(text.contains("Description: before\r\n"));
}

TEST(LogReportFile, AFileThatCannotBeMadeIsAFailure)
{
    testsupport::ScratchDir scratch{"log"};
    const fs::path notFolder = scratch.Path() / "plain-file";
    std::ofstream(notFolder) << "x";
    EXPECT_FALSE(WriteLogReport(ScanLog(), QString::fromStdString((notFolder / "log.txt").string())));
    EXPECT_EQ(ReadAll(notFolder), QByteArray("x"));
}

TEST(LogReportFile, AFailedWriteLeavesTheOldFile)
{
    testsupport::ScratchDir scratch{"log"};
    const fs::path locked = scratch.Path() / "locked";
    fs::create_directories(locked);
    const fs::path old = locked / "old.txt";
    std::ofstream(old) << "old bytes";
    ::chmod(locked.c_str(), 0500);
    if (::access(locked.c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_FALSE(WriteLogReport(ScanLog(), QString::fromStdString(old.string())));
    ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(ReadAll(old), QByteArray("old bytes"));
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

TEST(LogReportFile, CompletedNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/report", "/tmp/report.txt"},         {"/tmp/report.txt", "/tmp/report.txt"},
        {"/tmp/report.TXT", "/tmp/report.TXT"},     {"/tmp/report.TxT", "/tmp/report.TxT"},
        {"/tmp/report.log", "/tmp/report.log.txt"}, {"/tmp/txt", "/tmp/txt.txt"},
    };
    for (const auto& [chosen, completed] : cases)
        EXPECT_EQ(CompleteLogPath(QString::fromUtf8(chosen)), QString::fromUtf8(completed)) << chosen;
}

TEST(LogRows, RowsShareTheirLabels)
{
    LogRows rows;
    CLogReportDlg log(rows);
    const CString subject(u"a");
    for (int i = 0; i < 3; ++i)
        log.AddItemEntry(&subject, 0, ITEM_KIND_MAIL);
    // One text for every row: the same characters in memory, not a copy per row.
    EXPECT_EQ(rows[0].m_strItemType.q().constData(), rows[2].m_strItemType.q().constData());
    EXPECT_EQ(rows[0].m_strStatus.q().constData(), rows[1].m_strStatus.q().constData());
    EXPECT_EQ(rows[0].m_strAttachments.q().constData(), rows[2].m_strAttachments.q().constData());
    EXPECT_EQ(rows[0].m_strItemType, CString(u"Message (Mail item)"));
    // The labels are the string table's own characters: a row adds no copy of them.
    EXPECT_EQ(static_cast<const void*>(rows[0].m_strItemType.q().constData()),
              static_cast<const void*>(res::FindString(IDS_KIND_MAIL)));
    EXPECT_EQ(static_cast<const void*>(rows[0].m_strStatus.q().constData()),
              static_cast<const void*>(res::FindString(IDS_RECOVERED)));
}

TEST(LogRows, EveryRowKeepsItsTextsWhenTheLogIsCopiedOrOutlivesItsProducer)
{
    // Rows whose labels hold the table's characters read the same after the producer is gone and
    // in a copy; a row's own texts (attachment counts of every size included) are exact.
    LogRows rows;
    {
        CLogReportDlg log(rows);
        const CString subject(u"s");
        for (int32_t count : {0, 1, 15, 16, 1234567})
            log.AddItemEntry(&subject, count, ITEM_KIND_TASK);
        log.AddFolderEntry("Inbox");
    }
    const LogRows copy = rows;
    const char16_t* counts[] = {u"--", u"1", u"15", u"16", u"1234567"};
    for (size_t i = 0; i < std::size(counts); ++i) {
        EXPECT_EQ(copy[i].m_strAttachments, CString(counts[i])) << i;
        EXPECT_EQ(copy[i].m_strItemType, CString(u"Message (Task item)")) << i;
        EXPECT_EQ(copy[i].m_strStatus, CString(u"Recovered")) << i;
    }
    EXPECT_EQ(copy[5].m_strItemType, CString(u"Folder"));
    EXPECT_EQ(copy[5].m_strDescription, CString(u"Inbox"));
}

TEST(LogRows, ClearReleasesEveryRow)
{
    LogRows rows = ScanLog();
    CLogReportDlg log(rows);
    log.ClearRows();
    EXPECT_TRUE(rows.empty());
    // The log goes on from nothing.
    log.AddFolderEntry("Inbox");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_strDescription, CString(u"Inbox"));
}

TEST(LogListModel, ShowsTheRowsInPlace)
{
    LogRows rows = ScanLog();
    CLogListModel model(rows);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), 9);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Description"));
    EXPECT_EQ(model.data(model.index(4, 0)).toString(), QStringLiteral("Folder"));
    EXPECT_EQ(model.data(model.index(5, 1)).toString(), QStringLiteral("--"));
    EXPECT_EQ(model.data(model.index(6, 1)).toString(), QStringLiteral("3"));
    EXPECT_EQ(model.data(model.index(6, 2)).toString(), QString());
    // The model reads the row itself, not a copy.
    EXPECT_EQ(model.data(model.index(5, 2)).toString().constData(), rows[5].m_strDescription.q().constData());

    CLogReportDlg log(rows);
    log.AddAbortEntry(CString(u"now"));
    model.Refresh();
    EXPECT_EQ(model.rowCount(), 10);
    log.ClearRows();
    model.Refresh();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(LogListModel, ALargeLogIsTakenInBatches)
{
    LogRows rows(2 * kLogFetchBatch + 17);
    rows.back().m_strDescription = CString(u"last");
    CLogListModel model(rows);
    EXPECT_EQ(model.rowCount(), kLogFetchBatch);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    while (model.canFetchMore(QModelIndex()))
        model.fetchMore(QModelIndex());
    ASSERT_EQ(model.rowCount(), static_cast<int>(rows.size()));
    EXPECT_EQ(model.data(model.index(model.rowCount() - 1, 2)).toString(), QStringLiteral("last"));
}

} // namespace
