// Mails appended to an mbox file: the "From - " line with the mail's date, mboxrd quoting that an
// mbox reader undoes, nothing written without a file, and a failed append cut back.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "FileContents.h"
#include "MboxFile.h"
#include "RunCommand.h"
#include "TestTemp.h"

using namespace exportfiles;
namespace fs = std::filesystem;

namespace {

std::span<const uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

using testsupport::FileText;

// What Python's mbox reader finds in the file: per message its From line and its body, after
// mboxrd unquoting, as "FROM\n---\nBODY" records separated by a line of "=====".
std::string ReadWithPython(const fs::path& mbox)
{
    const fs::path script = mbox.parent_path() / "read.py";
    std::ofstream(script) << R"py(import mailbox, re, sys
out = []
for m in mailbox.mbox(sys.argv[1], create=False):
    body = m.get_payload(decode=True).decode("utf-8")
    body = re.sub(r"(?m)^>(>*From )", r"\1", body.replace("\r\n", "\n"))
    out.append(m.get_from().strip() + "\n---\n" + m["Subject"] + "\n" + body)
sys.stdout.write("=====\n".join(out))
)py";
    std::string output;
    EXPECT_EQ(testsupport::RunCommand("python3 " + testsupport::Quote(script) + " " + testsupport::Quote(mbox), &output), 0)
        << output;
    return output;
}

constexpr std::string_view kFirst = "From: a@example.com\r\nSubject: First\r\n\r\n"
                                    "Hello\r\nFrom here on\r\n>From quoted\r\n>>From twice\r\nFromage\r\n";
constexpr std::string_view kSecond = "From: b@example.com\nSubject: Second\n\nFrom the start\n";

TEST(MboxFileTest, AMailReaderReadsTheMailsBack)
{
    testsupport::ScratchDir dir;
    int fd = OpenMboxFile((dir / "Inbox").string(), dir.Path().string());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(AppendMboxMessage(fd, "Tue Mar 05 23:30:00 2013", Bytes(kFirst)));
    EXPECT_TRUE(AppendMboxMessage(fd, "Wed Jan 02 02:03:55 1980", Bytes(kSecond)));
    CloseMboxFile(fd);
    EXPECT_EQ(fd, -1);

    const std::string file = FileText(dir / "Inbox");
    EXPECT_TRUE(file.starts_with("From - Tue Mar 05 23:30:00 2013\r\nFrom: a@example.com\r\n"));
    EXPECT_NE(file.find("\r\n>From here on\r\n>>From quoted\r\n>>>From twice\r\nFromage\r\n"), std::string::npos);
    EXPECT_NE(file.find("\r\n\r\nFrom - Wed Jan 02 02:03:55 1980\r\n"), std::string::npos);

    EXPECT_EQ(ReadWithPython(dir / "Inbox"),
              "- Tue Mar 05 23:30:00 2013\n---\nFirst\nHello\nFrom here on\n>From quoted\n>>From twice\nFromage\n\n"
              "=====\n"
              "- Wed Jan 02 02:03:55 1980\n---\nSecond\nFrom the start\n\n");
}

TEST(MboxFileTest, NoFileTakesNothing)
{
    EXPECT_FALSE(AppendMboxMessage(-1, "Tue Mar 05 23:30:00 2013", Bytes(kFirst)));
    int none = -1;
    CloseMboxFile(none);
    EXPECT_EQ(none, -1);
}

TEST(MboxFileTest, AFailedAppendIsCutBack)
{
    testsupport::ScratchDir dir;
    int fd = OpenMboxFile((dir / "Inbox").string());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(AppendMboxMessage(fd, "Tue Mar 05 23:30:00 2013", Bytes(kSecond)));
    const std::string before = FileText(dir / "Inbox");

    // A file-size limit a little above the file makes the next append stop half-way.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = before.size() + 40;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(4000, 'x');
    const bool appended = AppendMboxMessage(fd, "Wed Jan 02 02:03:55 1980", Bytes(big));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(appended);
    EXPECT_EQ(FileText(dir / "Inbox"), before);
    EXPECT_TRUE(AppendMboxMessage(fd, "Wed Jan 02 02:03:55 1980", Bytes(kSecond)));
    CloseMboxFile(fd);
    EXPECT_EQ(FileText(dir / "Inbox").size(), 2 * before.size());
}

} // namespace
