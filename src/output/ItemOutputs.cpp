/*
 * Passes the engine's output calls on to the functions of the output namespace, and the clean-up
 * of a save to RestoreDbxIdentity. One macro writes the five forwarding methods for each pairing
 * of store format and scan mode. The methods use no member of the object; what they work on
 * arrives in the engine, item and session arguments.
 */
#include "ItemOutputs.h"

#include <utility>

#include "DbxFolders.h"
#include "OutputEntries.h"

// The static is built on the first call, once even when several threads arrive together, and later
// calls return the same object.
ItemOutputs& ItemOutputs::Instance()
{
    static ItemOutputs outputs;
    return outputs;
}

// Closes the open store folder and the reservation file whatever the save wrote, but touches the
// registry only when a temporary identity was made, so a second call leaves it alone.
void ItemOutputs::ReleaseSaveOutputs(ScanSession& session)
{
    RestoreDbxIdentity(session);
}

// Each expansion defines overloads told apart by the engine's type. Every line but the last needs
// its trailing backslash, and a line comment inside would swallow the lines joined after it.
#define QUORVAN_ITEM_OUTPUTS(Format, Mode)                                                                      \
    void ItemOutputs::WriteItem(EngineVariant<Format, Mode>& engine, CRdoFolder targetFolder, FoundItem* item,  \
                                int32_t mode)                                                                   \
    {                                                                                                           \
        output::WriteItem(engine, std::move(targetFolder), item, mode);                                         \
    }                                                                                                           \
    bool ItemOutputs::ExportMailItem(EngineVariant<Format, Mode>& engine, FoundItem* item)                      \
    {                                                                                                           \
        return output::ExportMailItem(engine, item);                                                            \
    }                                                                                                           \
    void ItemOutputs::HoldEmbeddedItem(EngineVariant<Format, Mode>& engine, FoundItem* item, int depth)         \
    {                                                                                                           \
        output::HoldEmbeddedItem(engine, item, depth);                                                          \
    }                                                                                                           \
    std::optional<EngineVariant<Format, Mode>::AttachedMailFile> ItemOutputs::TakeAttachedMailFile(             \
        EngineVariant<Format, Mode>& engine, int attachment)                                                    \
    {                                                                                                           \
        return output::TakeAttachedMailFile(engine, attachment);                                                \
    }                                                                                                           \
    bool ItemOutputs::SaveRecoveredItems(EngineVariant<Format, Mode>& engine, HWND hNotifyWnd,                  \
                                         EngineVariant<Format, Mode>::Index* index)                             \
    {                                                                                                           \
        return output::SaveRecoveredItems(engine, hNotifyWnd, index);                                           \
    }
// Two formats by two modes make four expansions, twenty methods in all; a further pairing needs
// its own line here to get its definitions.
QUORVAN_ITEM_OUTPUTS(UnicodeFormat, NormalScan)
QUORVAN_ITEM_OUTPUTS(AnsiFormat, NormalScan)
QUORVAN_ITEM_OUTPUTS(UnicodeFormat, AdvanceScan)
QUORVAN_ITEM_OUTPUTS(AnsiFormat, AdvanceScan)
#undef QUORVAN_ITEM_OUTPUTS
