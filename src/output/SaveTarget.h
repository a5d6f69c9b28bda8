#pragma once
// The target of one part of a save (see SaveWalk.h): a new store, the cloud mailbox or the dated
// output folder of a save into files, with the folders made in it for the items and the files the
// part leaves. One per save, opened again for every part of a split.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "CloudMailbox.h"
#include "RdoWrappers.h"
#include "SaveReport.h"
#include "SaveRequest.h"
#include "SaveWalk.h"
#include "ScanSession.h"
#include "StoreCommits.h"

namespace savewalk {

template <class Engine>
class SaveTarget {
public:
    // `request`: the save's own copy of the request, which the target reads and moves on.
    SaveTarget(Engine& engine, ScanSession& session, SaveRequest& request, SaveReport& report)
        : m_engine(engine), m_session(session), m_request(request), m_report(report)
    {
    }

    // The output path the save has reached (a free numbered name, a split part, the published name):
    // the save goes on with it, and the frame shows it when the save is over.
    void SetDestPstPath(const CString& path)
    {
        m_request.m_strDestPstPath = path;
        m_session.m_strDestPstPath = path;
    }

    // The password goes from the save's copy and from the frame once the log-on no longer needs it.
    void WipePassword()
    {
        m_request.m_strO365Password.Wipe();
        m_session.m_strO365Password.Wipe();
    }

    void SetFormat(const FormatTraits& traits, bool split)
    {
        m_traits = traits;
        m_bSplit = split;
    }

    bool Exporting() const { return m_traits.target == TargetKind::Exporter; }
    bool Cloud() const { return m_traits.target == TargetKind::CloudMailbox; }

    // Opens the target of the next part (a new store, the cloud mailbox, or the dated output folder);
    // false, after a message with the path and the reason, when none can be had.
    bool OpenPart()
    {
        m_targetFolders.clear();
        m_nPartBytes = kEmptyStoreSize;
        SetExportFolder();
        m_bPartOpen = OpenTarget();
        return m_bPartOpen;
    }

    // Whether a part is open (from OpenPart that succeeded to its ClosePart).
    bool PartOpen() const { return m_bPartOpen; }

    // An item the writer saved into the part's store: counted written, it stays pending until the
    // store has committed it; ClosePart counts the items the store lost as failed.
    void NoteStoredItem(size_t slot, const CString& subject, const CString& folder)
    {
        if (m_traits.target == TargetKind::NewStore)
            m_commits.Written(m_engine.m_rdoSession.m_lpDispatch, {slot, subject, folder});
    }

    // The dated output folder of a save into files.
    const std::string& OutputFolder() const { return m_strOutputFolder; }

    // An item written into the part adds its size to what the part is known to hold.
    void AddBytes(int64_t bytes) { m_nPartBytes += bytes; }

    // The folder that keeps the extracted attachments of a compact save, named after the source.
    bool MakeAttachmentFolder();

    // The end of a save into files: the last mbox file closed, the Outlook Express identity put back,
    // the session let go.
    void CloseExport();

    // The items queued for the cloud mailbox so far (0 without one).
    uint64_t CloudQueued() const { return m_mailbox ? m_mailbox->Queued() : 0; }

    // The item just queued for the cloud mailbox waits for the server's answer to be counted.
    void AwaitCloudUpload(size_t slot, const CString& subject, const CString& folder)
    {
        m_cloudUploads[m_mailbox->Queued()] = {slot, subject, folder};
    }

    // The items the cloud mailbox answered since the last look: written when the server took
    // them, failed with its reason when not. `wait`: every item still on its way is waited for.
    void RecordCloudUploads(bool wait);

    // The end of a cloud part: every item still on its way is answered and counted.
    void SettleCloudUploads();

    // A connection lost in the middle of a save ends it: what went up stays, whole, and a second
    // save uploads the rest once.
    bool CloudLost();

    // Closes the part's target: a store is logged off and given its own name (a split part that a
    // failed target took no item into, `handled` 0, is removed); an output folder is measured.
    void ClosePart(int handled);

    // The output of the current folder path: its directory (files), its mbox file (MBOX) or its store
    // folder (Outlook Express), made once and kept while the items of one folder follow each other.
    // False when the path has no output.
    bool PrepareExportFolder();
    // Whether the current folder path is not the one whose output was prepared last.
    bool ExportFolderChanges() const { return !m_exportPathKey || *m_exportPathKey != PathKey(); }

    // A compact save that keeps attachments in a folder mirrors the current folder path below it.
    void UpdateAttachmentFolder();

    // The target folder of the current path for items of `folderClass`: found or made once per part,
    // then taken from the cache (a folder of another class at that path has a sibling of this one).
    CRdoFolder TargetFolder(const CString& folderClass);

    // The part's file as it stands on disk; when it cannot be measured, the bytes the part is known
    // to hold (never less than an empty store).
    int64_t MeasurePart() const;

private:
    // The dated output folder, which the result dialog opens (not created for a store).
    void SetExportFolder();

    // Claims the part's file and logs the session on to a new store there (or, for a save into files,
    // makes the dated output folder); false (after a message with the path and the reason) when no
    // target can be had.
    bool OpenTarget();

    // A save into files: the library's session (the exporter makes each mail in it), the dated output
    // folder, and for Outlook Express the temporary identity whose store lives in that folder.
    bool OpenExportTarget();

    // The cloud mailbox: the session logged on with the mail id and password of the request (the
    // frame's password wiped as soon as the log-on returns), its root found, and the items found
    // inside other items kept in memory until their parent takes them. A failure says why on the
    // line under string 148, and the command shows no summary.
    bool OpenCloudTarget();

    // The cloud log-on failed: the reason under string 148.
    bool CloudFailed(imap::Failure failure);

    // No store could be made at `path`: the save ends (a later part of a split keeps the earlier ones).
    bool TargetFailed(const CString& path, const CString& reason);

    // The mail library (or the profile library) cannot be had: the message `id`.
    bool LibraryMissing(UINT id);

    // The normal scan's target: the session logged on directly to a new store at the part's path.
    bool OpenNewStore();

    // The Advance Scan's target: a temporary profile with one PST service whose file is the part's
    // path (Unicode or ANSI as the installed Outlook can read), the session logged on to it.
    bool OpenProfileStore();

    // "Quorvan Profile N" with the smallest N no profile is named (letter case aside).
    CString FreeProfileName();

    // The logged-on store's folders, or the failure.
    bool OpenStore();

    // Lets go of the target's folders, the profiles and the session.
    void ReleaseTarget();

    // The closed store leaves its partial name for its own (the next free number when that was
    // taken meanwhile); the output lists it under the name it got.
    void PublishPart();

    // The store could not be closed whole (`reason`): the items its last good commit does not hold
    // are failed, and the file keeps its partial name (a later split part that took no item goes).
    void StoreNotWhole(const CString& reason, int handled);

    // The folder path as one key ("A\0B\0").
    std::string PathKey() const;

    bool Refuse(const CString& text, int32_t kind, bool show = true);

    Engine& m_engine;
    ScanSession& m_session;
    SaveRequest& m_request;
    SaveReport& m_report;
    FormatTraits m_traits;
    bool m_bSplit = false;
    std::string m_strOutputFolder;               // the dated output folder (a save into files makes it)
    std::optional<std::string> m_exportPathKey; // the folder path whose output was made last
    bool m_bExportFolderReady = false;
    std::string m_strAttachmentFolder; // the compact save's attachment folder (its partial name), or empty
    std::string m_strAttachmentFinal;  // the name it takes once the store is whole
    std::string m_strPartPath;         // the store of the current part (its partial name while open)
    std::string m_strFinalPath;        // the name the current part gets when it is closed
    int64_t m_nPartBytes = kEmptyStoreSize;
    COleDispatchDriver m_profiles;                 // the Advance Scan's profile collection while a part is open
    std::shared_ptr<imap::CloudMailbox> m_mailbox; // the cloud target while it is open
    // An item queued for the cloud mailbox and not yet answered, by its sequence there.
    struct CloudUpload {
        size_t slot = 0;
        CString subject;
        CString folder;
    };
    std::unordered_map<uint64_t, CloudUpload> m_cloudUploads;
    std::unordered_map<std::string, CRdoFolder> m_targetFolders; // the part's item folders by path
    output::StoreCommits m_commits; // the part's items that its store has not committed yet
    bool m_bPartOpen = false;
};

} // namespace savewalk
