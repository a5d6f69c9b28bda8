// The engines' output files and folders of the file exports: thin steps over src/output/files.
#include <vector>

#include "OutputFolders.h"
#include "PostSupport.h"
#include "ScanEngine.h"
#include "ScanSession.h"
#include "UniqueFiles.h"

namespace {

bool ClaimOutputFile(std::string& outPath, const std::string& inPath, std::string_view extension,
                     const std::string& root)
{
    if (root.empty()) { // without the export's folder there is nowhere to write
        outPath = inPath;
        return false;
    }
    const exportfiles::Claim claim = exportfiles::ClaimUniqueFile(inPath, extension, root);
    outPath = claim.path;
    return claim.created;
}

bool ClaimForSaveFormat(const EngineState& engine, std::string& outPath, const std::string& inPath,
                        const std::string& root)
{
    const int format = engine.m_pSession ? engine.SaveRequestInUse().m_nSaveFormat.load() : -1;
    return ClaimOutputFile(outPath, inPath, exportfiles::ExtensionForSaveFormat(format), root);
}

std::vector<std::string> FolderLevels(const FolderPathList& paths)
{
    std::vector<std::string> levels;
    for (const FolderPathNode& node : paths)
        levels.push_back(node.name);
    return levels;
}

// A chain that failed says why, for the failure row of the item that needed it.
bool Made(const exportfiles::FolderChain& chain)
{
    if (!chain.ok && chain.error != 0)
        recovery::NoteSystemFailure(chain.error);
    return chain.ok;
}

template <class Engine>
bool MakeOutputDirectories(Engine& engine, bool trim)
{
    const auto chain = exportfiles::CreateOutputDirectories(engine.m_strExportRoot, FolderLevels(engine.m_pFolderPaths), trim);
    engine.m_strExportDir = chain.exportDir;
    // The folder made now is checked and opened anew by the first mail written into it.
    engine.ForgetExportFolder();
    return Made(chain);
}

template <class Engine>
int32_t MakeMboxFolders(Engine& engine)
{
    if (!engine.m_pSession)
        return 0;
    int& mboxFile = engine.m_pSession->m_nMboxFile;
    // The file the queued messages shared is closed here (or stays, for them only).
    engine.ForgetQueuedMbox();
    const auto chain = exportfiles::CreateMboxFolders(engine.m_strExportRoot, FolderLevels(engine.m_pFolderPaths), mboxFile);
    engine.m_strExportDir = chain.exportDir;
    // The folder's own mbox file must be open; a level above that failed (or the last folder's file
    // that could not be closed) fails the chain too.
    return Made(chain) && mboxFile >= 0 ? 1 : 0;
}

} // namespace

bool ScanEngine::MakeUniqueMsgFileName(std::string& outPath, const std::string& inPath, const std::string& root)
{
    return ClaimOutputFile(outPath, inPath, ".msg", root);
}

bool ScanEngine::MakeUniqueOutputFileName(std::string& outPath, const std::string& inPath)
{
    return ClaimForSaveFormat(*this, outPath, inPath, m_strExportRoot);
}

bool AdvanceScanEngine::MakeUniqueOutputFileName(std::string& outPath, const std::string& inPath)
{
    return ClaimForSaveFormat(*this, outPath, inPath, m_strExportRoot);
}

bool ScanEngine::CreateOutputDirectories()
{
    return MakeOutputDirectories(*this, true);
}

bool AdvanceScanEngine::CreateOutputDirectories()
{
    return MakeOutputDirectories(*this, false);
}

int32_t ScanEngine::CreateMboxFolders()
{
    return MakeMboxFolders(*this);
}

int32_t AdvanceScanEngine::CreateMboxFolders()
{
    return MakeMboxFolders(*this);
}
