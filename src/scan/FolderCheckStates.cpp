#include "FolderCheckStates.h"

FolderCheckStates FolderCheckStates::OfRecords(bool ansi)
{
    FolderCheckStates states;
    states.m_bRecords = true;
    states.m_bAnsi = ansi;
    return states;
}

void FolderCheckStates::AddFolder(uint64_t nid, int32_t state)
{
    if (!m_bHasFolders) {
        m_bHasFolders = true;
        m_nFirstState = state;
    }
    m_stateById.emplace(nid, state);
}

void FolderCheckStates::SetLostFound(int32_t state)
{
    m_nLostFoundState = state;
    if (!KeepsLostFoundRows())
        m_lostFoundRows.clear();
}

void FolderCheckStates::AddLostFoundRow(uint64_t nid)
{
    if (KeepsLostFoundRows())
        m_lostFoundRows.insert(m_bAnsi ? static_cast<uint32_t>(nid) : nid);
}

int32_t FolderCheckStates::StateOf(uint64_t nid, uint64_t nidParent, bool stopping) const
{
    if (!m_bRecords)
        return kChecked;
    if (!m_bHasFolders)
        return -1;
    if (nidParent != 0) {
        if (stopping)
            return m_nFirstState;
        for (const uint64_t id : {nid, nidParent})
            if (const auto it = m_stateById.find(id); it != m_stateById.end())
                return it->second;
    }
    if (stopping || !KeepsLostFoundRows())
        return -1;
    return m_lostFoundRows.contains(m_bAnsi ? static_cast<uint32_t>(nid) : nid) ? kChecked : -1;
}

int32_t FolderCheckStates::StateById(uint64_t nid, uint64_t nidParent, bool stopping) const
{
    if (!m_bRecords)
        return kChecked;
    if (!m_bHasFolders || nidParent == 0)
        return -1;
    if (stopping)
        return m_nFirstState;
    const auto it = m_stateById.find(nid);
    return it == m_stateById.end() ? -1 : it->second;
}
