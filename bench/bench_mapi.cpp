// Throughput of the mail library by dispatch: 100,000 mails into a new Unicode store, each one an
// item added to the folder's item collection, its subject, body, sender and importance put, two
// recipients added, every tenth with a 2 KB attachment from a file, saved, and its entry id read —
// the calls a save makes. Reports items per second (compare bench_pstwriter's: the library should
// keep at least half the writer's rate) and the bytes of file per mail. QUORVAN_BENCH_MAPI_MAILS sets
// the number of mails (default 100000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "BenchSupport.h"
#include "MailDispatchIds.h"
#include "MapiProviders.h"

namespace {

namespace dispid = mapilib::dispid;

int64_t MailCount()
{
    return CountFromEnvironment("QUORVAN_BENCH_MAPI_MAILS", 100000);
}

IDispatch* Object(COleDispatchDriver& d, DISPID id, WORD kind, std::initializer_list<VARIANT> args = {})
{
    IDispatch* p = nullptr;
    d.InvokeHelper(id, kind, VT_DISPATCH, &p, args);
    return p;
}

void BM_SaveMailsByDispatch(benchmark::State& state)
{
    RegisterMapiProviders();
    const int64_t mails = state.range(0);
    const auto dir = std::filesystem::temp_directory_path() / ("bench_mapi_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto attachment = dir / "notes.txt";
    std::ofstream(attachment) << std::string(2048, 'a');
    const CString attachmentPath = CString::FromUtf8(attachment.string());
    std::u16string body;
    for (int line = 0; line < 6; ++line)
        body += u"A line of the body of a benchmark mail, long enough to look like one.\r\n";
    const VARIANT bodyValue = VARIANT::Bstr(CString(body));
    uint64_t fileSize = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = dir / "bench.pst";
        std::filesystem::remove(path);
        state.ResumeTiming();
        try {
            COleDispatchDriver session;
            session.CreateDispatch(CString(u"TaldrinDll.RDOSession"));
            COleDispatchDriver(Object(session, dispid::session::kLogonPstStore, DISPATCH_METHOD,
                                      {VARIANT::Bstr(CString::FromUtf8(path.string()))}));
            COleDispatchDriver stores(Object(session, dispid::session::kStores, DISPATCH_PROPERTYGET));
            COleDispatchDriver store(Object(stores, dispid::stores::kDefaultStore, DISPATCH_PROPERTYGET));
            COleDispatchDriver root(Object(store, dispid::store::kIpmRootFolder, DISPATCH_PROPERTYGET));
            COleDispatchDriver folders(Object(root, dispid::folder::kFolders, DISPATCH_PROPERTYGET));
            COleDispatchDriver inbox(Object(folders, dispid::collection::kAdd, DISPATCH_METHOD,
                                            {VARIANT::Bstr(u"Inbox"), VARIANT::Bstr(u"IPF.Note")}));
            COleDispatchDriver items(Object(inbox, dispid::folder::kItems, DISPATCH_PROPERTYGET));
            for (int64_t i = 0; i < mails; ++i) {
                COleDispatchDriver item(Object(items, dispid::collection::kAdd, DISPATCH_METHOD, {VARIANT::Bstr(u"IPM.Note")}));
                item.InvokeHelper(dispid::item::kSubject, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                  {VARIANT::Bstr(CString(QStringLiteral("Benchmark mail %1").arg(i % 64)))});
                item.InvokeHelper(dispid::item::kBody, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {bodyValue});
                item.InvokeHelper(dispid::item::kImportance, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {VARIANT::I4(1)});
                item.InvokeHelper(dispid::item::kFields, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                  {VARIANT::I4(0x0C1A001F), VARIANT::Bstr(u"Ada Lindqvist")});
                item.InvokeHelper(dispid::item::kFields, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                  {VARIANT::I4(0x0E060040), VARIANT::Date(45292.0 + static_cast<double>(i % 64) / 24)});
                COleDispatchDriver recipients(Object(item, dispid::item::kRecipients, DISPATCH_PROPERTYGET));
                COleDispatchDriver(Object(recipients, dispid::recipients::kAddEx, DISPATCH_METHOD,
                                          {VARIANT::Bstr(u"Bruno Okafor"), VARIANT::Bstr(u"bruno@example.org"),
                                           VARIANT::Bstr(u"SMTP"), VARIANT::I4(1)}));
                COleDispatchDriver(Object(recipients, dispid::recipients::kAddEx, DISPATCH_METHOD,
                                          {VARIANT::Bstr(u"Chen Wei"), VARIANT::Bstr(u"chen@example.org"),
                                           VARIANT::Bstr(u"SMTP"), VARIANT::I4(2)}));
                if (i % 10 == 0) {
                    COleDispatchDriver attachments(Object(item, dispid::item::kAttachments, DISPATCH_PROPERTYGET));
                    COleDispatchDriver(Object(attachments, dispid::attachments::kAdd, DISPATCH_METHOD,
                                              {VARIANT::Bstr(attachmentPath), VARIANT::I4(1), VARIANT::I4(1),
                                               VARIANT::Bstr(u"notes.txt")}));
                }
                item.InvokeHelper(dispid::item::kSave, DISPATCH_METHOD, VT_EMPTY, nullptr);
                CString id;
                item.InvokeHelper(dispid::item::kEntryId, DISPATCH_PROPERTYGET, VT_BSTR, &id);
            }
            session.InvokeHelper(dispid::session::kLogoff, DISPATCH_METHOD, VT_EMPTY, nullptr);
        } catch (CException* e) {
            const std::string text = e->GetErrorMessage().ToUtf8();
            e->Delete();
            state.SkipWithError(text.c_str());
            break;
        }
        ReportFileItems(state, path, fileSize);
    }
    std::filesystem::remove_all(dir);
    SetItemCounters(state, mails, fileSize);
}
BENCHMARK(BM_SaveMailsByDispatch)->Arg(MailCount())->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return BenchMain(argc, argv);
}
