// The public face of the writer: each call runs on the messaging store and turns a WriteError
// into the caller's error text.
#include "PstStore.h"

#include <filesystem>

#include "MessagingStore.h"
#include "Ndb.h"

namespace pstwriter {

// The store together with what its callers must be told about its state. Operations that change
// the store pass through Run; most lookups test `store` and `closed` themselves, so they still
// answer on a broken store.
struct PstStore::Impl {
    std::unique_ptr<MessagingStore> store;
    bool closed = false;
    std::string brokenBy; // the failure that left the store broken

    std::string BrokenText() const
    {
        return "an earlier write failed" + (brokenBy.empty() ? std::string() : " (" + brokenBy + ")") +
               "; the store keeps what was saved before it";
    }

    // Runs fn and returns its result, or `failed` with the reason in `error`. Only WriteError and
    // bad_alloc are turned into text; other exceptions pass through. On success `error` is left as
    // it was.
    template <class Fn, class R>
    R Run(std::string& error, R failed, Fn&& fn)
    {
        if (closed || !store) {
            error = "the store is closed";
            return failed;
        }
        // Once broken, the store refuses every later operation before fn starts, so nothing more
        // is changed on top of a failed write.
        if (store->Broken()) {
            error = BrokenText();
            return failed;
        }
        try {
            return fn();
        } catch (const WriteError& e) {
            error = e.what();
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
        // Reached only after a caught exception. A failure that leaves the store usable is simply
        // reported. The first one that breaks it is kept in brokenBy for later calls, with the
        // loss added: three lost calls give "...; the 3 changes saved since the store's last
        // commit are lost".
        if (store->Broken() && brokenBy.empty()) {
            if (const size_t lost = store->LostCalls())
                error += "; the " + std::to_string(lost) + " changes saved since the store's last commit are lost";
            brokenBy = error;
        }
        return failed;
    }
};

PstStore::PstStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// A destructor has no way to report a failed close, so the text is dropped here. A caller who
// needs to know calls Close first; the second call then does nothing.
PstStore::~PstStore()
{
    std::string ignored;
    Close(ignored);
}

// The options and the path are checked before anything is created, so those refusals leave the
// disk untouched. Later failures remove the file, which is allowed only because the path was found
// free first.
std::unique_ptr<PstStore> PstStore::Create(const std::string& path, const StoreOptions& options, std::string& error)
{
    if (options.compressBlocks && options.format != Format::Unicode4k) {
        error = "compressed blocks exist only in stores with 4 KB pages";
        return nullptr;
    }
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        error = path + " exists already";
        return nullptr;
    }
    // CreateNdb can fail by returning null with `error` set or by throwing; both ways meet at the
    // null check below, which does the cleanup.
    std::unique_ptr<Ndb> ndb;
    try {
        ndb = CreateNdb(path, options.format, options.crypt, options.compressBlocks, options.batched, error);
    } catch (const WriteError& e) { // its first pages could not be written
        error = e.what();
    }
    if (!ndb) {
        std::filesystem::remove(path, ec); // the path was free: whatever is there now is ours
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->store = std::make_unique<MessagingStore>(std::move(ndb), options.format != Format::Ansi, options.ansiCodePage);
    try {
        impl->store->CreateStandard(options);
        // Batching is switched on only after the standard contents have been created.
        if (options.batched)
            impl->store->BatchChanges();
    } catch (const WriteError& e) {
        error = e.what();
        // The store object is let go before its file is removed, so nothing still works on the
        // file at that point.
        impl->store.reset();
        std::filesystem::remove(path, ec); // a half-made store is of no use to anyone
        return nullptr;
    }
    return std::unique_ptr<PstStore>(new PstStore(std::move(impl)));
}

// OpenNdb reports the file's format, which decides whether the store is handled as Unicode or
// ANSI. Code page 1252 is passed whatever the file. Unlike in Create, a failure here leaves the
// file in place, since it belongs to the caller.
std::unique_ptr<PstStore> PstStore::Open(const std::string& path, std::string& error)
{
    Format format = Format::Unicode;
    auto ndb = OpenNdb(path, format, error);
    if (!ndb)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->store = std::make_unique<MessagingStore>(std::move(ndb), format != Format::Ansi, 1252);
    try {
        impl->store->Load();
    } catch (const WriteError& e) {
        error = e.what();
        return nullptr;
    }
    return std::unique_ptr<PstStore>(new PstStore(std::move(impl)));
}

Nid PstStore::RootFolder() const { return MessagingStore::kRootFolder; }
// Only the pointer is tested, not `closed`: Close keeps the store object, so this and
// DeletedItemsFolder can still be asked afterwards. 0 means there is no store.
Nid PstStore::TopOfPersonalFolders() const { return m_impl->store ? m_impl->store->TopOfPersonalFolders() : 0; }
Nid PstStore::DeletedItemsFolder() const { return m_impl->store ? m_impl->store->DeletedItems() : 0; }

// A closed store gives the same empty result as a name that is not found; the caller gets no error
// text to tell them apart.
std::optional<Nid> PstStore::FindFolder(Nid parent, const std::u16string& name) const
{
    if (!m_impl->store || m_impl->closed)
        return std::nullopt;
    return m_impl->store->FindFolder(parent, name);
}

// The Nid 0 serves as the failure value here and in AddMessage, so callers test for it before they
// read `error`.
Nid PstStore::CreateFolder(Nid parent, const std::u16string& name, const std::u16string& containerClass,
                           std::string& error)
{
    return m_impl->Run(error, Nid{0}, [&] { return m_impl->store->CreateFolder(parent, name, containerClass); });
}

Nid PstStore::AddMessage(Nid folder, const Message& message, std::string& error)
{
    return m_impl->Run(error, Nid{0}, [&] { return m_impl->store->AddMessage(folder, message); });
}

// The store's own call returns nothing and reports failure by throwing, so the lambda supplies the
// `true` that Run hands back on success.
bool PstStore::DeleteMessage(Nid message, std::string& error)
{
    return m_impl->Run(error, false, [&] {
        m_impl->store->DeleteMessage(message);
        return true;
    });
}

// Does not go through Run, so a broken store takes the call too and there is no error to return.
void PstStore::KeepDeletedBytes(bool keep)
{
    if (m_impl->store)
        m_impl->store->KeepDeletedBytes(keep);
}

bool PstStore::ReplaceMessage(Nid message, const Message& replacement, std::string& error)
{
    return m_impl->Run(error, false, [&] {
        m_impl->store->ReplaceMessage(message, replacement);
        return true;
    });
}

// Reading skips Run and its test for a broken store, so messages can still be read after a failed
// write. A read error is reported but is not recorded in brokenBy.
std::optional<Message> PstStore::ReadMessage(Nid message, std::string& error) const
{
    if (!m_impl->store || m_impl->closed) {
        error = "the store is closed";
        return std::nullopt;
    }
    try {
        return m_impl->store->ReadMessage(message);
    } catch (const WriteError& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    return std::nullopt;
}

std::optional<Nid> PstStore::MessageFolder(Nid message) const
{
    if (!m_impl->store || m_impl->closed)
        return std::nullopt;
    return m_impl->store->MessageFolder(message);
}

bool PstStore::DeleteFolder(Nid folder, std::string& error)
{
    return m_impl->Run(error, false, [&] {
        m_impl->store->DeleteFolder(folder);
        return true;
    });
}

std::optional<FolderInfo> PstStore::GetFolder(Nid folder) const
{
    if (!m_impl->store || m_impl->closed)
        return std::nullopt;
    return m_impl->store->GetFolderInfo(folder);
}

std::vector<Nid> PstStore::Subfolders(Nid folder) const
{
    if (!m_impl->store || m_impl->closed)
        return {};
    return m_impl->store->Subfolders(folder);
}

// A WriteError becomes an empty list, which the caller cannot tell from a folder without messages.
std::vector<Nid> PstStore::Messages(Nid folder) const
{
    if (!m_impl->store || m_impl->closed)
        return {};
    try {
        return m_impl->store->Messages(folder);
    } catch (const WriteError&) {
        return {};
    }
}

// Unlike NameOfId this goes through Run, so a broken store refuses it, with 0 as the failure
// value.
uint16_t PstStore::NamedPropertyId(const NamedTag& tag, std::string& error)
{
    return m_impl->Run(error, uint16_t{0}, [&] { return m_impl->store->NamedPropertyId(tag); });
}

std::optional<NamedTag> PstStore::NameOfId(uint16_t id) const
{
    if (!m_impl->store || m_impl->closed)
        return std::nullopt;
    return m_impl->store->NameOfId(id);
}

// An empty key stands for a closed store as well as for one whose key could not be read.
std::vector<uint8_t> PstStore::RecordKey() const
{
    if (!m_impl->store || m_impl->closed)
        return {};
    try {
        return m_impl->store->RecordKey();
    } catch (const WriteError&) {
        return {};
    }
}

// Still answers after Close, as do the two counters below, because the store object is kept until
// this object is destroyed.
uint64_t PstStore::FileSize() const { return m_impl->store ? m_impl->store->FileSize() : 0; }

uint64_t PstStore::Changes() const { return m_impl->store ? m_impl->store->Changes() : 0; }

uint64_t PstStore::CommittedChanges() const { return m_impl->store ? m_impl->store->CommittedChanges() : 0; }

// On a broken store Run refuses this before the store is asked, so committing again cannot rescue
// changes that were lost.
bool PstStore::Commit(std::string& error)
{
    return m_impl->Run(error, false, [&] {
        m_impl->store->Commit();
        return true;
    });
}


// A second call returns true and leaves `error` alone, even when the first one failed. A
// WriteError while closing does not end the function: the check for lost changes still runs and
// the store is marked closed, so closing is not tried twice.
bool PstStore::Close(std::string& error)
{
    if (!m_impl || m_impl->closed || !m_impl->store)
        return true;
    bool ok = true;
    // A store broken by a failed write is closed without writing anything more (one that ran out of
    // room commits every call before the one that needed more). It is whole when its file holds
    // every call that returned success: always where each call commits, else up to the last commit.
    try {
        m_impl->store->Close();
    } catch (const WriteError& e) {
        error = e.what();
        ok = false;
    }
    // Both conditions are needed. A broken store with 10 changes and 10 committed lost nothing and
    // can close successfully; with 7 committed, three calls that returned success are missing from
    // the file, so the result is false.
    if (m_impl->store->CommittedChanges() < m_impl->store->Changes() && m_impl->store->Broken()) {
        // What broke the store before says more than what failed after it.
        if (!m_impl->brokenBy.empty() || error.empty())
            error = m_impl->BrokenText();
        ok = false;
    }
    m_impl->closed = true;
    return ok;
}

} // namespace pstwriter
