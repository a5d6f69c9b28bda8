#pragma once
// The check states of the folder tree as they stood when a save started: the save reads this copy
// from its worker, so the user toggling check boxes while it runs changes nothing in that save.
// The folder records fill it on the window's thread (FolderRecords::SnapshotCheckStates); a session
// without folder records gives the default copy, in which every node is checked.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

class FolderCheckStates {
public:
    static constexpr int32_t kChecked = 2;
    static constexpr int32_t kPartlyChecked = 3;

    // Every node checked (2): the answer of a session that keeps no folder records.
    FolderCheckStates() = default;
    // A copy of folder records, empty until AddFolder; ids of "Lost&Found" rows are compared on their
    // low 32 bits when `ansi`.
    static FolderCheckStates OfRecords(bool ansi);
    // Adds a folder record in the records' order: the first record of an id gives that id's state,
    // and the first record of all answers while a save stops.
    void AddFolder(uint64_t nid, int32_t state);
    // The state of "Lost&Found"; its rows are kept only when it is checked or partly checked (no row
    // of it is written otherwise).
    void SetLostFound(int32_t state);
    bool KeepsLostFoundRows() const { return m_nLostFoundState == kChecked || m_nLostFoundState == kPartlyChecked; }
    void AddLostFoundRow(uint64_t nid);

    // The state the save writes a node by: the folder with `nid`, else the folder with `nidParent`
    // (when `nidParent` is not 0); else 2 for a row of a checked or partly checked "Lost&Found";
    // else -1. While `stopping`, the first folder answers a lookup by id and a row of "Lost&Found" is
    // not looked for.
    int32_t StateOf(uint64_t nid, uint64_t nidParent, bool stopping) const;
    // The state of the folder with `nid`; -1 without one, or when `nidParent` is 0.
    int32_t StateById(uint64_t nid, uint64_t nidParent, bool stopping) const;

private:
    bool m_bRecords = false; // false: no folder records, every node checked
    bool m_bAnsi = false;
    bool m_bHasFolders = false;
    int32_t m_nFirstState = -1;
    int32_t m_nLostFoundState = -1; // -1: no "Lost&Found" folder
    std::unordered_map<uint64_t, int32_t> m_stateById;
    std::unordered_set<uint64_t> m_lostFoundRows; // on their low 32 bits when m_bAnsi
};
