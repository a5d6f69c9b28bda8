#pragma once
// The outputs the program gives its engines: the item writers, the file exports and the save walk of
// this library behind the engines' EngineOutputs.
#include "EngineOutputs.h"

class ItemOutputs final : public EngineOutputs {
public:
    // The one set of outputs of the process.
    static ItemOutputs& Instance();

    void ReleaseSaveOutputs(ScanSession& session) override;

#define QUORVAN_ITEM_OUTPUTS(Format, Mode)                                                                      \
    void WriteItem(EngineVariant<Format, Mode>& engine, CRdoFolder targetFolder, FoundItem* item,               \
                   int32_t mode) override;                                                                      \
    bool ExportMailItem(EngineVariant<Format, Mode>& engine, FoundItem* item) override;                         \
    void HoldEmbeddedItem(EngineVariant<Format, Mode>& engine, FoundItem* item, int depth) override;            \
    std::optional<EngineVariant<Format, Mode>::AttachedMailFile> TakeAttachedMailFile(                          \
        EngineVariant<Format, Mode>& engine, int attachment) override;                                          \
    bool SaveRecoveredItems(EngineVariant<Format, Mode>& engine, HWND hNotifyWnd,                               \
                            EngineVariant<Format, Mode>::Index* index) override;
    QUORVAN_ITEM_OUTPUTS(UnicodeFormat, NormalScan)
    QUORVAN_ITEM_OUTPUTS(AnsiFormat, NormalScan)
    QUORVAN_ITEM_OUTPUTS(UnicodeFormat, AdvanceScan)
    QUORVAN_ITEM_OUTPUTS(AnsiFormat, AdvanceScan)
#undef QUORVAN_ITEM_OUTPUTS
};
