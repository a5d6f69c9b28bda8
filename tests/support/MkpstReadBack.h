#pragma once
// Reads a mailbox that mkpst wrote back through our own reader, the way an Advance Scan load does:
// the file's B-tree index, the named-property map, then every message node read into a FoundItem
// (with the embedded messages seen while it was read).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FileContents.h"
#include "FoundItem.h"
#include "IndexReader.h"
#include "MainFrm.h"
#include "PstStore.h"
#include "RawScanner.h"
#include "ScanEngine.h"
#include "TextSupport.h"

namespace mkpsttest {

struct ReadItem {
    FoundItem item;
    uint64_t parent = 0;
    std::vector<std::string> embeddedSubjects; // depth 1 and deeper, in reading order
};

inline std::string SubjectOf(const FoundItem& item)
{
    return testsupport::SubjectUtf8(item);
}

// Every message node of the file by NID; `nodes` also gets every NID of the index.
class ReadBack {
public:
    bool Read(const std::filesystem::path& path, pstwriter::Format format)
    {
        CMainFrame frame;
        frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
        frame.m_bUnicode4kPages = format == pstwriter::Format::Unicode4k ? 1 : 0;
        const bool ok = format == pstwriter::Format::Ansi
                            ? ReadWith<CAnsiPstIndexReader, AdvanceScanEngineAnsi>(frame, path)
                            : ReadWith<CUnicodePstIndexReader, AdvanceScanEngineUnicode>(frame, path);
        return ok;
    }

    std::map<uint64_t, ReadItem> items;
    std::vector<uint64_t> nodes;

private:
    template <class Reader, class Engine>
    bool ReadWith(CMainFrame& frame, const std::filesystem::path& path)
    {
        std::vector<uint8_t> bytes = testsupport::FileBytes(path);
        if (bytes.empty())
            return false;
        PstIndex index;
        const MemoryByteSource source(std::move(bytes));
        Reader(&frame).RunOnSource(source, &index);
        Engine engine;
        if (!engine.OpenMailbox(CString(path.u16string())))
            return false;
        engine.m_pSession = &frame;
        engine.m_pIndex = &index;
        if (!engine.ReadNamedPropertyMap(&index) || index.namedProps.empty())
            engine.ReloadNamedPropertyMap(&index);
        std::vector<std::string>* embedded = nullptr;
        engine.m_onEmbeddedItem = [&](const FoundItem& e, int) {
            if (embedded)
                embedded->push_back(SubjectOf(e));
        };
        index.nodes.ForEachPreOrder([&](AdvanceNodeEntry* node) {
            nodes.push_back(node->nid);
            if ((node->nid & 0x1F) != 0x04)
                return;
            ReadItem& out = items[node->nid];
            out.parent = node->nidParent;
            embedded = &out.embeddedSubjects;
            engine.m_pNodeBeingRead = node;
            engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
            engine.m_bHasOriginatorRecipient = engine.m_bEmbeddedMessageRead = 0;
            FoundItem* item = engine.ReadMessageNode(&index, node);
            embedded = nullptr;
            if (item)
                out.item = std::move(*item);
            engine.m_helper.AdvanceFreeFoundItem(item);
        });
        return true;
    }
};

// The items a normal scan finds in free space: the whole-file sweep, the named-property map loaded
// as the load loads it, then every node copy whose data block lies in free space read into a
// FoundItem, by NID (the first readable copy of a NID).
class NormalScanReadBack {
public:
    bool Read(const std::filesystem::path& path, pstwriter::Format format)
    {
        CMainFrame frame;
        AfxSetMainWnd(&frame);
        frame.m_pfnMessageBox = [](const CString&, int32_t, int32_t, int32_t) { return 1; };
        frame.m_bUnicode4kPages = format == pstwriter::Format::Unicode4k ? 1 : 0;
        frame.m_bFreshScan = 1;
        const bool ok = format == pstwriter::Format::Ansi
                            ? ReadWith<CAnsiPstRawScanner, ScanEngineAnsi>(frame, path)
                            : ReadWith<CUnicodePstRawScanner, ScanEngineUnicode>(frame, path);
        AfxSetMainWnd(nullptr);
        return ok;
    }

    std::map<uint64_t, FoundItem> deleted;
    size_t namedProps = 0;

private:
    template <class Scanner, class Engine>
    bool ReadWith(CMainFrame& frame, const std::filesystem::path& path)
    {
        std::vector<uint8_t> bytes = testsupport::FileBytes(path);
        if (bytes.empty())
            return false;
        PstNodeIndex index;
        const MemoryByteSource source(std::move(bytes));
        Scanner scanner(&frame);
        CProgressCtrl taskBar, overallBar;
        CWnd taskText, overallLabel;
        scanner.RunOnSource(source, &index, &taskBar, &taskText, &overallBar, &overallLabel);
        Engine engine;
        if (!engine.OpenMailbox(CString(path.u16string())))
            return false;
        engine.m_pIndex = &index;
        engine.m_bNameMapCopiesLeft = 1;
        while (index.namedProps.empty() && engine.m_bNameMapCopiesLeft)
            engine.ReadNamedPropertyMap(&index);
        namedProps = index.namedProps.size();
        index.nodes.ForEachPreOrder([&](NodeEntry* node) {
            if ((node->nid & 0x1F) != 0x04 || !node->pDataBlock || !node->pDataBlock->bInFreeSpace ||
                deleted.count(node->nid))
                return;
            engine.m_pNodeBeingRead = node;
            FoundItem* item = engine.ReadMessageNode(&index, node);
            if (item && item->kind != ITEM_KIND_NONE)
                deleted.emplace(node->nid, std::move(*item));
            engine.m_helper.FreeFoundItem(item);
        });
        return true;
    }
};

} // namespace mkpsttest
