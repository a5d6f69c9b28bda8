#pragma once
#include <atomic>
#include <cstdint>

class CRdoFolder;
class CRdoSession;

namespace savewalk {

// Deletes the folders below `root` that hold no item, in themselves or below, deepest first. A folder
// whose count fails or is cut short by `stop` is kept, and so is the store's own "Deleted Items".
void RemoveEmptyTargetFolders(CRdoSession& session, CRdoFolder root, const CRdoFolder& deletedItems,
                              const std::atomic<int32_t>& stop);

} // namespace savewalk
