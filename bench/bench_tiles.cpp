// The contact cards and the notes list with generated records, offscreen: the card fill of 10,000
// and 100,000 contacts (the time should grow about linearly) and the first paint after it (only the
// cards in view are drawn, so 100,000 should cost at most twice what 10,000 do: the ratio is printed
// at the end), and the notes list's fill and first paint with 100,000 notes.
#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <cstdio>
#include <map>
#include <type_traits>

#include "BenchSupport.h"
#include "ContactFormView.h"
#include "MainFrm.h"
#include "NotesListView.h"

namespace {

// A frame whose current folder holds `count` contacts (every tenth a distribution list) and as many
// notes of every colour.
struct Records {
    explicit Records(int count)
    {
        itemsintreeview& contacts =
            frame.m_folderRecords.AddFolder(nullptr, nullptr, CString(u"Contacts"), ITEM_KIND_CONTACT, 0x8062, 0x8022);
        notes = &frame.m_folderRecords.AddFolder(nullptr, nullptr, CString(u"Notes"), ITEM_KIND_NOTE, 0x8082, 0x8022);
        for (int i = 0; i < count; ++i) {
            ItemStaging stage;
            ContactsDetailsData& record = stage.m_stageContact;
            record.nLayout = i % 10 == 9 ? 1 : 0;
            record.strDisplayName = CString(QStringLiteral("Contact number %1").arg(i));
            record.strSummary = CString(QStringLiteral("Fullname : Contact number %1\r\nCompany : Example Ltd").arg(i));
            record.AddDetailLine(CString(QStringLiteral("Fullname : Contact number %1").arg(i)));
            record.AddDetailLine(CString(QStringLiteral("Email : contact%1@example.com").arg(i)));
            record.AddDetailLine(CString(u"Company : Example Ltd"));
            frame.m_folderRecords.FileStagedItem(contacts, ITEM_KIND_CONTACT, stage);
            stage.m_strStageTitle = CString(QStringLiteral("Note %1").arg(i));
            stage.m_strStageNoteBody = CString(QStringLiteral("Note %1\r\nsomething to remember").arg(i));
            stage.m_nStageNoteColor = i % 6;
            frame.m_folderRecords.FileStagedItem(*notes, ITEM_KIND_NOTE, stage);
        }
        contactsFolder = &contacts;
    }
    CMainFrame frame;
    itemsintreeview* contactsFolder = nullptr;
    itemsintreeview* notes = nullptr;
};

Records& RecordsOf(int count)
{
    static std::map<int, std::unique_ptr<Records>> made;
    auto& records = made[count];
    if (!records)
        records = std::make_unique<Records>(count);
    return *records;
}

std::map<int, double> g_firstPaintMs;

// Makes the view in slot `id` for the frame, shown at 1200 by 800 pixels.
template <class View>
void Show(View& view, UINT id, CMainFrame& frame)
{
    view.Create(nullptr, id);
    if constexpr (std::is_same_v<View, CNotesListView>)
        view.SetRecords(&frame.m_folderRecords, frame.Previews());
    else
        view.SetFolderRecords(&frame.m_folderRecords);
    view.Widget()->resize(1200, 800);
    view.Widget()->show();
    QApplication::processEvents();
}

void BM_CardFill(benchmark::State& state)
{
    Records& records = RecordsOf(static_cast<int>(state.range(0)));
    records.frame.m_folderRecords.m_pCurrentFolder = records.contactsFolder;
    CContactFormView view;
    Show(view, 4, records.frame);
    double paintMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        view.Refresh();
        QApplication::processEvents();
        state.ResumeTiming();
        view.FillContacts(); // repaints at once: the first paint is part of the fill
        QApplication::processEvents();
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        view.m_wndTiles.RedrawWindow();
        paintMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    const double perPaint = paintMs / static_cast<double>(state.iterations());
    state.counters["paint_ms"] = perPaint;
    state.counters["painted_tiles"] = view.m_wndTiles.GetLastPaintedCount();
    g_firstPaintMs[static_cast<int>(state.range(0))] = perPaint;
}

void BM_NotesFill(benchmark::State& state)
{
    Records& records = RecordsOf(static_cast<int>(state.range(0)));
    records.frame.m_folderRecords.m_pCurrentFolder = records.notes;
    CNotesListView view;
    Show(view, 6, records.frame);
    for (auto _ : state) {
        state.PauseTiming();
        view.DeleteAllItems();
        QApplication::processEvents();
        state.ResumeTiming();
        view.FillNotes();
        view.GetListView()->viewport()->repaint(); // lays the icons out and draws the first screen
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_CardFill)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NotesFill)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return BenchMain<QApplication>(argc, argv, [] {
        if (g_firstPaintMs.count(10000) && g_firstPaintMs.count(100000) && g_firstPaintMs[10000] > 0)
            std::printf("card first paint: 100,000 cards / 10,000 cards = %.2f (target at most 2)\n",
                        g_firstPaintMs[100000] / g_firstPaintMs[10000]);
    });
}
