// mkpst --via-library: the planned mailbox written through the mail library by dispatch calls only,
// as the program's saves write: a new Unicode store through the session, an ANSI one through a
// temporary profile with a "MSPST MS" service; every property by tag (named ones by their store id),
// recipients and attachments through their collections, embedded items through "Deleted Items".
// With --msg-dir the item files come from the same items' SaveAs.
#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "DispatchCalls.h"
#include "ItemFiles.h"
#include "MailDispatchIds.h"
#include "MailboxWriter.h"
#include "MapiProviders.h"
#include "MapiValues.h"

namespace mkpst {
namespace {

namespace fs = std::filesystem;
using pstwriter::Property;

// Bare property ids, the upper 16 bits of a tag. The type in the lower half is left out because
// the lookups here compare ids only and take a property in whichever type it has.
constexpr uint16_t kRecipientType = 0x0C15, kDisplayName = 0x3001, kAddressType = 0x3002, kEmailAddress = 0x3003;
constexpr uint16_t kMessageClass = 0x001A, kAttachLongFileName = 0x3707, kAttachMethod = 0x3705;

using Driver = mapilib::DispatchCalls;
namespace dispid = mapilib::dispid;

// Gives the usual braced text form, in capitals. The order table turns the first three fields
// round: stored bytes 04 03 02 01 come out as 01020304, while the last eight bytes keep their
// order.
QString GuidText(const pstwriter::Guid& g)
{
    // Data1 to Data3 are stored little-endian.
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    QString hex;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            hex += u'-';
        hex += QStringLiteral("%1").arg(g[order[i]], 2, 16, QLatin1Char('0')).toUpper();
    }
    return u'{' + hex + u'}';
}

// Named properties are passed over, since their id is not a fixed one and could equal the id
// looked for by chance. The first match wins. The pointer leads into `props` and is valid only
// while that vector is unchanged; null means not found.
const Property* Find(const std::vector<Property>& props, uint16_t id)
{
    for (const Property& p : props)
        if (!p.named && p.id == id)
            return &p;
    return nullptr;
}

// An absent property gives an empty string, which callers cannot tell from an empty text. The
// property has to be a text one, as the string member of the variant is read without a look at its
// type.
CString TextOf(const std::vector<Property>& props, uint16_t id)
{
    const Property* p = Find(props, id);
    return p ? mapilib::VariantFromProperty(*p).bstrVal : CString();
}

// Writes messages into the store the session is logged on to, its embedded items through its
// "Deleted Items", its attachment files through a temporary folder of its own.
class LibraryWriter {
public:
    // The session must be logged on before this runs, because the initializers already ask it for
    // its default store. m_deleted is looked up through m_root, so m_root has to stay declared
    // before it.
    explicit LibraryWriter(Driver& session)
        : m_session(session), m_root(session.Get(dispid::session::kStores).Get(dispid::stores::kDefaultStore).Get(dispid::store::kIpmRootFolder)),
          m_deleted(m_root.Get(dispid::folder::kFolders).Call(dispid::collection::kItem, {VARIANT::Bstr(u"Deleted Items")}))
    {
    }
    // False (with `error`) when the temporary folder cannot be made.
    bool Ready(std::string& error) const
    {
        if (!m_files.isValid())
            error = "cannot make a temporary folder for the attachments";
        return m_files.isValid();
    }
    // The store's IPM root.
    Driver& Root() { return m_root; }

    // Puts every property of `props` on `object` (item, recipient or attachment) by tag.
    void PutAll(Driver& object, const std::vector<Property>& props, std::initializer_list<uint16_t> skip, Driver* item)
    {
        // Properties are set in the order of the vector, so a tag that occurs twice ends with its
        // last value.
        for (const Property& p : props) {
            // The skip list names what the caller has already passed when it created the object.
            // It applies to fixed ids only; a named property with an equal id is still written.
            if (!p.named && std::find(skip.begin(), skip.end(), p.id) != skip.end())
                continue;
            // The id goes into the upper half and the type into the lower: id 0x3001 with type
            // 0x001F gives 0x3001001F.
            uint32_t tag = uint32_t{p.id} << 16 | p.type;
            // A named property has no tag that holds for every store, so this store is asked for
            // one, by number when the name has a lid and by string otherwise.
            if (p.named) {
                const VARIANT which = p.named->lid ? VARIANT::I4(static_cast<int32_t>(*p.named->lid))
                                                   : VARIANT::Bstr(CString(p.named->name));
                // The item answers when one is passed, else the object itself. The id comes back
                // already in the upper half, so the type is simply joined to it: 0x80010000 with
                // type 0x0003 becomes 0x80010003.
                int32_t id = 0;
                (item ? *item : object)
                    .InvokeHelper(dispid::item::kIdsFromNames, DISPATCH_METHOD, VT_I4, &id,
                                  {VARIANT::Bstr(CString(GuidText(p.named->propertySet))), which});
                tag = static_cast<uint32_t>(id) | p.type;
            }
            // The same id on items, recipients and attachments.
            object.InvokeHelper(dispid::item::kFields, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr,
                                {VARIANT::I4(static_cast<int32_t>(tag)), mapilib::VariantFromProperty(p)});
        }
    }

    // Writes the message into `folder`, saves it and returns its entry id.
    CString Write(Driver& folder, const pstwriter::Message& m)
    {
        // The class is needed when the item is created, which is why it is read ahead of the other
        // properties and then left out of PutAll.
        const CString cls = TextOf(m.props, kMessageClass);
        Driver item = folder.Get(dispid::folder::kItems).Call(dispid::collection::kAdd, {VARIANT::Bstr(cls.IsEmpty() ? CString(u"IPM.Note") : cls)});
        PutAll(item, m.props, {kMessageClass}, nullptr);
        Driver recipients = item.Get(dispid::item::kRecipients);
        for (const pstwriter::Recipient& r : m.recipients) {
            const Property* type = Find(r.props, kRecipientType);
            // A recipient without a type becomes 1, an ordinary "To" recipient in MAPI.
            const int32_t recipientType = type ? mapilib::VariantFromProperty(*type).lVal : 1;
            Driver added = recipients.Call(dispid::recipients::kAddEx,
                                           {VARIANT::Bstr(TextOf(r.props, kDisplayName)), VARIANT::Bstr(TextOf(r.props, kEmailAddress)),
                                            VARIANT::Bstr(TextOf(r.props, kAddressType)), VARIANT::I4(recipientType)});
            // The four properties AddEx received are left out; everything else the plan holds for
            // the recipient is added by tag.
            PutAll(added, r.props, {kRecipientType, kDisplayName, kEmailAddress, kAddressType}, nullptr);
        }
        Driver attachments = item.Get(dispid::item::kAttachments);
        int position = 0;
        for (const pstwriter::Attachment& a : m.attachments) {
            const CString name = TextOf(a.props, kAttachLongFileName);
            Driver added;
            // The embedded message goes through Write itself, so messages nested in it are handled
            // the same way, one level of recursion for each level of nesting.
            if (a.embedded) {
                // Saved first in "Deleted Items", opened by its entry id, copied in, then deleted.
                const CString id = Write(m_deleted, *a.embedded);
                Driver copy = m_session.Call(dispid::session::kMessageFromId, {VARIANT::Bstr(id), VARIANT::Missing(), VARIANT::I4(16)});
                added = attachments.Call(dispid::attachments::kAdd, {VARIANT::Dispatch(copy.m_lpDispatch), VARIANT::I4(5),
                                                                 VARIANT::I4(position), VARIANT::Bstr(TextOf(a.props, kDisplayName))});
                // Has to follow Add, which takes its content from this item. Without the deletion
                // the store would keep an extra message in "Deleted Items" that the plan does not
                // contain.
                copy.InvokeHelper(dispid::item::kDelete, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(0)});
            } else {
                // The file is named by a running number, so the stored attachment name never has
                // to be a valid file name, and an attachment inside an embedded message cannot
                // meet the file of an outer one. The real name goes to Add as an argument.
                const QString file = m_files.filePath(QStringLiteral("%1").arg(++m_fileCount));
                // The stream is a temporary that ends with this statement, so the bytes are
                // flushed and the file is closed before Add opens it.
                std::ofstream(file.toStdString(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(a.data.data()), static_cast<std::streamsize>(a.data.size()));
                added = attachments.Call(dispid::attachments::kAdd, {VARIANT::Bstr(CString(file)), VARIANT::I4(1),
                                                                 VARIANT::I4(position), VARIANT::Bstr(name)});
                // The library must be done with the file when Add returns. Removing it at once
                // keeps the temporary folder from growing with the mailbox.
                fs::remove(file.toStdString());
            }
            // Runs after Add so that the planned values replace those Add chose itself. The method
            // is left out because the type passed to Add, 5 for an item and 1 for a file, has
            // settled it.
            PutAll(added, a.props, {kAttachMethod}, nullptr);
            added.InvokeHelper(dispid::attachment::kSave, DISPATCH_METHOD, VT_EMPTY, nullptr);
            item.InvokeHelper(dispid::item::kAttachmentsChanged, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {VARIANT::Bool(false)});
            ++position;
        }
        // Saved after recipients and attachments are in place. The entry id is read only after
        // this, since a new message receives its id when it is saved.
        item.InvokeHelper(dispid::item::kSave, DISPATCH_METHOD, VT_EMPTY, nullptr);
        return item.Text(dispid::item::kEntryId);
    }

private:
    // Held by reference, so the session must outlive the writer.
    Driver& m_session;
    Driver m_root;
    Driver m_deleted;
    // Deletes itself with all it contains when the writer goes.
    QTemporaryDir m_files;
    // Counts over the whole life of the writer and is not reset for each message.
    int m_fileCount = 0;
};

// A store's entry id has 24 bytes: four of flags, sixteen naming the store, then the node id,
// lowest byte first. Last bytes 24 00 20 00 give 0x00200024. Text that is not hex, or of another
// length, gives 0.
pstwriter::Nid NidOfEntryId(const CString& id)
{
    const auto bytes = mapilib::HexBytes(id.q());
    if (!bytes || bytes->size() != 24)
        return 0;
    // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or
    // more would be moved into the sign bit.
    return (*bytes)[20] | (*bytes)[21] << 8 | (*bytes)[22] << 16 | uint32_t{(*bytes)[23]} << 24;
}

// An ANSI store comes from a profile's "MSPST MS" service, as the program's Advance Scan saves make
// it: a temporary profile with the service set to `temp`, the session logged on to it. Its name.
CString LogOnThroughProfile(Driver& session, Driver& profiles, const MailboxPlan& plan, const std::string& temp)
{
    // The process id keeps the profile names of two runs at the same time apart.
    const CString profileName(QStringLiteral("mkpst %1").arg(::getpid()));
    // `profiles` belongs to the caller, which needs the same object again to remove the profile at
    // the end.
    profiles.CreateDispatch(CString(u"ProfMan.Profiles"));
    Driver profile = profiles.Call(dispid::profiles::kAdd, {VARIANT::Bstr(profileName), VARIANT::Bool(false), VARIANT::Bool(false), VARIANT::I4(0)});
    Driver service = profile.Get(dispid::profile::kServices)
                         .Call(dispid::services::kAdd, {VARIANT::Bstr(u"MSPST MS"), VARIANT::Bstr(u"Personal Folders"),
                                                        VARIANT::Bool(false), VARIANT::I4(0)});
    Driver bag;
    bag.CreateDispatch(CString(u"ProfMan.PropertyBag"));
    // The service takes its settings as a bag of properties: the first entry carries the path of
    // the store file, the second its display name. The bag has to be complete before Configure
    // receives it.
    bag.InvokeHelper(dispid::bag::kAdd, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(0x6700001F), VARIANT::Bstr(CString::FromUtf8(temp))});
    bag.InvokeHelper(dispid::bag::kAdd, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(0x3001001E), VARIANT::Bstr(CString(plan.displayName))});
    service.InvokeHelper(dispid::service::kConfigure, DISPATCH_METHOD, VT_EMPTY, nullptr,
                         {VARIANT::I4(0), VARIANT::I4(0), VARIANT::Dispatch(bag.m_lpDispatch)});
    // Logs on by profile name and therefore comes after Configure; before it the profile would not
    // yet say which file to open.
    session.InvokeHelper(dispid::session::kLogon, DISPATCH_METHOD, VT_EMPTY, nullptr,
                         {VARIANT::Bstr(profileName), VARIANT::Missing(), VARIANT::Missing(), VARIANT::Missing(),
                          VARIANT::I4(0), VARIANT::Missing()});
    return profileName;
}

// The collection counts from 1 and removes by position, so the entry is searched by name first. It
// stops after the removal, as the positions behind it have shifted. When no name matches, nothing
// is changed.
void RemoveProfile(Driver& profiles, const CString& profileName)
{
    int32_t count = 0;
    profiles.InvokeHelper(dispid::profiles::kCount, DISPATCH_PROPERTYGET, VT_I4, &count);
    for (int32_t i = 1; i <= count; ++i) {
        IDispatch* p = nullptr;
        profiles.InvokeHelper(dispid::profiles::kItem, DISPATCH_PROPERTYGET, VT_DISPATCH, &p, {VARIANT::I4(i)});
        if (Driver(p).Text(dispid::profile::kName) == profileName) {
            profiles.InvokeHelper(dispid::profiles::kRemove, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(i)});
            return;
        }
    }
}

bool WriteThrough(const MailboxPlan& plan, const std::string& temp, const pstwriter::StoreOptions& options,
                  Manifest& manifest, std::string& error)
{
    Driver session;
    if (!session.CreateDispatch(CString(u"TaldrinDll.RDOSession"))) {
        error = "the mail library is not registered";
        return false;
    }
    // Stays without an object for a Unicode store, where profileName remains empty and the cleanup
    // at the end is skipped.
    Driver profiles;
    CString profileName;
    if (options.format == pstwriter::Format::Ansi)
        profileName = LogOnThroughProfile(session, profiles, plan, temp);
    else
        session.Call(dispid::session::kLogonPstStore, {VARIANT::Bstr(CString::FromUtf8(temp)), VARIANT::Missing(),
                                                       VARIANT::Bstr(CString(plan.displayName)), VARIANT::Missing(),
                                                       VARIANT::Missing()});
    // Can only be made now that one of the two logons has run, because its constructor reads the
    // default store.
    LibraryWriter writer(session);
    if (!writer.Ready(error))
        return false;
    Driver& root = writer.Root();
    // Holds positions in manifest.items and not pointers, since the vector may move its elements
    // while more items are added.
    std::vector<std::pair<size_t, CString>> toDelete;
    for (const PlannedFolder& folder : plan.folders) {
        // Each planned folder gives its path from the root, so the walk starts there again for
        // every folder.
        Driver current = root;
        for (const std::u16string& name : folder.path) {
            Driver subfolders = current.Get(dispid::folder::kFolders);
            // Each level is looked up before it is made, so A/B and A/C share one A. A level that
            // is missing gets the container class of the planned folder, also when it is only a
            // parent on the way.
            Driver found = subfolders.Call(dispid::collection::kItem, {VARIANT::Bstr(CString(name))});
            current = found.m_lpDispatch ? found
                                         : subfolders.Call(dispid::collection::kAdd,
                                                           {VARIANT::Bstr(CString(name)), VARIANT::Bstr(CString(folder.containerClass))});
        }
        for (const PlannedItem& planned : folder.items) {
            const CString id = writer.Write(current, pstwriter::BuildMessage(planned.item));
            // The node id is taken from the entry id of the saved message, so the manifest can
            // name the item even when it is deleted further down.
            ManifestItem described = DescribeItem(folder, planned.item, NidOfEntryId(id));
            manifest.items.push_back(std::move(described));
            if (planned.deleteAfter)
                toDelete.emplace_back(manifest.items.size() - 1, id);
        }
    }
    // Deletion waits until every folder is filled. The items remain in the manifest and are only
    // marked, after the delete call has returned, because the manifest lists deleted items too.
    for (const auto& [index, id] : toDelete) {
        Driver item = session.Call(dispid::session::kMessageFromId, {VARIANT::Bstr(id), VARIANT::Missing(), VARIANT::I4(16)});
        item.InvokeHelper(dispid::item::kDelete, DISPATCH_METHOD, VT_EMPTY, nullptr, {VARIANT::I4(0)});
        manifest.items[index].deleted = true;
    }
    // The session lets go of the store before the caller publishes the file, and before the
    // profile it was logged on through is removed.
    session.InvokeHelper(dispid::session::kLogoff, DISPATCH_METHOD, VT_EMPTY, nullptr);
    if (!profileName.IsEmpty())
        RemoveProfile(profiles, profileName);
    return true;
}

// Each message made by dispatch in a scratch store, opened again by its entry id and saved as each file.
bool WriteFilesThrough(const MailboxPlan& plan, const std::string& dir, const std::vector<std::string>& types,
                       const pstwriter::StoreOptions& options, const QTemporaryDir& scratch,
                       std::vector<std::string>& written, std::string& error)
{
    Driver session;
    if (!session.CreateDispatch(CString(u"TaldrinDll.RDOSession"))) {
        error = "the mail library is not registered";
        return false;
    }
    // The scratch store is opened in this way whatever format was asked for; `options` matters
    // only for the choice of the SaveAs format below.
    session.Call(dispid::session::kLogonPstStore,
                 {VARIANT::Bstr(CString(scratch.filePath(QStringLiteral("items.pst")))), VARIANT::Missing(),
                  VARIANT::Bstr(CString(plan.displayName)), VARIANT::Missing(), VARIANT::Missing()});
    LibraryWriter writer(session);
    if (!writer.Ready(error))
        return false;
    // WriteItemFilesWith walks the plan and chooses the target paths; the lambda only turns one
    // message into its files.
    const bool ok = WriteItemFilesWith(
        plan, dir, types,
        [&](const pstwriter::Message& message, const std::vector<std::pair<std::string, std::string>>& targets,
            std::string&) {
            // Written straight into the root of the scratch store, since folders play no part in
            // item files. Opening it by id gives the item as the store holds it.
            Driver item = session.Call(dispid::session::kMessageFromId,
                                       {VARIANT::Bstr(writer.Write(writer.Root(), message)), VARIANT::Missing(), VARIANT::I4(16)});
            // One stored message serves all its targets, so it is written once even when several
            // file types are asked for.
            for (const auto& [type, path] : targets)
                item.InvokeHelper(dispid::item::kSaveAs, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                  {VARIANT::Bstr(CString::FromUtf8(path)), VARIANT::I4(SaveAsFormat(type, options))});
            // A refused call does not come back as false but as an exception, which passes through
            // WriteItemFilesWith to WriteItemFilesViaLibrary.
            return true;
        },
        written, error);
    session.InvokeHelper(dispid::session::kLogoff, DISPATCH_METHOD, VT_EMPTY, nullptr);
    return ok;
}

} // namespace

bool WriteItemFilesViaLibrary(const MailboxPlan& plan, const std::string& dir, const std::vector<std::string>& types,
                              const pstwriter::StoreOptions& options, std::vector<std::string>& written,
                              std::string& error)
{
    RegisterMapiProviders();
    // Declared outside the try block, so the session and writer inside WriteFilesThrough are gone
    // before the folder with their store is deleted.
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        error = "cannot make a temporary folder for the items";
        return false;
    }
    try {
        return WriteFilesThrough(plan, dir, types, options, scratch, written, error);
    } catch (CException* e) {
        // The message is read before Delete, which ends the exception object. An MFC exception
        // caught by pointer has to be released by the one who catches it.
        error = "the mail library refused a call: " + e->GetErrorMessage().ToUtf8();
        e->Delete();
        return false;
    }
}

bool WriteMailboxViaLibrary(const MailboxPlan& plan, const std::string& path, const pstwriter::StoreOptions& options,
                            Manifest& manifest, std::string& error)
{
    std::error_code ec;
    // Tested before any work, so an existing file costs no time and is left alone.
    if (fs::exists(path, ec)) {
        error = path + " exists already; mkpst never overwrites a file";
        return false;
    }
    RegisterMapiProviders();
    // Lies beside the target and carries the process id: box.pst written by process 4711 is built
    // as box.pst.mkpst-4711.tmp. The target name is not used while the store is unfinished.
    const std::string temp = path + ".mkpst-" + std::to_string(::getpid()) + ".tmp";
    bool ok = false;
    try {
        ok = WriteThrough(plan, temp, options, manifest, error);
    } catch (CException* e) {
        error = "the mail library refused a call: " + e->GetErrorMessage().ToUtf8();
        e->Delete();
    }
    // Reached after a failure as well, with `ok` telling which it was, so the temporary file is
    // handed over in both cases. An exception above leaves `ok` false.
    return PublishStore(ok, temp, path, options, manifest, error);
}

} // namespace mkpst
