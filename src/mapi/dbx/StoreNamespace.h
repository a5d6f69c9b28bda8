#pragma once
// The Outlook Express store of this platform. IStoreNamespace opens the store of the current
// identity: the "Store Root" of the identity that HKEY_CURRENT_USER "Identities" names as "Last User
// ID", or, when it has none, a folder of that identity under the per-user data folder. The store keeps
// its hierarchy in Folders.dbx and each folder's messages in a message file of its own; an
// IStoreFolder stores a message from a stream. Folder id 0 is the store's root. Failures are negative
// HRESULTs, as the interfaces these stand in for return them.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Automation.h"
#include "CString.h"
#include "DbxReader.h"

using FOLDERID = uint32_t;
using MESSAGEID = uint32_t;
using HBATCHLOCK = void*;

inline constexpr FOLDERID FOLDERID_ROOT = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_NOT_INITIALIZED = static_cast<HRESULT>(0x800704DF);

// The store's 8-bit ("ANSI") code page: folder names reach the store in it. 1252 unless set.
uint32_t StoreAnsiCodePage();
void SetStoreAnsiCodePage(uint32_t codePage);

// The folder below the per-user data folder that holds the identities' default stores; each
// identity's folder is named by its id.
CString StoreIdentitiesFolder();
// True when `id` is an identity id: a GUID in braces ("{8-4-4-4-12}" hexadecimal digits).
bool IsIdentityId(const CString& id);

// A message being written: the bytes go to the folder when the folder commits the stream.
class CStoreStream {
public:
    HRESULT Write(const void* data, ULONG cb, ULONG* written);
    std::span<const uint8_t> Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class IStoreFolder {
public:
    IStoreFolder(FOLDERID id, std::string path, std::string name);

    // A new stream for a message and the id reserved for it.
    HRESULT CreateStream(HBATCHLOCK batch, DWORD reserved, std::unique_ptr<CStoreStream>* stream, MESSAGEID* id);
    // Stores the stream's bytes as the message `id` of the folder (appended to its message file).
    HRESULT CommitStream(HBATCHLOCK batch, DWORD flags, DWORD reserved, CStoreStream* stream, MESSAGEID id,
                         void* mimeMessage);

    FOLDERID Id() const { return m_id; }
    const std::string& FilePath() const { return m_strPath; }
    // Why the last CommitStream failed: the errno of the file's failure (0 when it did not fail so).
    int LastError() const { return m_nLastError; }

private:
    FOLDERID m_id;
    std::string m_strPath; // the folder's message file
    std::string m_strName;
    MESSAGEID m_nNextId = 0;
    int m_nLastError = 0;
};

class IStoreNamespace {
public:
    // The object of the store's class (CoCreateInstance); fails with a negative HRESULT when the
    // store is not available.
    static HRESULT Create(std::unique_ptr<IStoreNamespace>* out);

    // Opens the store of the current identity, making its folder when missing.
    HRESULT Initialize(HWND owner, DWORD reserved);
    // The store folder as 8-bit text (UTF-8 here) with its terminating zero; fails when `buffer` is
    // too small or the namespace is not initialised.
    HRESULT GetDirectory(std::span<char> buffer) const;
    // Creates the folder `name` (8-bit text in StoreAnsiCodePage) below `parent`, with a message
    // file of its own; a folder of that name already below `parent` gives its id.
    HRESULT CreateFolder(FOLDERID parent, const char* name, DWORD reserved, FOLDERID* id);
    HRESULT OpenFolder(FOLDERID id, DWORD reserved, std::shared_ptr<IStoreFolder>* folder);
    // Why the last CreateFolder failed: the errno of a file it could not write (0 when it did not fail so).
    int LastError() const { return m_nLastError; }

    const std::string& Directory() const { return m_strDirectory; }

private:
    bool LoadFolders();
    bool SaveFolders() const;
    std::string PickFileName(const std::string& name) const;

    bool m_bInitialized = false;
    std::string m_strDirectory; // without a trailing separator
    std::vector<dbx::FolderRecord> m_folders;
    int m_nLastError = 0;
};
