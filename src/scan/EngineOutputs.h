#pragma once
// What the engines write through: the item writers of a store target, the file exports, the mails
// held for the mail being exported or shown, and the save of the recovered items. The engines link
// no output library; whoever makes an engine gives it these (the engine's constructor), and an engine
// without them reads, loads and previews but writes nothing (the output library's ItemOutputs are the
// real ones).
#include <optional>

#include "ScanEngine.h"

// The entries of one engine variant.
template <class Engine>
class VariantOutputs {
public:
    virtual ~VariantOutputs() = default;
    // The writer of the item's kind (see EngineVariant::WriteItem).
    virtual void WriteItem(Engine& engine, CRdoFolder targetFolder, FoundItem* item, int32_t mode) = 0;
    // One mail as a file in the session's save format (see EngineVariant::ExportMailItem).
    virtual bool ExportMailItem(Engine& engine, FoundItem* item) = 0;
    // A mail found inside the mail being exported or shown, held for its parent.
    virtual void HoldEmbeddedItem(Engine& engine, FoundItem* item, int depth) = 0;
    // The held mail of an attachment of the mail being read, as the file of its preview.
    virtual std::optional<typename Engine::AttachedMailFile> TakeAttachedMailFile(Engine& engine, int attachment) = 0;
    // The save of the recovered items with the session's request.
    virtual bool SaveRecoveredItems(Engine& engine, HWND hNotifyWnd, typename Engine::Index* index) = 0;
};

class EngineOutputs : public VariantOutputs<EngineVariant<UnicodeFormat, NormalScan>>,
                      public VariantOutputs<EngineVariant<AnsiFormat, NormalScan>>,
                      public VariantOutputs<EngineVariant<UnicodeFormat, AdvanceScan>>,
                      public VariantOutputs<EngineVariant<AnsiFormat, AdvanceScan>> {
public:
    // Lets go of what a save left open in `session`: the temporary Outlook Express identity (the
    // user's own comes back), the open store folder and the output file.
    virtual void ReleaseSaveOutputs(ScanSession& session) = 0;
    // The entries of `Engine`'s variant.
    template <class Engine>
    VariantOutputs<Engine>& For(const Engine&)
    {
        return *this;
    }
};
