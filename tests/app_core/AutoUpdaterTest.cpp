// The update checker against a local HTTPS host: the version table, the statuses and addresses it
// refuses, and downloads that are kept only when they match their manifest.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <filesystem>

#include "AutoUpdater.h"
#include "QuorvanApp.h"
#include "UpdateHost.h"

namespace {

using namespace updatetest;

// A higher first part gives 2, a higher later part 1, equality 0 and an older remote version -1.
// Malformed text gives -21 for the remote side and -22 for the installed one. Fewer than four
// parts are accepted, as "8.1" shows, but five parts or a number too large to hold are refused.
TEST(AutoUpdaterVersions, Compare)
{
    struct Case {
        const char16_t* remote;
        const char16_t* installed;
        int result;
    };
    const Case cases[] = {
        {u"8.0.0.1", u"8.0.0.0", 1},  {u"9.0.0.0", u"8.0.0.0", 2},  {u"7.5.0.0", u"8.0.0.0", -1},
        {u"8.0.0.0", u"8.0.0.0", 0},  {u"8.1", u"8.0.0.0", 1},      {u"8..0.1", u"8.0.0.0", 1},
        {u"8.0.0.0.1", u"8.0.0.0", -21}, {u"8.a.0.0", u"8.0.0.0", -21}, {u"", u"8.0.0.0", -21},
        {u"8.0.0.1", u"x", -22},      {u"8.0.0.1", u"", -22},       {u"8.0.1.0", u"8.0.0.9", 1},
        {u"99999999999999999999999", u"8.0.0.0", -21},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAutoUpdater::CompareVersions(CString(c.remote), CString(c.installed)), c.result)
            << CString(c.remote).ToUtf8() << " against " << CString(c.installed).ToUtf8();
    // Empty text passes as digits, which agrees with "8..0.1" being accepted above. A wholly empty
    // version still gives -21, so that refusal cannot rest on this function alone.
    EXPECT_TRUE(CAutoUpdater::IsAllDigits(CString()));
    EXPECT_FALSE(CAutoUpdater::IsAllDigits(CString(u"1 ")));
}

TEST(AutoUpdaterVersions, DescriptionsAreCutOnAWholeCharacter)
{
    const QString plain(300, u'a');
    EXPECT_EQ(CutDescription(plain).size(), 259);
    // A character outside the basic plane across the cut is left out whole.
    QString pair = QString(258, u'a') + QString::fromUtf16(u"\U0001F600") + QStringLiteral("bc");
    // The text is 258 letters, a surrogate pair and "bc", 262 units in all. A cut at 259 would
    // fall between the two halves of the pair, so the result stops at 258.
    EXPECT_EQ(CutDescription(pair), QString(258, u'a'));
}

// The updater keeps a pointer to the app and must be declared after it: members are built in
// declaration order and destroyed in reverse. The tests read the outcome of a download from the
// app, not from the updater.
class AutoUpdaterHost : public ::testing::Test {
protected:
    // A download ends early while this flag is 1, so each test starts with it at 0.
    void SetUp() override { app.m_bUpdateCancelled = 0; }
    // Serves the given bytes as the version file and runs one check against them. The offered
    // version and its text stay readable in the updater afterwards.
    int Check(const QByteArray& versionFile)
    {
        host.Put(QStringLiteral(".txt"), versionFile);
        return updater.CheckForUpdate();
    }

    UpdateHost host;
    CQuorvanTaldrinFennrawApp app;
    CAutoUpdater updater{&app};
};

// The codes differ from those of CompareVersions: older and equal versions both end in 9, as does
// an empty file, and a malformed remote version ends in 0. A file of two lines gives 3 and offers
// the version of the second line.
TEST_F(AutoUpdaterHost, VersionTable)
{
    struct Case {
        const char* name;
        QByteArray file;
        int result;
        const char* offered;
        const char* text;
    };
    const Case cases[] = {
        {"same major", "8.0.0.1 Faster scans\n", 1, "8.0.0.1", "Faster scans"},
        {"new major", "9.0.0.0 The new release\n", 2, "9.0.0.0", "The new release"},
        {"older", "7.5.0.0 Old\n", 9, "7.5.0.0", "Old"},
        {"same", "8.0.0.0 Same\n", 9, "8.0.0.0", "Same"},
        {"two lines", "8.0.0.1 First\r\n8.0.0.2 Second\r\n", 3, "8.0.0.2", "Second"},
        {"a letter", "8.a.0.0 Broken\n", 0, "8.a.0.0", "Broken"},
        {"no line", "", 9, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.file), c.result) << c.name;
        // An empty file has no version or text to compare, so the empty strings in its row are not
        // checked.
        if (c.file.isEmpty())
            continue;
        EXPECT_EQ(updater.m_szOfferedVersion.ToUtf8(), c.offered) << c.name;
        EXPECT_EQ(updater.m_szUpdateText.ToUtf8(), c.text) << c.name;
    }
    // An empty installed version is told apart from a missing one: a newer remote version gives 8
    // here and 1 once the value is removed.
    SetProductValue(QStringLiteral("Version"), QString());
    EXPECT_EQ(Check("8.0.0.1 x\n"), 8);
    RemoveProductValue(QStringLiteral("Version")); // missing: 8.0.0.0
    EXPECT_EQ(Check("8.0.0.1 x\n"), 1);
}

TEST_F(AutoUpdaterHost, OnlyTheFirst4096BytesAreRead)
{
    // Line 1 runs past 4,096 bytes; a second line after it is never seen.
    const QByteArray file = "8.0.0.1 " + QByteArray(5000, 'd') + "\n9.0.0.0 late\n";
    ASSERT_GT(file.size(), 6000 - 1000);
    // Had the second line been read, the result would be 3 as for the two-line file in the version
    // table. The text below is also cut to 259 characters, although about 4,000 of them were read.
    EXPECT_EQ(Check(file), 1);
    EXPECT_EQ(updater.m_szUpdateText.q(), QString(259, u'd'));
}

TEST_F(AutoUpdaterHost, RefusedAnswersAndAddresses)
{
    // The file offers a newer version, so each 5 below comes from the status or the redirect and
    // not from the content.
    host.Put(QStringLiteral(".txt"), "8.0.0.1 x\n");
    host.Route(UpdateHost::FilePath(QStringLiteral(".txt")), {{QStringLiteral("status"), 404}});
    EXPECT_EQ(updater.CheckForUpdate(), 5) << "404";
    host.Route(UpdateHost::FilePath(QStringLiteral(".txt")), {{QStringLiteral("status"), 203}});
    EXPECT_EQ(updater.CheckForUpdate(), 5) << "a status other than 200";
    host.Route(UpdateHost::FilePath(QStringLiteral(".txt")),
               {{QStringLiteral("redirect"), QStringLiteral("http://127.0.0.1:%1/plain.txt").arg(host.Port())}});
    EXPECT_EQ(updater.CheckForUpdate(), 5) << "a redirect to http";
    host.Route(UpdateHost::FilePath(QStringLiteral(".txt")), {});

    // A refused address and a failed connection both give 4. Comparing the host's request list
    // before and after is what shows that the http address was turned down without a request.
    const QStringList before = host.Requests();
    SetProductValue(QStringLiteral("UpdateUrl"), QStringLiteral("http://127.0.0.1:%1/upgrade/").arg(host.Port()));
    EXPECT_EQ(updater.CheckForUpdate(), 4) << "an http address";
    EXPECT_EQ(host.Requests(), before) << "nothing is asked of an http address";

    // Listening without a port number makes the system pick a free one. Closing the socket again
    // leaves a port on which nothing answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    SetProductValue(QStringLiteral("UpdateUrl"), QStringLiteral("https://127.0.0.1:%1/upgrade/").arg(port));
    EXPECT_EQ(updater.CheckForUpdate(), 4) << "a closed port";
}

// The failure counts as no connection, 4, and not as a bad answer, 5, although the host is running
// and has a newer version to offer.
TEST(AutoUpdaterCertificates, AnUntrustedCertificateIsNoConnection)
{
    UpdateHost host("other");
    host.Put(QStringLiteral(".txt"), "8.0.0.1 x\n");
    CAutoUpdater updater;
    EXPECT_EQ(updater.CheckForUpdate(), 4);
}

// What the download shows, recorded.
class RecordedPage : public IUpdateProgress {
public:
    void SetStatusText(const CString& text) override { status.push_back(text.ToUtf8()); }
    void SetFileText(const CString& text) override { file = text.ToUtf8(); }
    void SetElapsedText(const CString& text) override { elapsed = text.ToUtf8(); }
    void SetRateText(const CString& text) override { rate = text.ToUtf8(); }
    void SetProgressRange(int lower, int upper) override { range = {lower, upper}; }
    void SetProgressStep(int value) override { step = value; }
    // The step is counted before the hook runs. The hook lets a test act in the middle of a
    // download, such as raising the cancel flag after the first block.
    void StepProgress() override
    {
        ++steps;
        if (onStep)
            onStep();
    }
    void SetProgressPos(int value) override { pos = value; }

    // Status texts are kept in order of arrival, so a test can check the whole sequence; the other
    // texts keep only their last value.
    std::vector<std::string> status;
    std::string file, elapsed, rate;
    // Starting at -1 tells a range that was never set from the range 0 to 0 of a download of
    // unknown length.
    std::pair<int, int> range{-1, -1};
    int step = 0, steps = 0, pos = -1;
    std::function<void()> onStep;
};

// Hidden and system files are listed too, so a partial file with a leading dot would be noticed.
// Subfolders are not counted, and a folder that does not exist counts as empty.
bool FolderEmpty(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty();
}

TEST_F(AutoUpdaterHost, AGoodDownloadIsKeptPrivateAndNotExecutable)
{
    const QByteArray bytes = InstallerBytes(50000);
    host.PutInstaller(bytes);
    RecordedPage page;
    EXPECT_EQ(updater.DownloadUpdate(page), kDownloadDone);
    const QString path = app.m_strUpdateInstaller.q();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("QuorvanSetup.exe"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits from the mode and leaves only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "no exec bit, nobody else reads it";
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(page.range, std::make_pair(0, 50000));
    EXPECT_EQ(page.step, 4096);
    // One step is taken per block of 4096 bytes, rounded up: twelve full blocks make 49152 bytes
    // and the last 848 take a thirteenth step.
    EXPECT_EQ(page.steps, (50000 + 4095) / 4096);
    EXPECT_EQ(page.pos, 50000);
    EXPECT_EQ(page.status, (std::vector<std::string>{"Getting Internet Session", "Downloading files ...",
                                                     "Download completed"}));
    EXPECT_EQ(page.file, "QuorvanSetup.exe from 127.0.0.1");
    // 50000 / 1024 is 48.83 after rounding. The seconds depend on the machine, so they are matched
    // as a pattern, and of the rate below only the unit is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ sec\\(48\\.83 KB of 48\\.83 KB copied\\)$"))
                    .match(QString::fromStdString(page.elapsed))
                    .hasMatch())
        << page.elapsed;
    EXPECT_TRUE(QString::fromStdString(page.rate).endsWith(QStringLiteral("/sec"))) << page.rate;

    // A second download replaces the first one's file.
    EXPECT_EQ(updater.DownloadUpdate(page), kDownloadDone);
    // The path from the first run is read again: 50000 bytes and not 100000, so the second
    // download did not append to the first.
    EXPECT_EQ(QFileInfo(path).size(), 50000);
}

TEST_F(AutoUpdaterHost, DamagedDownloadsLeaveNothing)
{
    const QByteArray bytes = InstallerBytes(30000);
    QByteArray altered = bytes;
    // One flipped bit keeps the length at 30000, so only the hash can give this file away.
    altered[1000] = static_cast<char>(altered[1000] ^ 1);
    const QString exe = UpdateHost::FilePath(QStringLiteral(".exe"));
    struct Case {
        const char* name;
        QByteArray served;
        QByteArray manifest; // null: the served bytes' own
        QJsonObject route;
        int result;
    };
    // A missing, unreadable or mismatched manifest counts as damage, just like a wrong length or
    // hash. Only a missing installer is reported as kDownloadNoRequest.
    const Case cases[] = {
        {"truncated", bytes, {}, {{QStringLiteral("truncate"), 10000}}, kDownloadDamaged},
        {"short", bytes.left(20000), UpdateHost::ManifestOf(bytes), {}, kDownloadDamaged},
        {"oversized", bytes + InstallerBytes(9000), UpdateHost::ManifestOf(bytes), {}, kDownloadDamaged},
        {"wrong hash", altered, UpdateHost::ManifestOf(bytes), {}, kDownloadDamaged},
        {"no manifest", bytes, "", {}, kDownloadDamaged},
        {"bad manifest", bytes, "not a manifest\n", {}, kDownloadDamaged},
        {"installer missing", bytes, {}, {{QStringLiteral("status"), 404}}, kDownloadNoRequest},
    };
    for (const Case& c : cases) {
        host.PutInstaller(c.served, c.manifest);
        // The view compares the characters; == on two plain char pointers would compare addresses.
        if (QByteArrayView(c.name) == "no manifest")
            host.Route(UpdateHost::FilePath(QStringLiteral(".sha256")), {{QStringLiteral("status"), 404}});
        host.Route(exe, c.route);
        // Emptied before each row, so a path left by an earlier one cannot be mistaken for this
        // row's result.
        app.m_strUpdateInstaller = CString();
        RecordedPage page;
        EXPECT_EQ(updater.DownloadUpdate(page), c.result) << c.name;
        EXPECT_TRUE(app.m_strUpdateInstaller.IsEmpty()) << c.name;
        EXPECT_TRUE(FolderEmpty(CAutoUpdater::GetDownloadFolder())) << c.name;
        // The 404 set for the "no manifest" row must not reach the rows after it, which need their
        // own manifest served.
        host.Route(UpdateHost::FilePath(QStringLiteral(".sha256")), {});
    }
}

TEST_F(AutoUpdaterHost, NoContentLengthCountsKilobytes)
{
    const QByteArray bytes = InstallerBytes(9000);
    host.PutInstaller(bytes);
    host.Route(UpdateHost::FilePath(QStringLiteral(".exe")), {{QStringLiteral("no_length"), true}});
    RecordedPage page;
    EXPECT_EQ(updater.DownloadUpdate(page), kDownloadDone);
    // Without a length there is no upper end for the bar, so the range is 0 to 0. The elapsed text
    // then counts whole kilobytes, 9000 / 1024 cut to 8, and the file is still kept because it
    // matches its manifest.
    EXPECT_EQ(page.range, std::make_pair(0, 0));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^8 Kb in \\d+ sec$")).match(QString::fromStdString(page.elapsed)).hasMatch())
        << page.elapsed;
    EXPECT_FALSE(app.m_strUpdateInstaller.IsEmpty());
}

TEST_F(AutoUpdaterHost, AnAbortLeavesNothing)
{
    host.PutInstaller(InstallerBytes(400000));
    // Small, delayed chunks leave most of the 400000 bytes outstanding when the first step raises
    // the cancel flag.
    host.Route(UpdateHost::FilePath(QStringLiteral(".exe")),
               {{QStringLiteral("chunk"), 4096}, {QStringLiteral("delay"), 0.05}});
    RecordedPage page;
    page.onStep = [this] { app.m_bUpdateCancelled = 1; };
    // A cancelled download returns the same code as a finished one. Callers have to look at
    // m_strUpdateInstaller, which stays empty after a cancel, to tell the two apart.
    EXPECT_EQ(updater.DownloadUpdate(page), kDownloadDone);
    EXPECT_TRUE(app.m_strUpdateInstaller.IsEmpty());
    EXPECT_TRUE(FolderEmpty(CAutoUpdater::GetDownloadFolder()));
    // The whole file would take 98 steps; the bound leaves room for a few blocks handled before
    // the flag is noticed.
    EXPECT_LT(page.steps, 5);
}

TEST(AutoUpdaterNames, ExeNameThatLeavesItsFolderIsRefused)
{
    const std::pair<const char*, bool> cases[] = {
        {"QuorvanSetup", true}, {"Quorvan Setup-2", true}, {"../evil", false},
        {"a/b", false},         {"..", false},             {"", false},
    };
    for (const auto& [name, kept] : cases) {
        SetProductValue(QStringLiteral("ExeName"), QString::fromUtf8(name));
        // A refused name comes back as an empty string and not as a repaired one. Spaces, digits
        // and hyphens are allowed; a slash, ".." and an empty name are not.
        EXPECT_EQ(!CAutoUpdater::GetExeName().IsEmpty(), kept) << name;
    }
}

} // namespace
