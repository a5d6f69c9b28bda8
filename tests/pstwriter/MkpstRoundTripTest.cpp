// Mailboxes written by mkpst in every layout and encoding, read back through our own reader: every
// item that stays is there with its kind, subject, body, attachments, embedded messages and the
// fields of its kind; every deleted item has left the index. Skipped while the store writer is not
// available.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>

#include "CodePage.h"
#include "MailboxPlan.h"
#include "MailboxWriter.h"
#include "MkpstReadBack.h"
#include "TestTemp.h"

namespace mkpstroundtriptest {

using namespace mkpst;
using pstwriter::Crypt;
using pstwriter::Format;

namespace {

::ItemKind ReaderKind(pstwriter::ItemKind kind)
{
    // A value that matches no case leaves the switch and becomes ITEM_KIND_NONE. A new kind in the
    // writer needs a case here before its items can be compared.
    switch (kind) {
    case pstwriter::ItemKind::Mail: return ITEM_KIND_MAIL;
    case pstwriter::ItemKind::Appointment: return ITEM_KIND_APPOINTMENT;
    case pstwriter::ItemKind::Contact: return ITEM_KIND_CONTACT;
    case pstwriter::ItemKind::DistList: return ITEM_KIND_DISTLIST;
    case pstwriter::ItemKind::Task: return ITEM_KIND_TASK;
    case pstwriter::ItemKind::Journal: return ITEM_KIND_JOURNAL;
    case pstwriter::ItemKind::Note: return ITEM_KIND_NOTE;
    }
    return ITEM_KIND_NONE;
}

// Used for trace messages and for the subject comparison, where the reader's side is already a
// std::string.
std::string Utf8(const std::u16string& s)
{
    return QString::fromStdU16String(s).toStdString();
}

// A text as our reader gives it back: as it went in from a Unicode store; from an ANSI one, as the
// store's code page (1252) holds it ('?' for what it lacks).
using StoredText = std::u16string (*)(const std::u16string&);
// Gives the expected text for an ANSI store by doing to the planned text what storage does to it:
// to bytes of the code page and back. Text made only of characters that 1252 has, such as "Grüße",
// comes through unchanged.
std::u16string AnsiText(const std::u16string& s)
{
    // A conversion that yields no value counts as empty text, so the comparison then expects an
    // empty string.
    const std::string bytes = codepage::FromUtf16(s, 1252).value_or(std::string());
    return codepage::ToUtf16(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 1252)
        .value_or(std::u16string());
}
// Does nothing to the text; it exists so that both kinds of store can be handled through one
// StoredText pointer, chosen once per test from the format.
std::u16string AsWritten(const std::u16string& s)
{
    return s;
}

// Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so fit only
// void functions. If the file can't be read, the failure is recorded and the caller still gets the
// plan, in whatever state it was left.
MailboxPlan ExamplePlan()
{
    QFile file(QUORVAN_MKPST_DIR "/example.json");
    MailboxPlan plan;
    std::string error;
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ReadDescription(file.readAll(), plan, error)) << error;
    return plan;
}

// The planned items in writing order, as the manifest lists them.
std::vector<const pstwriter::ItemDescription*> Planned(const MailboxPlan& plan)
{
    // The pointers lead into the plan that was passed in. It must outlive the result, and its
    // folder and item vectors must not grow or shrink meanwhile. Position i here is matched with
    // manifest.items[i].
    std::vector<const pstwriter::ItemDescription*> out;
    for (const PlannedFolder& f : plan.folders)
        for (const PlannedItem& i : f.items)
            out.push_back(&i.item);
    return out;
}

// Shared by the round trip and the scan for deleted items. The ASSERT for a missing part returns
// from this function only: it protects the dereferences below it, and the caller carries on with
// its remaining checks.
void ExpectKindFields(const pstwriter::ItemDescription& d, const FoundItem& f, StoredText stored)
{
    switch (d.kind) {
    case pstwriter::ItemKind::Appointment:
        ASSERT_TRUE(f.appointmentPart);
        EXPECT_EQ(f.appointmentPart->start, d.appointment.start);
        EXPECT_EQ(f.appointmentPart->end, d.appointment.end);
        // A reader that finds no location and one that finds an empty location are treated alike,
        // so an appointment planned without a location passes either way.
        EXPECT_EQ(f.appointmentPart->location.value_or(u""), stored(d.appointment.location));
        EXPECT_EQ(f.appointmentPart->busyStatus, d.appointment.busyStatus);
        // Only zero or non-zero matters on the reader's side: any non-zero subtype stands for an
        // all-day appointment.
        EXPECT_EQ(f.appointmentPart->subtype != 0, d.appointment.allDay);
        break;
    case pstwriter::ItemKind::Contact:
        ASSERT_TRUE(f.contactPart);
        EXPECT_EQ(f.contactPart->email1Address, stored(d.contact.email));
        EXPECT_EQ(f.contactPart->businessTelephoneNumber, stored(d.contact.businessPhone));
        break;
    case pstwriter::ItemKind::DistList: {
        ASSERT_TRUE(f.memberList);
        // The reader keeps members in two lists by their text width, and which one is filled may
        // differ between stores, so the sum is compared with the plan.
        const size_t members = f.memberList->membersUtf16.size() + f.memberList->members8Bit.size();
        EXPECT_EQ(members, d.members.size());
        break;
    }
    case pstwriter::ItemKind::Task:
        ASSERT_TRUE(f.taskPart);
        EXPECT_EQ(f.taskPart->status, d.task.status);
        EXPECT_EQ(f.taskPart->dueDate, d.task.due);
        EXPECT_DOUBLE_EQ(f.taskPart->percentComplete, d.task.percentComplete);
        break;
    case pstwriter::ItemKind::Journal:
        ASSERT_TRUE(f.journalPart);
        EXPECT_EQ(f.journalPart->logType, stored(d.journal.type));
        EXPECT_EQ(f.journalPart->logStart, d.journal.start);
        break;
    case pstwriter::ItemKind::Note:
        ASSERT_TRUE(f.notePart);
        EXPECT_EQ(f.notePart->color, d.noteColor);
        break;
    case pstwriter::ItemKind::Mail:
        ASSERT_TRUE(f.messageCore);
        EXPECT_EQ(f.messageCore->deliveryTime, d.deliveryTime);
        EXPECT_EQ(f.recipients.size(), d.recipients.size());
        break;
    }
}

// Pairs planned and found attachments by position, so the order must survive as well. File
// attachments are compared by name, size and bytes; embedded messages by subject alone.
void ExpectAttachments(const pstwriter::ItemDescription& d, const mkpsttest::ReadItem& r, StoredText stored)
{
    // The loop indexes both lists with the same i, so it must not start when their lengths differ.
    ASSERT_EQ(r.item.attachments.size(), d.attachments.size());
    std::vector<std::string> embedded;
    for (size_t i = 0; i < d.attachments.size(); ++i) {
        const pstwriter::ItemAttachment& want = d.attachments[i];
        const AttachmentEntry& got = r.item.attachments[i];
        // An embedded message has no file name or bytes in the plan to compare, so its expected
        // subject is put aside for the search after the loop.
        if (want.embedded) {
            embedded.push_back(Utf8(stored(want.embedded->subject)));
            continue;
        }
        EXPECT_EQ(got.longFileName, stored(want.fileName));
        EXPECT_EQ(got.dataSize, want.data.size());
        // Missing data is read as an empty vector, so an attachment planned with no bytes matches
        // both forms.
        EXPECT_EQ(got.data.value_or(std::vector<uint8_t>{}), want.data) << Utf8(want.fileName);
    }
    // Embedded messages are told depth first; those at depth 1 keep their order.
    std::vector<std::string> seen = r.embeddedSubjects;
    // The list can also hold subjects from deeper levels in between, so each planned subject is
    // searched for instead of being compared by position.
    for (const std::string& s : embedded)
        EXPECT_NE(std::find(seen.begin(), seen.end(), s), seen.end()) << s;
}

// The parameter of the suite: every test body runs once for each pair listed at the instantiation
// below.
struct Layout {
    Format format;
    Crypt crypt;
};

// gtest builds a new fixture for each test and parameter, so every run has its own scratch object
// and can use the same file names.
class MkpstRoundTripTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override { dir = scratch.Path(); }

    // Writes the plan and reads it back; false, with the writer's error as a failure, when it cannot
    // be written.
    bool WriteAndRead(const MailboxPlan& plan, Manifest& manifest, mkpsttest::ReadBack& back)
    {
        pstwriter::StoreOptions options;
        options.format = GetParam().format;
        options.crypt = GetParam().crypt;
        const auto path = dir / "out.pst";
        std::string error;
        // Nothing is read back after a failed write; returning false lets the caller stop without
        // a trail of follow-up failures.
        if (!WriteMailbox(plan, path.string(), options, manifest, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        EXPECT_TRUE(back.Read(path, options.format));
        return true;
    }

    // The manifest links the two sides: its node id finds the item in what was read. Kind, class
    // and subject are then checked against the manifest, while body, kind fields and attachments
    // are checked against the plan.
    void ExpectRoundTrip(const MailboxPlan& plan)
    {
        Manifest manifest;
        mkpsttest::ReadBack back;
        if (!WriteAndRead(plan, manifest, back))
            return;
        const StoredText stored = GetParam().format == Format::Ansi ? AnsiText : AsWritten;
        const auto planned = Planned(plan);
        // Plan and manifest are walked with one index, which is only meaningful when both have the
        // same length.
        ASSERT_EQ(manifest.items.size(), planned.size());
        for (size_t i = 0; i < planned.size(); ++i) {
            const ManifestItem& m = manifest.items[i];
            SCOPED_TRACE(Utf8(m.folder) + ": " + Utf8(m.subject));
            if (m.deleted) {
                // A deleted item is looked for among the nodes by its id and has no content to
                // compare, so the loop goes on to the next one.
                EXPECT_EQ(std::find(back.nodes.begin(), back.nodes.end(), m.nid), back.nodes.end());
                continue;
            }
            const auto it = back.items.find(m.nid);
            // The iterator is dereferenced next, so a missing item ends the whole comparison and
            // not just this round of the loop.
            ASSERT_NE(it, back.items.end());
            const FoundItem& f = it->second.item;
            EXPECT_EQ(f.kind, ReaderKind(m.kind));
            EXPECT_EQ(f.messageClass, stored(m.messageClass));
            // The order matters: the text is first reduced to what the store can hold and only
            // then turned into UTF-8.
            EXPECT_EQ(mkpsttest::SubjectOf(f), Utf8(stored(m.subject)));
            // The body lives in messageCore, which is required only when a body was planned.
            if (!planned[i]->body.empty()) {
                ASSERT_TRUE(f.messageCore);
                EXPECT_EQ(f.messageCore->body, stored(planned[i]->body));
            }
            ExpectKindFields(*planned[i], f, stored);
            ExpectAttachments(*planned[i], it->second, stored);
        }
    }

    testsupport::ScratchDir scratch{"mkpst_roundtrip"};
    std::filesystem::path dir;
};

TEST_P(MkpstRoundTripTest, ExampleDescription)
{
    ExpectRoundTrip(ExamplePlan());
}

TEST_P(MkpstRoundTripTest, GeneratedMailboxWithDeletions)
{
    MailboxPlan plan;
    std::string error;
    // 40 messages with 2 attachments each, seed 11, 15 of them deleted: 25 items must read back in
    // full and 15 must be gone from the index.
    ASSERT_TRUE(GenerateMailbox({40, 2, 11, 15}, plan, error));
    ExpectRoundTrip(plan);
}

// Every item of the example deleted: the normal scan finds each in free space, and the fields of its
// kind that come from named properties (dates of appointments, tasks and journal entries) are read,
// although the store's named-property map holds fewer values than a mail program's.
TEST_P(MkpstRoundTripTest, DeletedItemsOfEveryKindComeBackFromTheNormalScan)
{
    MailboxPlan plan = ExamplePlan();
    // Overrides the flags of the description, so that the later assertion on m.deleted holds for
    // items the example would keep.
    for (PlannedFolder& folder : plan.folders)
        for (PlannedItem& item : folder.items)
            item.deleteAfter = true;
    pstwriter::StoreOptions options;
    options.format = GetParam().format;
    options.crypt = GetParam().crypt;
    const auto path = dir / "deleted.pst";
    Manifest manifest;
    std::string error;
    ASSERT_TRUE(WriteMailbox(plan, path.string(), options, manifest, error)) << error;
    mkpsttest::NormalScanReadBack back;
    ASSERT_TRUE(back.Read(path, options.format));
    EXPECT_GT(back.namedProps, 0u);
    EXPECT_LT(back.namedProps, 50u); // a small map, below what the first choice of a copy asks for

    const StoredText stored = GetParam().format == Format::Ansi ? AnsiText : AsWritten;
    const auto planned = Planned(plan);
    ASSERT_EQ(manifest.items.size(), planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
        const ManifestItem& m = manifest.items[i];
        SCOPED_TRACE(Utf8(m.folder) + ": " + Utf8(m.subject));
        ASSERT_TRUE(m.deleted);
        const auto it = back.deleted.find(m.nid);
        ASSERT_NE(it, back.deleted.end());
        EXPECT_EQ(it->second.kind, ReaderKind(m.kind));
        ExpectKindFields(*planned[i], it->second, stored);
        // The task's start and the journal entry's end are not covered by ExpectKindFields, so
        // they are compared here.
        if (planned[i]->kind == pstwriter::ItemKind::Task) {
            ASSERT_TRUE(it->second.taskPart);
            EXPECT_EQ(it->second.taskPart->startDate, planned[i]->task.start);
        }
        if (planned[i]->kind == pstwriter::ItemKind::Journal) {
            ASSERT_TRUE(it->second.journalPart);
            EXPECT_EQ(it->second.journalPart->logEnd, planned[i]->journal.end);
        }
    }
}

// Three encodings for Unicode, three for ANSI and two for Unicode4k make eight layouts, so the
// three tests above give 24 runs.
INSTANTIATE_TEST_SUITE_P(Layouts, MkpstRoundTripTest,
                         ::testing::Values(Layout{Format::Unicode, Crypt::None}, Layout{Format::Unicode, Crypt::Permute},
                                           Layout{Format::Unicode, Crypt::Cyclic}, Layout{Format::Ansi, Crypt::None},
                                           Layout{Format::Ansi, Crypt::Permute}, Layout{Format::Ansi, Crypt::Cyclic},
                                           Layout{Format::Unicode4k, Crypt::None},
                                           Layout{Format::Unicode4k, Crypt::Permute}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             // gtest needs parameter names that are unique and made of letters,
                             // digits and underscores; format and encoding together tell the
                             // layouts apart.
                             return std::string(FormatName(info.param.format)) + "_" +
                                    std::string(CryptName(info.param.crypt));
                         });

} // namespace

} // namespace mkpstroundtriptest
