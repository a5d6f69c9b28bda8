#include "ScanEngine.h"

#include "LowFile.h"

bool EngineState::OpenSource(const CString& path)
{
    CloseSource();
    m_nSourceFd = lowio::OpenReadOnly(path);
    if (m_nSourceFd < 0)
        return false;
    m_source.emplace(m_nSourceFd);
    return true;
}

void EngineState::CloseSource()
{
    m_source.reset();
    if (m_nSourceFd >= 0)
        lowio::Close(m_nSourceFd);
    m_nSourceFd = -1;
}

void ScanEngine::PushFolderName(FolderPathList& list, std::string_view name)
{
    PushFolderNameNode(list, name);
}

void AdvanceScanEngine::PushFolderName(FolderPathList& list, std::string_view name)
{
    PushFolderNameNode(list, name);
}

template <class Format, class Mode>
int EngineVariant<Format, Mode>::FreeNodeIndex(Index* index)
{
    if (!index)
        return 0;
    PstReadHelper helper;
    if constexpr (std::is_same_v<Index, PstNodeIndex>) {
        for (BlockTree& tree : index->blockTrees)
            helper.FreeBlockTreeUnicode(&tree);
        helper.FreeNodeTreeUnicode(&index->nodes);
        index->namedProps.clear();
    } else {
        helper.AdvanceFreeBlockListAnsi(index);
        helper.AdvanceFreeNodeTreeAnsi(&index->nodes);
        index->namedProps.clear();
    }
    return 0;
}

template class EngineVariant<UnicodeFormat, NormalScan>;
template class EngineVariant<AnsiFormat, NormalScan>;
template class EngineVariant<UnicodeFormat, AdvanceScan>;
template class EngineVariant<AnsiFormat, AdvanceScan>;
