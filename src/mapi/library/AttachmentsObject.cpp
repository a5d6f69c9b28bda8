#include "AttachmentsObject.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>

#include "AttachmentObject.h"
#include "ItemObject.h"
#include "MailDispatchIds.h"

namespace mapilib::objects {

pstwriter::Attachment AttachmentsObject::EmbeddedCopy(DISPID id, const Arguments& args, const CString& display) const
{
    auto* source = dynamic_cast<ItemObject*>(args.Object(0));
    if (!source)
        args.Mismatch(0, QStringLiteral("an item of this library"));
    const ItemState& from = *source->State();
    if (from.deleted)
        Fail(E_FAIL, id, QStringLiteral("argument 1: the item was deleted"));
    if (Depth(from.msg) + 1 > kMaxCopyDepth || m_item.get() == source->State().get())
        Fail(E_FAIL, id, QStringLiteral("argument 1: embedded items nest deeper than %1 levels").arg(kMaxCopyDepth));
    pstwriter::Attachment a;
    a.embedded = std::make_shared<pstwriter::Message>(from.msg); // a deep copy, now
    const std::u16string subject = TextOf(from.msg.props, IdOf(PR_SUBJECT));
    a.props.push_back(Property::Unicode(IdOf(PR_DISPLAY_NAME), display.IsEmpty() ? subject : display.ToUtf16()));
    return a;
}

pstwriter::Attachment AttachmentsObject::FromFile(DISPID id, const Arguments& args, int32_t type,
                                                  const CString& display) const
{
    pstwriter::Attachment a;
    if (type == 1 && args.At(0).vt == (VT_ARRAY | VT_UI1)) {
        // The bytes themselves, named by the display name.
        const std::u16string name = display.ToUtf16();
        a.data = args.At(0).bytes;
        a.props.push_back(Property::Int32(IdOf(PR_ATTACH_METHOD), 1));
        a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_FILENAME), name));
        a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_LONG_FILENAME), name));
        a.props.push_back(Property::Unicode(IdOf(PR_DISPLAY_NAME), name));
        return a;
    }
    const CString path = args.Text(0);
    const QFileInfo info(path.q());
    const std::u16string name = info.fileName().toStdU16String();
    if (type == 1) {
        QFile file(path.q());
        if (!file.open(QIODevice::ReadOnly))
            Fail(E_FAIL, id, QStringLiteral("argument 1: %1 cannot be read").arg(path.q()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            Fail(E_FAIL, id, QStringLiteral("argument 1: %1 cannot be read").arg(path.q()));
        a.data.assign(bytes.begin(), bytes.end());
        a.props.push_back(Property::Int32(IdOf(PR_ATTACH_METHOD), 1));
    } else { // a link: the path, as this system writes paths
        a.props.push_back(Property::Int32(IdOf(PR_ATTACH_METHOD), 4));
        a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_PATHNAME), path.ToUtf16()));
        a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_LONG_PATHNAME), path.ToUtf16()));
    }
    a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_FILENAME), name));
    a.props.push_back(Property::Unicode(IdOf(PR_ATTACH_LONG_FILENAME), name));
    a.props.push_back(Property::Unicode(IdOf(PR_DISPLAY_NAME), display.IsEmpty() ? name : display.ToUtf16()));
    return a;
}

pstwriter::Attachment AttachmentsObject::FromBytes(const std::vector<uint8_t>& bytes, const CString& display) const
{
    // By value from memory (this library's own form): the file names are the display name's.
    pstwriter::Attachment a;
    a.data = bytes;
    const std::u16string name = display.ToUtf16();
    a.props = {Property::Int32(IdOf(PR_ATTACH_METHOD), 1), Property::Unicode(IdOf(PR_ATTACH_FILENAME), name),
               Property::Unicode(IdOf(PR_ATTACH_LONG_FILENAME), name), Property::Unicode(IdOf(PR_DISPLAY_NAME), name)};
    return a;
}

pstwriter::Attachment AttachmentsObject::OleObject(DISPID id, const std::vector<uint8_t>& storage,
                                                   const CString& display) const
{
    // An OLE object: the bytes are its storage as a compound document, which the item keeps as the
    // attachment's object. It shows its display name; file names are the caller's to give.
    static constexpr uint8_t kCompoundSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (storage.size() < sizeof kCompoundSignature ||
        !std::equal(std::begin(kCompoundSignature), std::end(kCompoundSignature), storage.begin()))
        Fail(E_FAIL, id, QStringLiteral("argument 1: an OLE object's storage is a compound file"));
    pstwriter::Attachment a;
    a.data = storage;
    a.props = {Property::Int32(IdOf(PR_ATTACH_METHOD), pstwriter::kAttachOle),
               Property::Unicode(IdOf(PR_DISPLAY_NAME), display.ToUtf16())};
    return a;
}

pstwriter::Attachment AttachmentsObject::Made(DISPID id, const Arguments& args) const
{
    const int32_t type = args.Missing(1) ? 1 : args.Int(1);
    const CString display = args.Missing(3) ? CString() : args.Text(3);
    pstwriter::Attachment a;
    if (type == 5)
        a = EmbeddedCopy(id, args, display);
    else if (type == 1 && args.At(0).vt == (VT_ARRAY | VT_UI1))
        a = FromBytes(args.At(0).bytes, display);
    else if (type == 1 || type == 4)
        a = FromFile(id, args, type, display);
    else if (type == 6 && args.At(0).vt == (VT_ARRAY | VT_UI1))
        a = OleObject(id, args.At(0).bytes, display);
    else
        Fail(DISP_E_TYPEMISMATCH, id, QStringLiteral("argument 2: no attachment type %1").arg(type));
    if (!args.Missing(2))
        a.props.push_back(Property::Int32(IdOf(PR_RENDERING_POSITION), args.Int(2)));
    return a;
}

void AttachmentsObject::Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result)
{
    ItemState& s = *m_item;
    CheckAlive(*this, s, id);
    switch (id) {
    case dispid::attachments::kCount:
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(0, 0);
        result = VARIANT::I4(static_cast<int32_t>(s.msg.attachments.size()));
        return;
    case dispid::attachments::kItem: {
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        args.Count(1, 1);
        const int32_t index = args.Int(0);
        if (index < 1 || static_cast<size_t>(index) > s.msg.attachments.size())
            Fail(DISP_E_BADINDEX, id,
                 QStringLiteral("argument 1: index %1 is outside 1..%2").arg(index).arg(s.msg.attachments.size()));
        result = ObjectResult(MakeDispatch<AttachmentObject>(m_item, static_cast<size_t>(index - 1)));
        return;
    }
    case dispid::attachments::kAdd:
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(1, 4);
        s.msg.attachments.push_back(Made(id, args));
        result = ObjectResult(MakeDispatch<AttachmentObject>(m_item, s.msg.attachments.size() - 1));
        return;
    default: Unknown(id, kind);
    }
}

} // namespace mapilib::objects
