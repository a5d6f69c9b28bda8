#pragma once
// The start of a walk over the scanned node tree (the load, the save) for one engine variant: the
// engine reports to the window and reads the index; without a session or an index nothing runs.
#include "ScanEngine.h"

namespace enginewalk {

template <template <class> class Walk, class Engine>
void Run(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index)
{
    engine.m_hNotifyWnd = hNotifyWnd;
    engine.m_pIndex = index;
    if (!engine.m_pSession || !index) {
        engine.m_pIndex = nullptr;
        return;
    }
    Walk<Engine>(engine, *engine.m_pSession, *index).Run();
}

} // namespace enginewalk

// The entry `Entry(engine, hNotifyWnd, index)` made for the four engine variants.
#define QUORVAN_ENGINE_WALK_ENTRIES(Entry)                                                          \
    template void Entry(EngineVariant<UnicodeFormat, NormalScan>&, HWND, PstNodeIndex*);          \
    template void Entry(EngineVariant<AnsiFormat, NormalScan>&, HWND, PstNodeIndex*);             \
    template void Entry(EngineVariant<UnicodeFormat, AdvanceScan>&, HWND, PstIndex*);             \
    template void Entry(EngineVariant<AnsiFormat, AdvanceScan>&, HWND, PstIndex*);
