/*
 * Carries out automation calls on one mail item, whose whole state sits in a shared ItemState.
 * Call looks for the dispatch id among the named members first and then among the single
 * properties, and the setters change the message in memory only. A save builds a finished copy of
 * that message and sends it to the cloud mailbox, the store or the item's own file, in that order
 * of preference. SaveAs and the file members turn a finished copy into bytes of a chosen format.
 * Named properties need an id from NamedId before Put accepts them by tag.
 */
#include "ItemObject.h"

#include "CodePage.h"

#include <QFile>
#include <QScopeGuard>
#include <cmath>
#include <filesystem>

#include "AttachmentsObject.h"
#include "FinishedMessage.h"
#include "ItemBuilder.h"
#include "ItemPropertyMembers.h"
#include "LowFile.h"
#include "MailDispatchIds.h"
#include "MsgWriter.h"
#include "RecipientsObject.h"

namespace mapilib::objects {

std::span<const ItemObject::Entry> ItemObject::Members()
{
    namespace item = dispid::item;
    // Built once and searched from the top, so the first entry with a matching id decides. A new
    // member needs a line here as well as its function.
    static const Entry members[] = {
        {item::kIdsFromNames, u"", &ItemObject::IdsFromNames},
        {item::kFields, u"", &ItemObject::Fields},
        {item::kSave, u"", &ItemObject::Save},
        {item::kDelete, u"", &ItemObject::Delete},
        {item::kSaveAs, u"", &ItemObject::SaveAs},
        {item::kFileBytes, u"", &ItemObject::FileBytesOf},
        {item::kFileMaker, u"", &ItemObject::FileMaker},
        {item::kAttachments, u"", &ItemObject::Attachments},
        {item::kRecipients, u"", &ItemObject::Recipients},
        {item::kAttachmentsChanged, u"", &ItemObject::AttachmentsChanged},
        {item::kNoOperation, u"", &ItemObject::NoOperation},
        {item::kEntryId, u"", &ItemObject::EntryId},
        {item::kSenderName, u"", &ItemObject::SenderName},
        {dispid::contact::kPicture, u"IPM.Contact", &ItemObject::ContactPicture},
        {dispid::distlist::kAddMember, u"IPM.DistList", &ItemObject::AddListMember},
    };
    return members;
}

void ItemObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    // Runs ahead of both tables, so the members themselves do not repeat the check.
    CheckAlive(*this, *m_state, id);
    for (const Entry& entry : Members()) {
        if (entry.id != id)
            continue;
        // An empty prefix starts with the terminating zero and skips the test. Otherwise a class
        // that merely begins with the prefix passes: IPM.Contact.Custom still takes a picture. An
        // item of another class ends in Unknown here and does not go on to the property table.
        if (*entry.classPrefix && !m_state->MessageClass().starts_with(entry.classPrefix))
            Unknown(id, kind);
        (this->*entry.run)(id, kind, args, result);
        return;
    }
    const PropertyMember* member = FindPropertyMember(id, *m_state);
    if (!member)
        Unknown(id, kind);
    // Only a plain get reads; any other kind has to be a plain put, or ExpectKind refuses it.
    if (kind == DISPATCH_PROPERTYGET) {
        GetProperty(id, *member, args, result);
        return;
    }
    ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
    PutProperty(id, *member, args);
}

// --- The named members

void ItemObject::IdsFromNames(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(2, 2);
    const auto set = GuidFromText(args.Text(0).q());
    if (!set)
        Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 1 is not a property-set GUID"));
    // A named property is known by its set and either a number or a text. The type of the second
    // argument decides which of the two is filled, and NamedId later tells them apart by whether
    // lid has a value.
    pstwriter::NamedTag tag{*set, std::nullopt, {}};
    const VARIANT& which = args.At(1);
    if (which.vt == VT_I2 || which.vt == VT_I4)
        tag.lid = static_cast<uint32_t>(which.lVal);
    else if (which.vt == VT_BSTR && !which.bstrVal.IsEmpty())
        tag.name = which.bstrVal.ToUtf16();
    else
        args.Mismatch(1, QStringLiteral("I4 or BSTR"));
    // The id goes into the upper half of the tag and the type half stays zero, for the caller to
    // fill in: id 0x8005 gives 0x80050000. As a signed 32-bit value this is negative, which Fields
    // undoes with its cast.
    result = VARIANT::I4(static_cast<int32_t>(uint32_t{NamedId(id, tag)} << 16));
}

void ItemObject::Fields(DISPID id, WORD kind, const Arguments& args, VARIANT&)
{
    ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
    args.Count(2, 2);
    // Tags of named properties arrive as negative numbers: -2147155937 becomes 0x8005001F, id
    // 0x8005 with the Unicode text type. The cast has to come before the id is taken from the
    // upper half.
    Put(id, static_cast<uint32_t>(args.Int(0)), args.At(1));
}

void ItemObject::Save(DISPID id, WORD kind, const Arguments& args, VARIANT&)
{
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(0, 0);
    Write(id);
}

void ItemObject::Delete(DISPID id, WORD kind, const Arguments& args, VARIANT&)
{
    ItemState& s = *m_state;
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(0, 1);
    std::string error;
    // An item without a cloud folder exists only as a waiting copy, so dropping its entry is the
    // whole deletion. One bound for a cloud folder is refused here, before the deleted flag is
    // set.
    if (s.cloud && !s.cloudFolder)
        s.cloud->waiting.erase(s.cloudEntryId);
    else if (s.cloud)
        Fail(E_FAIL, id, QStringLiteral("an item of the cloud mailbox is not deleted by a save"));
    // An item not yet saved has nid 0; it skips the store and is just marked deleted.
    if (s.ctx && s.nid && !s.ctx->Get(*this, id).DeleteMessage(s.nid, error))
        Fail(E_FAIL, id, QStringLiteral("the store refused the deletion: %1").arg(QString::fromStdString(error)));
    // The file is removed only if this item has written it, so deleting an unsaved item leaves a
    // file already at that path alone. The error code keeps remove from throwing; its outcome is
    // not looked at.
    if (!s.ctx && s.fileWritten) {
        std::error_code ec;
        std::filesystem::remove(s.filePath, ec);
    }
    s.deleted = true;
}

void ItemObject::SaveAs(DISPID id, WORD kind, const Arguments& args, VARIANT&)
{
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(2, 2);
    WriteAs(id, args.Text(0), args.Int(1));
}

void ItemObject::Attachments(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ExpectKind(id, kind, DISPATCH_PROPERTYGET);
    args.Count(0, 0);
    // The collection gets the item's state itself, not a copy, so both objects work on the same
    // attachments.
    result = ObjectResult(MakeDispatch<AttachmentsObject>(m_state));
}

void ItemObject::Recipients(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ExpectKind(id, kind, DISPATCH_PROPERTYGET);
    args.Count(0, 0);
    result = ObjectResult(MakeDispatch<RecipientsObject>(m_state));
}

// Asked after each attachment; nothing to do here.
void ItemObject::AttachmentsChanged(DISPID id, WORD kind, const Arguments&, VARIANT&)
{
    ExpectKind(id, kind, DISPATCH_PROPERTYPUT);
}

void ItemObject::NoOperation(DISPID id, WORD kind, const Arguments&, VARIANT&)
{
    ExpectKind(id, kind, DISPATCH_METHOD);
}

void ItemObject::EntryId(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    const ItemState& s = *m_state;
    ExpectKind(id, kind, DISPATCH_PROPERTYGET);
    args.Count(0, 0);
    // The order matters: a queued item has no cloudEntryId of its own, so its outcome must be
    // asked of the pending save before the other sources are tried.
    if (s.cloud && s.cloudPending) {
        // An item on its way has its entry id once the server took it.
        imap::Error error;
        // Asking for the id forces the queued saves out, unless this one has been settled already.
        if (!s.cloudPending->settled)
            s.cloud->Get(*this, id).Flush(error);
        // A settled save carries its own reason for failing. One still unsettled after the flush
        // has none, so the error of the flush is reported instead.
        if (!s.cloudPending->saved)
            Fail(E_FAIL, id, QStringLiteral("the cloud mailbox refused the item: %1")
                                 .arg(QString::fromStdString(s.cloudPending->settled ? s.cloudPending->error.text : error.text)));
        result = VARIANT::Bstr(CString::FromUtf8(s.cloudPending->saved->entryId));
        return;
    }
    if (s.cloud && !s.cloudEntryId.empty()) {
        result = VARIANT::Bstr(CString::FromUtf8(s.cloudEntryId));
        return;
    }
    if (!s.ctx || !s.nid)
        Fail(E_FAIL, id, QStringLiteral("the item has no entry id before it is saved in a store"));
    result = VARIANT::Bstr(CString(s.ctx->EntryId(s.nid)));
}

void ItemObject::SenderName(DISPID id, WORD kind, const Arguments&, VARIANT& result)
{
    ExpectKind(id, kind, DISPATCH_PROPERTYGET);
    result = VARIANT::Bstr(CString(TextOf(m_state->msg.props, IdOf(PR_SENDER_NAME))));
}

// A contact's picture from an image file: one attachment marked as the photo.
void ItemObject::ContactPicture(DISPID id, WORD kind, const Arguments& args, VARIANT&)
{
    ItemState& s = *m_state;
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(1, 1);
    QFile file(args.Text(0).q());
    if (!file.open(QIODevice::ReadOnly))
        Fail(E_FAIL, id, QStringLiteral("argument 1: %1 cannot be read").arg(args.Text(0).q()));
    // The file is read before the old picture is dropped, so a path that cannot be opened leaves
    // the item as it was.
    const QByteArray bytes = file.readAll();
    std::erase_if(s.msg.attachments, [](const pstwriter::Attachment& a) {
        return IntOf(a.props, 0x7FFF, 0) != 0; // PR_ATTACHMENT_CONTACTPHOTO: the one picture
    });
    pstwriter::Attachment a;
    a.data.assign(bytes.begin(), bytes.end());
    // The attachment gets this fixed name whatever the source file is called.
    const std::u16string name = u"ContactPicture.jpg";
    // Method 1 means the data is held in the attachment itself, and rendering position -1 that it
    // has no place in the body text.
    a.props = {Property::Int32(IdOf(PR_ATTACH_METHOD), 1), Property::Unicode(IdOf(PR_ATTACH_FILENAME), name),
               Property::Unicode(IdOf(PR_ATTACH_LONG_FILENAME), name), Property::Unicode(IdOf(PR_DISPLAY_NAME), name),
               Property::Unicode(0x3703, u".jpg"), Property::Bool(0x7FFF, true),
               Property::Int32(IdOf(PR_RENDERING_POSITION), -1)};
    s.msg.attachments.push_back(std::move(a));
    // Called for its effect, not its result: the name gets mapped to an id. The property set next
    // carries the name itself and id 0.
    NamedId(id, Lid(kPsetidAddress, 0x8015));
    SetProperty(s.msg.props, Property::Bool(0, true).Named(kPsetidAddress, 0x8015)); // PidLidHasPicture
}

// A member of a distribution list.
void ItemObject::AddListMember(DISPID id, WORD kind, const Arguments& args, VARIANT&)
{
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(3, 3);
    NamedId(id, Lid(kPsetidAddress, 0x8054)); // the list's properties are mapped in the store
    NamedId(id, Lid(kPsetidAddress, 0x8055));
    NamedId(id, Lid(kPsetidAddress, 0x804C));
    // The members are collected apart from the message and are worked into the list when the
    // message is finished. An empty third argument stands for the SMTP address type.
    m_state->members.push_back(pstwriter::OneOffEntryId({args.Text(0).ToUtf16(), args.Text(1).ToUtf16()},
                                                        args.Text(2).IsEmpty() ? u"SMTP" : args.Text(2).ToUtf16()));
}

// --- The members of one property

void ItemObject::GetProperty(DISPID id, const PropertyMember& member, const Arguments& args, VARIANT& result)
{
    const ItemState& s = *m_state;
    args.Count(0, 0);
    // HTML text is kept beside the properties until the save, so it is read from there; an item
    // that was given none answers with empty text.
    if (member.value == MemberValue::Html) {
        result = VARIANT::Bstr(s.html.value_or(CString()));
        return;
    }
    // Reading is limited to Unicode text under a fixed tag. Numbers, flags, dates and named
    // properties can be put but not got.
    if (member.named || TypeOf(member.tag) != PT_UNICODE)
        Fail(DISP_E_MEMBERNOTFOUND, id, QStringLiteral("cannot be read back"));
    std::u16string text = TextOf(s.msg.props, IdOf(member.tag));
    // The display lists are made from the recipients at finishing, so an unsaved item may lack
    // them. They are taken from a finished copy, and the item itself stays unchanged.
    if (text.empty() && (member.tag == PR_DISPLAY_TO || member.tag == PR_DISPLAY_CC))
        text = TextOf(FinishedMessage(s).props, IdOf(member.tag));
    result = VARIANT::Bstr(CString(text));
}

void ItemObject::PutProperty(DISPID id, const PropertyMember& member, const Arguments& args)
{
    ItemState& s = *m_state;
    args.Count(1, 1);
    const VARIANT& v = args.At(0);
    uint32_t tag = member.tag;
    // The table gives only the type of a named property; its id comes from the store or the item's
    // own names. Id 0x8005 with type 0x001F makes tag 0x8005001F.
    if (member.named)
        tag = uint32_t{NamedId(id, *member.named)} << 16 | TypeOf(member.tag);
    switch (member.value) {
    case MemberValue::Text:
        // The text is thrown away: the call is there for its check of the argument, since Put
        // would go by the variant's own type.
        args.Text(0);
        Put(id, tag, v);
        if (id == dispid::distlist::kName && s.MessageClass().starts_with(u"IPM.DistList")) {
            // A list's name is its subject too.
            Put(id, PR_SUBJECT, v);
            Put(id, PR_DISPLAY_NAME, v);
        }
        return;
    case MemberValue::Int: Put(id, tag, VARIANT::I4(args.Int(0))); return;
    case MemberValue::Flag: Put(id, tag, VARIANT::Bool(args.Flag(0))); return;
    case MemberValue::CodePage:
        // Kept in the state as well as in the property, because the HTML is encoded only when the
        // message is finished.
        s.htmlCodePage = args.Int(0);
        Put(id, tag, VARIANT::I4(args.Int(0)));
        return;
    case MemberValue::Html: s.html = args.Text(0); return;
    case MemberValue::Rtf: {
        // RTF is 8-bit text: one character per byte (ISO-8859-1), as the writers hand it over.
        const std::u16string text = args.Text(0).ToUtf16();
        // In ISO-8859-1 the character U+00E9 becomes the single byte E9. If the conversion yields
        // nothing, the whole text goes in as UTF-8 instead.
        const std::string rtf = codepage::FromUtf16(text, 28591).value_or(args.Text(0).ToUtf8());
        SetProperty(s.msg.props, Property::Binary(IdOf(PR_RTF_COMPRESSED), CompressRtf(rtf)));
        SetProperty(s.msg.props, Property::Bool(IdOf(PR_RTF_IN_SYNC), true));
        return;
    }
    case MemberValue::Percent: // a whole percentage, stored as the fraction
        // The divisor has to be a floating-point number: 25 gives 0.25, where a whole-number
        // division would give 0.
        Put(id, tag, VARIANT::R8(args.Int(0) / 100.0));
        return;
    case MemberValue::LocalDate:
    case MemberValue::TaskDate:
        // PutDate reads the floating-point field of the variant without a test, so other types
        // have to stop here.
        if (v.vt != VT_DATE)
            args.Mismatch(0, QStringLiteral("DATE"));
        PutDate(id, member, tag, v);
        return;
    }
}

// A task date is a day: the task's own property holds its midnight as it stands (a local date),
// the common start or end the instant of that local midnight.
void ItemObject::PutDate(DISPID id, const PropertyMember& member, uint32_t tag, const VARIANT& v)
{
    const bool day = member.value == MemberValue::TaskDate;
    // The whole part of a DATE counts days and the fraction is the time of day, so 45000.75
    // becomes 45000, the midnight that day begins with.
    const DATE date = day ? std::floor(v.dblVal) : v.dblVal;
    // Treats the date as local time and gives the matching UTC instant. With local time two hours
    // ahead of UTC, midnight of day 45000 is 22:00 UTC on day 44999, while FileTimeFromDate below
    // keeps 00:00 of day 45000.
    const uint64_t instant = FileTimeFromLocalDate(date);
    // Without a target the property keeps the id of the tag. With one it is identified by name and
    // its id is zeroed, as Put does for named properties.
    auto timeProperty = [&](const std::optional<pstwriter::NamedTag>& target, uint64_t fileTime) {
        Property p = Property::Time(IdOf(tag), fileTime);
        if (target) {
            NamedId(id, *target); // mapped in the store as every named property the item takes
            p.id = 0;
            p.named = target;
        }
        return p;
    };
    SetProperty(m_state->msg.props, timeProperty(member.named, day ? FileTimeFromDate(date) : instant));
    // A commonLid of 0 means that the member has no common counterpart. Otherwise the same call
    // fills both properties, so the two stay in step.
    if (member.commonLid)
        SetProperty(m_state->msg.props, timeProperty(Lid(kPsetidCommon, member.commonLid), instant));
}

// --- Properties and names

std::optional<pstwriter::NamedTag> ItemObject::NameOf(uint16_t id) const
{
    // The names belong to the store if the item has a context, and to the item's own table if not.
    // NamedId makes the same choice, so an id is looked up where it was given out.
    if (m_state->ctx)
        return m_state->ctx->store ? m_state->ctx->store->NameOfId(id) : std::nullopt;
    auto it = m_state->names->tags.find(id);
    return it == m_state->names->tags.end() ? std::nullopt : std::optional(it->second);
}

uint16_t ItemObject::NamedId(DISPID id, const pstwriter::NamedTag& tag)
{
    if (m_state->ctx) {
        std::string error;
        const uint16_t mapped = m_state->ctx->Get(*this, id).NamedPropertyId(tag, error);
        // Id 0 is the store's sign of failure; a valid id for a named property is never 0.
        if (!mapped)
            Fail(E_FAIL, id, QString::fromStdString(error));
        return mapped;
    }
    LocalNames& names = *m_state->names;
    // The second part says whether the property goes by text. Without it, number 0 with no text
    // and a name with no number would differ by the text alone.
    const auto key = std::make_tuple(tag.propertySet, !tag.lid.has_value(), tag.lid.value_or(0), tag.name);
    if (auto it = names.ids.find(key); it != names.ids.end())
        return it->second;
    // Ids are given out in sequence from 0x8000, the start of the range for named properties: the
    // third new name gets 0x8002. The count serves as the next id only as long as no entry is
    // taken out.
    const uint16_t next = static_cast<uint16_t>(0x8000 + names.ids.size());
    names.ids[key] = next;
    // Both maps have to grow together, since NameOf finds the name again by id for Put.
    names.tags[next] = tag;
    return next;
}

void ItemObject::Put(DISPID id, uint32_t tag, const VARIANT& value)
{
    ItemState& s = *m_state;
    std::optional<pstwriter::NamedTag> named;
    // From 0x8000 on, an id has no fixed meaning, so the name behind it must be known. A caller
    // has to get such a tag through IdsFromNames before using it in Fields.
    if (IdOf(tag) >= 0x8000) {
        named = NameOf(IdOf(tag));
        if (!named)
            Fail(E_FAIL, id, QStringLiteral("tag 0x%1 names no property of this store").arg(tag, 8, 16, QLatin1Char('0')));
    }
    // HTML as text is kept until the save, which knows the code page.
    if (!named && (tag == 0x1013001E || tag == 0x1013001F || (tag == PR_HTML && value.vt == VT_BSTR))) {
        if (value.vt != VT_BSTR)
            Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("HTML text must be a BSTR"));
        s.html = value.bstrVal;
        return;
    }
    // Remembered for encoding the HTML and then stored like any other property, as there is no
    // return here.
    if (!named && tag == PR_INTERNET_CPID && (value.vt == VT_I4 || value.vt == VT_I2))
        s.htmlCodePage = value.lVal;
    QString why;
    std::optional<Property> p = PropertyFromVariant(tag, value, 65001, why);
    // No property and no reason means there is nothing to store, which leaves a value set earlier
    // in place.
    if (!p) {
        if (!why.isEmpty())
            Fail(DISP_E_TYPEMISMATCH, id, why);
        return; // nothing to store (an empty array)
    }
    if (named) {
        p->id = 0;
        p->named = named;
    }
    SetProperty(s.msg.props, std::move(*p));
}

// --- Writing the item

void ItemObject::Write(DISPID id)
{
    // The cloud path comes before the lending below because it moves its message on, into the item
    // or the mailbox's queue, and so needs the attachments in the copy.
    if (m_state->cloud) {
        WriteToCloud(id, FinishedMessage(*m_state));
        return;
    }
    // The attachments, most of an item's bytes, are lent to the finished copy rather than copied
    // (finishing leaves them alone) and come back to the item however the write ends.
    std::vector<pstwriter::Attachment>& own = m_state->msg.attachments;
    std::vector<pstwriter::Attachment> lent = std::exchange(own, {});
    // Covers a failure while the message is being finished: the attachments are still in lent at
    // that point and go straight back.
    const auto giveBack = qScopeGuard([&] { own = std::move(lent); });
    pstwriter::Message m = FinishedMessage(*m_state);
    m.attachments.swap(lent);
    // Guards run in reverse order of their making. This one first fetches the attachments out of
    // m, then giveBack moves them to the item; m is declared earlier and so is still alive.
    // Swapping the two declarations would hand the item an empty list.
    const auto takeBack = qScopeGuard([&] { lent.swap(m.attachments); });
    if (m_state->ctx)
        WriteToStore(id, m);
    else if (!m_state->filePath.empty())
        WriteFile(id, m);
    else
        Fail(E_FAIL, id, QStringLiteral("the item is held in memory only and has no file to be saved to"));
}

// An item kept in a file: written beside it and renamed over its own file.
void ItemObject::WriteFile(DISPID id, const pstwriter::Message& m)
{
    namespace fs = std::filesystem;
    const fs::path target = m_state->filePath;
    // The temporary file lies in the same folder, so the rename stays within one file system:
    // item.msg is written as item.msg.saving.
    const fs::path temp = target.string() + ".saving";
    std::error_code ec;
    // Clears what an earlier save may have left behind; that there is usually nothing to remove is
    // no error.
    fs::remove(temp, ec);
    msgfile::MsgOptions options;
    std::string error;
    if (!msgfile::WriteMsg(m, temp.string(), options, error))
        Fail(E_FAIL, id, QStringLiteral("the item file cannot be written: %1").arg(QString::fromStdString(error)));
    // Until this point the item's previous file has not been touched, so a failed write leaves the
    // last saved state readable.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        Fail(E_FAIL, id, QStringLiteral("the item file cannot be renamed into place"));
    }
    // Lets Delete know that the file is this item's own.
    m_state->fileWritten = true;
}

void ItemObject::WriteToStore(DISPID id, const pstwriter::Message& m)
{
    ItemState& s = *m_state;
    pstwriter::PstStore& store = s.ctx->Get(*this, id);
    std::string error;
    // Id 0 marks an item the store does not hold yet. The id is kept after the first save, so that
    // the next one replaces the message instead of adding a second.
    if (s.nid == 0) {
        const Nid nid = store.AddMessage(s.folder, m, error);
        if (!nid)
            Fail(E_FAIL, id, QStringLiteral("the store refused the item: %1").arg(QString::fromStdString(error)));
        s.nid = nid;
    } else if (!store.ReplaceMessage(s.nid, m, error)) {
        Fail(E_FAIL, id, QStringLiteral("the store refused the item: %1").arg(QString::fromStdString(error)));
    }
}

// A cloud item goes up as one whole message at its save; a waiting copy stays in memory, as it
// is now, for the item that will hold it.
void ItemObject::WriteToCloud(DISPID id, pstwriter::Message m)
{
    ItemState& s = *m_state;
    CloudContext& cloud = *s.cloud;
    if (!s.cloudFolder) {
        // The item itself takes over the finished message, so what waits already has its display
        // lists and defaults filled in.
        s.msg = std::move(m);
        // Only the first save gives out an id and enters the item. Later saves just renew the
        // message, which the waiting entry sees because it shares this state.
        if (s.cloudEntryId.empty()) {
            s.cloudEntryId = kWaitingPrefix + std::to_string(cloud.nextWaiting++);
            cloud.waiting.emplace(s.cloudEntryId, m_state);
        }
        return;
    }
    // A cloud item is uploaded once: after a completed or queued save, another save is an error
    // and no replacement.
    if (!s.cloudEntryId.empty() || s.cloudPending)
        Fail(E_FAIL, id, QStringLiteral("the item is in the cloud mailbox already"));
    imap::CloudMailbox& mailbox = cloud.Get(*this, id);
    imap::Error error;
    // A deferred save returns before the server has answered. The pending result is kept in the
    // state, and EntryId settles it when someone asks for the id.
    if (mailbox.DefersSaves()) {
        // On its way: the save that deferred it learns the outcome from the mailbox.
        s.cloudPending = mailbox.Queue(*s.cloudFolder, std::move(m), error);
        if (!s.cloudPending)
            Fail(E_FAIL, id, QStringLiteral("the cloud mailbox refused the item: %1").arg(QString::fromStdString(error.text)));
        return;
    }
    const auto saved = mailbox.Save(*s.cloudFolder, m, error);
    if (!saved)
        Fail(E_FAIL, id, QStringLiteral("the cloud mailbox refused the item: %1").arg(QString::fromStdString(error.text)));
    s.cloudEntryId = saved->entryId;
}

namespace {

// This list and the switch in FileBytesOfMessage have to name the same formats. It allows a format
// to be refused before the message is finished for nothing.
bool IsFileFormat(int32_t format)
{
    switch (format) {
    case 1: case 3: case 5: case 9: case 1024: case 1031: return true;
    default: return false;
    }
}

// The bytes of the file of `m` in the SaveAs `format` (one IsFileFormat allows); `caller` fails with
// `path` named when they cannot be made.
std::string FileBytesOfMessage(const MapiObject& caller, DISPID id, const pstwriter::Message& m, int32_t format,
                               const CString& path)
{
    std::string bytes, error;
    // Stays true for the RTF, HTML and MIME formats, whose functions report no error; only the two
    // MSG forms can clear it.
    bool ok = true;
    msgfile::MsgOptions options;
    switch (format) {
    case 1: bytes = msgfile::RtfBytes(m); break;
    case 3: { // in the code page the item declares where an ANSI file can hold texts in it
        options.encoding = msgfile::MsgEncoding::Ansi;
        // A missing code page reads as 0 and, like one unfit for ANSI text, leaves the default of
        // the options in force.
        const int32_t declared = IntOf(m.props, IdOf(PR_MESSAGE_CODEPAGE), 0);
        if (declared > 0 && codepage::IsAnsiTextCodePage(static_cast<uint32_t>(declared)))
            options.codePage = static_cast<uint32_t>(declared);
        ok = msgfile::MsgBytes(m, options, bytes, error);
        break;
    }
    case 5: bytes = msgfile::HtmlBytes(m); break;
    case 9: ok = msgfile::MsgBytes(m, options, bytes, error); break;
    case 1024: bytes = msgfile::MimeBytes(m, msgfile::MimeCharset::ItemCodePage); break;
    case 1031: bytes = msgfile::MimeBytes(m, msgfile::MimeCharset::Utf8); break;
    default:
        caller.Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 2: no file format %1").arg(format));
    }
    if (!ok)
        caller.Fail(E_FAIL, id, QStringLiteral("%1 cannot be written: %2").arg(path.q(), QString::fromStdString(error)));
    return bytes;
}

// A file's bytes as an automation value, copied as one block (a copy from the string's own iterators
// goes byte by byte: a twentieth of a file save's time).
VARIANT BytesValue(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return VARIANT::Bytes(std::vector<uint8_t>(data, data + bytes.size()));
}

// The object of dispid::item::kFileMaker: a finished copy of an item and the format of its file.
class FileMakerObject : public MapiObject {
public:
    FileMakerObject(pstwriter::Message message, int32_t format, QString described)
        : m_message(std::move(message)), m_format(format), m_described(std::move(described))
    {
    }
    QString Describe() const override { return QStringLiteral("file of %1").arg(m_described); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override
    {
        if (id != dispid::filemaker::kBytes)
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(0, 0);
        const std::string bytes = FileBytesOfMessage(*this, id, m_message, m_format, CString(u"the item file"));
        result = BytesValue(bytes);
    }

private:
    // Holds its own message, so changes made to the item after the maker was handed out do not
    // reach the file's bytes.
    const pstwriter::Message m_message;
    const int32_t m_format;
    const QString m_described;
};

} // namespace

std::string ItemObject::FileBytes(DISPID id, int32_t format, const CString& path) const
{
    if (!IsFileFormat(format))
        Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 2: no file format %1").arg(format));
    return FileBytesOfMessage(*this, id, FinishedMessage(*m_state), format, path);
}

void ItemObject::WriteAs(DISPID id, const CString& path, int32_t format)
{
    // All bytes are made before the path is touched, so a message that cannot be converted leaves
    // an existing file as it was.
    const std::string bytes = FileBytes(id, format, path);
    std::string error;
    if (lowio::WriteWholeFile(path.ToUtf8(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, error) != 0)
        Fail(E_FAIL, id, QStringLiteral("%1 cannot be written: %2").arg(path.q(), QString::fromStdString(error)));
}

void ItemObject::FileBytesOf(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(1, 1);
    result = BytesValue(FileBytes(id, args.Int(0), CString(u"the item file")));
}

void ItemObject::FileMaker(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ExpectKind(id, kind, DISPATCH_METHOD);
    args.Count(1, 1);
    const int32_t format = args.Int(0);
    // Checked here already, so that a wrong format fails when the maker is asked for and not
    // later, when its bytes are.
    if (!IsFileFormat(format))
        Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 1: no file format %1").arg(format));
    DispatchRef maker = MakeDispatch<FileMakerObject>(FinishedMessage(*m_state), format, Describe());
    result = VARIANT::Dispatch(maker.get());
}

DispatchRef OpenItem(const MapiObject& caller, DISPID id, const Ctx& ctx, Nid nid)
{
    std::string error;
    auto message = ctx->Get(caller, id).ReadMessage(nid, error);
    if (!message)
        caller.Fail(E_FAIL, id, QStringLiteral("the item cannot be read: %1").arg(QString::fromStdString(error)));
    auto state = std::make_shared<ItemState>();
    state->ctx = ctx;
    state->nid = nid;
    // The store pointer can be used directly because Get above has gone through already. A message
    // whose folder is not found gets folder 0; saving does not need it, since a set nid leads to a
    // replacement.
    state->folder = ctx->store->MessageFolder(nid).value_or(0);
    state->msg = std::move(*message);
    return MakeDispatch<ItemObject>(std::move(state));
}

} // namespace mapilib::objects
