// Throughput of the save into the cloud mailbox of a local IMAP server (dovecot, started for the run
// in a private folder):
//   - BM_SaveWalkToTheCloud: the engine's whole save walk with format 16 (log-on, folders, the mail
//     writer filling each item, one APPEND per mail) after an Advance Scan of a mailbox of N mails
//     with one attachment each (mkpst --messages N --attachments 1);
//   - BM_SaveMailsToTheCloud: the mailbox alone, N mails (a body, a sender, every tenth with a 2 KB
//     attachment) queued into one folder as the save walk queues them (pipelined appends, each
//     searched for by its Message-ID first), then every answer waited for.
// Both report items per second for N = QUORVAN_BENCH_CLOUD_MAILS (default 10,000) and twice that: the
// 20,000 should take about twice the 10,000 (the search must not grow with the folder). The walk's
// mailboxes go into QUORVAN_BENCH_CLOUD_DIR when it is set (kept for the next run).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "ItemOutputs.h"
#include "BenchMailbox.h"
#include "BenchSupport.h"
#include "CloudMailbox.h"
#include "CodePage.h"
#include "ImapServer.h"

namespace {

// How the saves reach the local server.
imap::ServerSettings SettingsOf(const testsupport::ImapServer& server)
{
    imap::ServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.Port();
    settings.caFile = server.CaFile().string();
    return settings;
}

int64_t MailCount()
{
    return CountFromEnvironment("QUORVAN_BENCH_CLOUD_MAILS", 10000);
}

pstwriter::Message BenchMail(int64_t n)
{
    using pstwriter::Property;
    pstwriter::Message m;
    const std::u16string number = codepage::Utf8ToUtf16(std::to_string(n));
    m.props.push_back(Property::Unicode(0x001A, u"IPM.Note"));
    m.props.push_back(Property::Unicode(0x0037, u"Benchmark mail " + number));
    std::u16string body;
    for (int line = 0; line < 6; ++line)
        body += u"A line of the body of a benchmark mail, long enough to look like one.\r\n";
    m.props.push_back(Property::Unicode(0x1000, body + number));
    m.props.push_back(Property::Unicode(0x0C1A, u"Sender"));
    m.props.push_back(Property::Unicode(0x5D01, u"sender@example.com"));
    m.props.push_back(Property::Time(0x0E06, 133485408000000000ULL + static_cast<uint64_t>(n) * 10000000ULL));
    if (n % 10 == 0) {
        pstwriter::Attachment a;
        a.props.push_back(Property::Int32(0x3705, 1));
        a.props.push_back(Property::Unicode(0x3707, u"notes.txt"));
        a.data.assign(2048, 'a');
        m.attachments.push_back(std::move(a));
    }
    return m;
}

void BM_SaveMailsToTheCloud(benchmark::State& state)
{
    testsupport::ImapServer server;
    if (!server.Start()) {
        state.SkipWithError(server.Why().c_str());
        return;
    }
    const imap::ServerSettings settings = SettingsOf(server);
    const int64_t mails = state.range(0);
    int run = 0;
    for (auto _ : state) {
        std::u16string password = codepage::Utf8ToUtf16(server.Settings().password);
        imap::Error error;
        auto mailbox = imap::CloudMailbox::LogOn(settings, server.Settings().user, password, error);
        if (!mailbox) {
            state.SkipWithError(error.text.c_str());
            return;
        }
        const auto folder = mailbox->OpenFolder(mailbox->Root(), u"Run " + codepage::Utf8ToUtf16(std::to_string(run++)), error);
        mailbox->DeferSaves(true);
        int64_t saved = 0;
        for (int64_t n = 0; folder && n < mails; ++n) {
            state.PauseTiming();
            pstwriter::Message mail = BenchMail(n);
            state.ResumeTiming();
            if (!mailbox->Queue(*folder, std::move(mail), error)) {
                state.SkipWithError(error.text.c_str());
                return;
            }
        }
        mailbox->Flush(error);
        for (const auto& settled : mailbox->TakeSettled())
            saved += settled->saved ? 1 : 0;
        if (saved != mails) {
            state.SkipWithError("not every mail went up");
            return;
        }
    }
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(mails), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SaveWalkToTheCloud(benchmark::State& state)
{
    const int64_t mails = state.range(0);
    const std::filesystem::path source = bench::GeneratedMailbox(state, "QUORVAN_BENCH_CLOUD_DIR", "cloud", mails);
    if (source.empty())
        return;
    testsupport::ImapServer server;
    if (!server.Start()) {
        state.SkipWithError(server.Why().c_str());
        return;
    }
    const imap::ServerSettings settings = SettingsOf(server);
    imap::SetServerOverride(settings);
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CMainFrame frame{&ItemOutputs::Instance()};
        const QTemporaryDir work;
        PstIndex index;
        bench::SaveRequest(frame, "bench_cloud_save", work, u"cloud", source, index);
        frame.m_nSaveFormat = FormatNumber(SaveFormat::Office365);
        frame.m_strO365User = CString::FromUtf8(server.Settings().user);
        frame.m_strO365Password = CString::FromUtf8(server.Settings().password);
        bench::QuietWindow window;
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        state.ResumeTiming();
        engine.SaveRecoveredItems(&window, &index);
        state.PauseTiming();
        written = frame.m_saveReport.Totals().nWritten;
        if (!frame.m_bOffice365Done || frame.m_saveReport.Totals().nFailed != 0 || written < mails)
            state.SkipWithError("the save did not take every mail up");
        state.ResumeTiming();
    }
    imap::SetServerOverride(std::nullopt);
    bench::SetRateCounters(state, "items", written);
}

BENCHMARK(BM_SaveWalkToTheCloud)->Arg(MailCount())->Arg(2 * MailCount())->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SaveMailsToTheCloud)->Arg(MailCount())->Arg(2 * MailCount())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
