// Placeholder bodies: every operation reports that the writer is not available yet.
#include "PstStore.h"

namespace pstwriter {

struct PstStore::Impl {};

PstStore::PstStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PstStore::~PstStore() = default;

std::unique_ptr<PstStore> PstStore::Create(const std::string&, const StoreOptions&, std::string& error)
{
    error = "the PST writer is not available";
    return nullptr;
}
std::unique_ptr<PstStore> PstStore::Open(const std::string&, std::string& error)
{
    error = "the PST writer is not available";
    return nullptr;
}
Nid PstStore::RootFolder() const { return 0; }
Nid PstStore::TopOfPersonalFolders() const { return 0; }
Nid PstStore::DeletedItemsFolder() const { return 0; }
std::optional<Nid> PstStore::FindFolder(Nid, const std::u16string&) const { return std::nullopt; }
Nid PstStore::CreateFolder(Nid, const std::u16string&, const std::u16string&, std::string& error)
{
    error = "the PST writer is not available";
    return 0;
}
Nid PstStore::AddMessage(Nid, const Message&, std::string& error)
{
    error = "the PST writer is not available";
    return 0;
}
bool PstStore::DeleteMessage(Nid, std::string& error)
{
    error = "the PST writer is not available";
    return false;
}
uint64_t PstStore::FileSize() const { return 0; }
bool PstStore::Close(std::string&) { return true; }

} // namespace pstwriter
