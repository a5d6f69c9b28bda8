// The saved-scan index: entries written and read back, the listing rules of Load Scan, and the file
// steps of Save Scan (copy over, move without replacing).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "SavedScans.h"
#include "XmlDocument.h"

namespace {

class SavedScans : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        savedscans::SetProgramFolder(CString(m_dir.filePath(QStringLiteral("program"))));
    }
    void TearDown() override { savedscans::SetProgramFolder(CString()); }

    CString Path(const QString& name) const { return CString(m_dir.filePath(name)); }
    CString Touch(const QString& name, const QByteArray& bytes = "scan")
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return CString(m_dir.filePath(name));
    }
    static QByteArray ReadAll(const CString& path)
    {
        QFile file(path.q());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    SaveScanInfoXml Scan(const CString& destPath, const QString& tag) const
    {
        return SaveScanInfoXml{CString(u"QuorvanScanInfo_" + tag.toStdU16String() + u".DAT"), destPath,
                               CString(u"mail & more " + tag.toStdU16String()),
                               CString(u"/home/\u00fcser/\u65e5\u672c/mail 'x' \"" + tag.toStdU16String() + u"\".pst"),
                               CString(u"Sunday, December 13, 2026, 10_00_0" + tag.toStdU16String())};
    }
    void Append(const SaveScanInfoXml& scan)
    {
        ASSERT_EQ(savedscans::AppendIndexEntry(savedscans::IndexPath(), savedscans::BuildIndexEntry(scan)), 0u);
    }

    QTemporaryDir m_dir;
};

TEST_F(SavedScans, IndexRoundTripsNonAsciiPathsAsUtf16LeWithoutByteOrderMark)
{
    const CString dest = Touch(QStringLiteral("\u00e9t\u00e9 & <scan>.DAT"));
    const SaveScanInfoXml scan = Scan(dest, QStringLiteral("1"));
    Append(scan); // the first save creates the index (and its folder)

    const QByteArray bytes = ReadAll(savedscans::IndexPath());
    const std::u16string entry = savedscans::BuildIndexEntry(scan);
    ASSERT_EQ(static_cast<size_t>(bytes.size()), entry.size() * 2);
    for (size_t i = 0; i < entry.size(); ++i) {
        ASSERT_EQ(static_cast<uint8_t>(bytes[static_cast<qsizetype>(2 * i)]), entry[i] & 0xFF) << i;
        ASSERT_EQ(static_cast<uint8_t>(bytes[static_cast<qsizetype>(2 * i + 1)]), entry[i] >> 8) << i;
    }
    EXPECT_EQ(bytes.left(2), QByteArray("<\0", 2)); // the file starts with the '<' of the first entry
    EXPECT_EQ(bytes.right(4), QByteArray("\r\0\n\0", 4));
    const std::u16string text = entry;
    EXPECT_EQ(text.substr(0, 31), u"<DestPath DestFile=\"QuorvanScan");
    EXPECT_NE(text.find(u"PSTName=\"mail &amp; more 1\""), std::u16string::npos);
    EXPECT_NE(text.find(u">" + dest.ToUtf16().substr(0, dest.ToUtf16().rfind(u'/') + 1) +
                        u"\u00e9t\u00e9 &amp; &lt;scan&gt;.DAT</DestPath>"),
              std::u16string::npos);

    const auto back = savedscans::ReadScanIndex(savedscans::IndexPath());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], scan);
}

TEST_F(SavedScans, ListingShowsTheFiveNewestWhoseFilesOpen)
{
    std::vector<SaveScanInfoXml> scans;
    for (int i = 0; i < 7; ++i) {
        const QString tag = QString::number(i);
        scans.push_back(Scan(Touch(QStringLiteral("scan%1.DAT").arg(i)), tag));
        Append(scans.back());
    }
    // An entry whose file is gone is neither read nor counted: an older one takes its place.
    ASSERT_TRUE(QFile::remove(scans[5].strDestPath.q()));
    const auto entries = savedscans::ReadScanIndex(savedscans::IndexPath());
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(savedscans::RecentScans(entries), (std::vector<size_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(entries[5], scans[6]);
    EXPECT_EQ(entries[1], scans[1]);

    // A file deleted after the index was read gets no row but still counts towards the five.
    ASSERT_TRUE(QFile::remove(scans[4].strDestPath.q()));
    EXPECT_EQ(savedscans::RecentScans(entries), (std::vector<size_t>{5, 3, 2, 1}));
}

TEST_F(SavedScans, MissingOrDamagedIndexGivesWhatItCan)
{
    EXPECT_TRUE(savedscans::ReadScanIndex(savedscans::IndexPath()).empty());

    const CString good = Touch(QStringLiteral("good.DAT"));
    const std::u16string entry = savedscans::BuildIndexEntry(Scan(good, QStringLiteral("g")));
    const std::u16string cases[] = {
        entry + u"<DestPath DestFile=\"x\">" + Path(QStringLiteral("none.DAT")).ToUtf16() + u"</DestPath>\r\n",
        entry + u"<DestPath DestFile=\"cut",
        entry + u"</DestPath></x><DestPath><inner/></DestPath>\r\n",
        u"<DestPath " + entry,
        entry + u"<!-- -- <DestPath>" + good.ToUtf16() + u"</DestPath>",
    };
    for (const auto& text : cases) {
        const auto entries = savedscans::ParseScanIndex(text);
        ASSERT_GE(entries.size(), 1u) << CString(text).ToUtf8();
        EXPECT_EQ(entries.back().strDestPath, good);
    }
    const std::u16string garbage = {u'\uFFFF', static_cast<char16_t>(0xD800), u'<'};
    EXPECT_TRUE(savedscans::ParseScanIndex(garbage).empty());
}

TEST_F(SavedScans, IndexWrappedInARootPassesXmllint)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    const QString iconv = QStandardPaths::findExecutable(QStringLiteral("iconv"));
    if (xmllint.isEmpty() || iconv.isEmpty())
        GTEST_SKIP() << "xmllint or iconv is not installed";
    for (int i = 0; i < 3; ++i)
        Append(Scan(Touch(QStringLiteral("s&<%1>'\".DAT").arg(i)), QString::number(i)));

    QProcess convert;
    convert.start(iconv, {QStringLiteral("-f"), QStringLiteral("UTF-16LE"), QStringLiteral("-t"),
                          QStringLiteral("UTF-8"), savedscans::IndexPath().q()});
    ASSERT_TRUE(convert.waitForFinished(10000));
    ASSERT_EQ(convert.exitCode(), 0);
    const QByteArray utf8 = convert.readAllStandardOutput();
    ASSERT_FALSE(utf8.isEmpty());

    QFile wrapped(m_dir.filePath(QStringLiteral("wrapped.xml")));
    ASSERT_TRUE(wrapped.open(QIODevice::WriteOnly));
    wrapped.write("<SavedScans>\r\n" + utf8 + "</SavedScans>\r\n");
    wrapped.close();
    QProcess lint;
    lint.start(xmllint, {QStringLiteral("--noout"), wrapped.fileName()});
    ASSERT_TRUE(lint.waitForFinished(10000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

TEST_F(SavedScans, MoveNeverReplacesAnExistingFile)
{
    const CString from = Touch(QStringLiteral("copy.DAT"), "new");
    const CString to = Touch(QStringLiteral("saved.DAT"), "old");
    EXPECT_EQ(savedscans::MoveFileNoReplace(from, to), 0xB7u);
    EXPECT_EQ(ReadAll(to), "old");
    EXPECT_EQ(ReadAll(from), "new"); // the intermediate copy stays

    const CString free = Path(QStringLiteral("free.DAT"));
    EXPECT_EQ(savedscans::MoveFileNoReplace(from, free), 0u);
    EXPECT_EQ(ReadAll(free), "new");
    EXPECT_FALSE(QFile::exists(from.q()));
    EXPECT_EQ(savedscans::MoveFileNoReplace(from, Path(QStringLiteral("again.DAT"))), 0x2u);
}

TEST_F(SavedScans, CopyReplacesAndReportsErrors)
{
    const CString from = Touch(QStringLiteral("work.DAT"), QByteArray(100000, 'w'));
    const CString to = Touch(QStringLiteral("copy.DAT"), "a longer older content that must not survive at all");
    EXPECT_EQ(savedscans::CopyFileReplacing(from, to), 0u);
    EXPECT_EQ(ReadAll(to), QByteArray(100000, 'w'));
    EXPECT_EQ(savedscans::CopyFileReplacing(Path(QStringLiteral("missing.DAT")), to), 0x2u);
    EXPECT_EQ(savedscans::CopyFileReplacing(from, Path(QStringLiteral("no/such/dir/x.DAT"))), 0x2u);
    // Nothing but the files of the test is left in the folder (no temporary copy).
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(SavedScanNames, TimeTextAndFileName)
{
    const CString text = savedscans::MakeScanTimeText(0);
    EXPECT_EQ(text.q().count(u':'), 0);
    EXPECT_EQ(text.q().count(u'_'), 2);
    EXPECT_EQ(savedscans::SavedFileName(CString(u"Sunday, x 10_00_00")).ToUtf8(),
              "QuorvanScanInfo_Sunday, x 10_00_00.DAT");
    EXPECT_EQ(savedscans::SystemErrorCode(EEXIST), 0xB7u);
}

} // namespace
