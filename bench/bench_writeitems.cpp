// The writers of every kind: a save's write loop over N mixed items (appointments, contacts, lists,
// journal entries, tasks, notes and mails in turn, each with its kind's usual fields and the
// appointments and contacts with a small attachment), written through the program's mail library
// into a new store, which is closed at the end. Reports items per second for
// N = QUORVAN_BENCH_WRITEITEMS_ITEMS (default 50,000) and twice that: the rate should stay about the
// same (the work is linear).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <array>
#include <filesystem>

#include "ItemOutputs.h"
#include "BenchMailbox.h"
#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kJul2009 = 128915236000000000ULL;

std::unique_ptr<FoundItem> Template(ItemKind kind, int n)
{
    auto item = FoundItem::Create();
    item->kind = kind;
    MessageCore& core = item->EnsureMessageCore();
    core.subject = SubjectRecord{0, 0, u"Item " + QString::number(n).toStdU16String()};
    core.body = u"A body of a few words, as most items have.";
    core.deliveryTime = kJul2009;
    core.importance = 1;
    core.importancePresent = true;
    switch (kind) {
    case ITEM_KIND_APPOINTMENT: {
        AppointmentPart& a = item->EnsureAppointmentPart();
        a.start = kJul2009;
        a.end = kJul2009 + 36000000000ULL;
        a.location = u"Room 4";
        a.busyStatus = 2;
        a.reminderSet = 1;
        a.reminderDelta = 15;
        break;
    }
    case ITEM_KIND_CONTACT: {
        ContactPart& c = item->EnsureContactPart();
        c.givenName = u"Ada";
        c.surname = u"Lindqvist";
        c.email1Address = u"ada@example.org";
        c.businessTelephoneNumber = u"+46 8 123 45";
        c.streetAddress = u"Storgatan 1";
        c.birthday = 1;
        break;
    }
    case ITEM_KIND_DISTLIST:
        for (const char16_t* name : {u"Ada", u"Bruno", u"Chen"})
            item->EnsureMemberList().membersUtf16.push_back({name, u"SMTP", std::u16string(name) + u"@example.org"});
        break;
    case ITEM_KIND_JOURNAL:
        item->EnsureJournalPart().logStart = kJul2009;
        item->journalPart->logEnd = kJul2009 + 27000000000ULL;
        item->journalPart->logType = u"Phone call";
        break;
    case ITEM_KIND_TASK:
        item->EnsureTaskPart().status = 1;
        item->taskPart->percentComplete = 0.5;
        item->taskPart->dueDate = kJul2009;
        item->taskPart->owner = u"Ada";
        break;
    case ITEM_KIND_NOTE: item->EnsureNotePart().color = 3; break;
    default: item->messageClass = u"IPM.Note"; break;
    }
    if (kind == ITEM_KIND_APPOINTMENT || kind == ITEM_KIND_CONTACT) {
        AttachmentEntry& a = item->attachments.emplace_back();
        a.longFileName = u"notes.txt";
        a.data = std::vector<uint8_t>(512, 'x');
        a.dataSize = 512;
    }
    return item;
}

void BM_WriteMixedItems(benchmark::State& state)
{
    const int64_t count = state.range(0);
    CMainFrame frame{&ItemOutputs::Instance()};
    const QTemporaryDir work;
    bench::QuietFrame(frame, "bench_writeitems", work);
    constexpr std::array kKinds{ITEM_KIND_APPOINTMENT, ITEM_KIND_CONTACT, ITEM_KIND_DISTLIST, ITEM_KIND_JOURNAL,
                                ITEM_KIND_TASK,        ITEM_KIND_NOTE,    ITEM_KIND_MAIL};
    std::vector<std::unique_ptr<FoundItem>> templates;
    for (size_t i = 0; i < kKinds.size(); ++i)
        templates.push_back(Template(kKinds[i], static_cast<int>(i)));
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AdvanceScanEngineUnicode engine{&ItemOutputs::Instance()};
        engine.m_pSession = &frame;
        engine.m_szOutputRoot = work.path().toStdString() + "/";
        frame.m_bSaveRunning = 1;
        frame.m_nSaveFormat = FormatNumber(SaveFormat::Pst);
        bench::TargetStore target;
        if (!bench::OpenTargetStore(engine, fs::path(work.path().toStdString()) / "out.pst", "Saved", target)) {
            state.SkipWithError("the mail library cannot be opened");
            break;
        }
        state.ResumeTiming();

        for (int64_t i = 0; i < count; ++i)
            engine.WriteItem(target.folder, templates[static_cast<size_t>(i) % templates.size()].get(), 0);
        engine.m_rdoSession.Logoff();
        written = engine.m_writeResults.nWritten;
        if (engine.m_writeResults.nFailed) {
            state.SkipWithError("an item could not be written");
            break;
        }
    }
    bench::SetRateCounters(state, "items", written);
}

const int64_t kItems = CountFromEnvironment("QUORVAN_BENCH_WRITEITEMS_ITEMS", 50000);
BENCHMARK(BM_WriteMixedItems)->Arg(kItems)->Arg(2 * kItems)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return BenchMain(argc, argv); }
