#pragma once
// Property contexts (PC) and table contexts (TC) on a node's heap, read into PropertyRow records.
//
// BTHHEADER (8): bType 0xB5, cbKey, cbEnt, bIdxLevels, hidRoot (4); intermediate records are a key
// and a 4-byte HID of the next level, leaf records a key and cbEnt bytes.
// PC record (8): wPropId, wPropType, dwValueHnid (BTH with cbKey 2, cbEnt 6).
// TCINFO: bType 0x7C, cCols, rgib (TCI_4b, TCI_2b, TCI_1b, TCI_bm: the row size), hidRowIndex (4),
// hnidRows (4), hidIndex (4), then cCols TCOLDESCs from byte 22: tag (4: type low, id high),
// ibData (2), cbData (1), iBit (1). The row index is a BTH with cbKey 4 whose leaf records (TCROWIDs)
// count the rows.
//
// Values by type: PT_I2, PT_LONG, PT_BOOLEAN give 4 bytes of the 32-bit value. PT_DOUBLE, PT_OBJECT,
// PT_I8, PT_STRING8, PT_UNICODE, PT_SYSTIME, PT_CLSID, PT_BINARY, PT_MV_LONG, PT_MV_I8, PT_MV_STRING8,
// PT_MV_UNICODE, PT_MV_BINARY are variable: a table cell wider than 4 bytes is the value itself;
// otherwise the 32-bit HNID is resolved (a HID that does not resolve drops the value; a subnode
// that is missing or empty leaves the value without data). Any other type (PT_FLOAT among them) is
// kept with type 0 and no data. Every id is translated through the named-property map.
#include <cstdint>
#include <optional>

#include "ltp/Heap.h"
#include "ltp/LtpContext.h"
#include "ltp/PropertyRow.h"

namespace ltp {

struct ContextOptions {
    // Rows in the order of the row matrix; otherwise the last row comes first.
    bool bFileOrder = false;
    // An attachment's PC: a PT_OBJECT value naming a subnode hands the embedded message on.
    bool bAttachmentMode = false;
};

// The PC or TC held in `pages`: one row for a PC, one per table row for a TC (each with the table's
// row count). Empty when the heap holds neither, or a TC has no rows. The values are views into the
// pages (and a table's row matrix), which the rows keep.
template <class Format, class Index>
PropertyRowList ReadContext(const LtpContext<Format, Index>& ctx, HeapPageTable pages,
                            SubnodesView<BlockOf<Index>> subnodes, const ContextOptions& options);

// The node whose data block is `block`, in one block or in an XBLOCK of heap blocks; a TC's rows come
// last row first.
template <class Format, class Index>
PropertyRowList ReadHeapOnNode(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                               SubnodesView<BlockOf<Index>> subnodes);

// An attachment's PC, an embedded message's contexts or any context read in file order: the same as
// ReadHeapOnNode (a heap spanning several blocks is read whole), with a TC's rows in the order of the
// row matrix and, in attachment mode, embedded messages handed to ctx.onEmbeddedMessage.
template <class Format, class Index>
PropertyRowList ReadPropertyContext(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                                    SubnodesView<BlockOf<Index>> subnodes, bool attachmentMode);

// Whether the PC on the node whose data block is `block` has a record of a property that `wanted`
// takes (its id translated through the named-property map as the readers above translate it),
// whatever the record's value: the records' ids alone are looked at, no value is read. Nothing when
// the heap holds no PC that the readers above would read (no heap, a TC, a broken BTH).
template <class Format, class Index>
std::optional<bool> ContextNamesAny(const LtpContext<Format, Index>& ctx, const BlockOf<Index>* block,
                                    bool (*wanted)(uint32_t id));

} // namespace ltp
