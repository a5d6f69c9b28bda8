/*
 * Checks how a FoundItem is built, moved and freed, and the helpers that interpret its values. An
 * item starts without parts, an Ensure method creates a part on first request and returns that
 * same one afterwards, and PstReadHelper frees the whole item and nulls the caller's pointer. The
 * remaining tests cover pure functions: the mapping from item kind to folder kind, the slicing of
 * multi-valued properties, and the wrapping of HTML bodies. The slices are views into the input
 * bytes, so the input must outlive them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FoundItem.h"
#include "PstFixture.h"
#include "PstReadHelper.h"

namespace {

// Lets a test mix numbers and character literals without casts; each value is cut to its low 8
// bits.
std::vector<uint8_t> ByteList(std::initializer_list<int> bytes)
{
    std::vector<uint8_t> out;
    for (int b : bytes)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

using pstfixture::AppendU32;

// A multi-valued string value: count, offsets, then the payload bytes.
std::vector<uint8_t> MultiValue(uint32_t count, std::vector<uint32_t> offsets, const std::string& payload)
{
    // Count and offsets are passed separately so that a test can make them disagree. Offsets are
    // measured from the start of the value: with three of them the payload begins at 4 + 3 * 4 =
    // 16.
    std::vector<uint8_t> out;
    AppendU32(out, count);
    for (uint32_t off : offsets)
        AppendU32(out, off);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Hands back exactly the bytes it is given, so a test sees which slice the rule chose.
TEST(FoundItemTest, FreshItemHasNoPartsAndKindZero)
{
    auto item = FoundItem::Create();
    EXPECT_EQ(item->messageCore, nullptr);
    EXPECT_EQ(item->folderPart, nullptr);
    EXPECT_EQ(item->contactPart, nullptr);
    EXPECT_EQ(item->appointmentPart, nullptr);
    EXPECT_EQ(item->journalPart, nullptr);
    EXPECT_EQ(item->notePart, nullptr);
    EXPECT_EQ(item->taskPart, nullptr);
    EXPECT_EQ(item->memberList, nullptr);
    EXPECT_TRUE(item->attachments.empty());
    EXPECT_EQ(item->pAttachmentCursor, nullptr);
    EXPECT_EQ(item->kind, 0);
    // An absent string is kept apart from an empty one, so the test asks has_value and not whether
    // the text is empty.
    EXPECT_FALSE(item->messageClass.has_value());
    EXPECT_FALSE(item->displayName.has_value());
    EXPECT_FALSE(item->comment.has_value());
    EXPECT_EQ(item->creationTime, 0u);
    EXPECT_EQ(item->lastModificationTime, 0u);
    EXPECT_TRUE(item->recipients.empty());
}

TEST(FoundItemTest, EnsureCreatesZeroFilledPartOnceAndKeepsIt)
{
    auto item = FoundItem::Create();

    // The reference is held across later calls, so the part must stay at its address while the
    // item grows.
    MessageCore& core = item->EnsureMessageCore();
    EXPECT_FALSE(core.body.has_value());
    EXPECT_EQ(core.bodyLength, 0);
    EXPECT_FALSE(core.subject.has_value());
    EXPECT_EQ(core.internetCodePage, 0);
    core.importance = 2;
    core.body = u"text";
    // Same address and same contents: a second call must neither replace the part nor clear it
    // again.
    EXPECT_EQ(&item->EnsureMessageCore(), &core);
    EXPECT_EQ(item->EnsureMessageCore().importance, 2);
    EXPECT_EQ(item->EnsureMessageCore().body, u"text");

    TaskPart& task = item->EnsureTaskPart();
    EXPECT_EQ(task.percentComplete, 0.0);
    EXPECT_EQ(task.reminderTime, 0u);
    ContactPart& contact = item->EnsureContactPart();
    EXPECT_EQ(contact.gender, 0);
    EXPECT_FALSE(contact.email1Address.has_value());
    EXPECT_EQ(item->EnsureAppointmentPart().clipEnd, 0u);
    EXPECT_EQ(item->EnsureJournalPart().companiesSize, 0);
    EXPECT_EQ(item->EnsureNotePart().y, 0);
    EXPECT_FALSE(item->EnsureFolderPart().ipmSubtreeEntryId.has_value());
    EXPECT_TRUE(item->EnsureMemberList().members8Bit.empty());
    EXPECT_TRUE(item->EnsureMemberList().membersUtf16.empty());
    // Asked again after the other parts were created, which must not have moved these.
    EXPECT_EQ(&item->EnsureTaskPart(), &task);
    EXPECT_EQ(&item->EnsureContactPart(), &contact);
}

// A fully populated item; run under ASan/LSan this shows that freeing reaches everything.
FoundItem* PopulatedItem()
{
    // Gives up the smart pointer because the free functions take a raw pointer by reference.
    // Whoever calls this must pass the result to one of them, or the item leaks.
    FoundItem* item = FoundItem::Create().release();
    item->kind = ITEM_KIND_DISTLIST;
    item->messageClass = u"IPM.DistList";
    MessageCore& core = item->EnsureMessageCore();
    core.subject = SubjectRecord{1, 4, std::u16string(u"subject")};
    core.htmlBody = MakeHtmlBody(ByteList({'h', 'i'}));
    item->EnsureContactPart().childrensNames = ByteList({1, 0, 0, 0, 8, 0, 0, 0});
    item->EnsureAppointmentPart().recurrenceBlob = std::vector<uint8_t>(64, 0xAB);
    item->EnsureJournalPart().logType = u"Phone call";
    item->EnsureTaskPart().owner = u"owner";
    item->EnsureFolderPart().finderEntryId = ByteList({0, 1, 2});
    item->EnsureNotePart().color = 3;
    MemberList& members = item->EnsureMemberList();
    members.members8Bit.push_back({std::u16string(u"Ann"), std::u16string(u"SMTP"), std::u16string(u"ann@example.com")});
    members.membersUtf16.push_back({std::u16string(u"Bob"), std::nullopt, std::u16string(u"bob@example.com")});
    item->attachments.emplace_back().fileName = u"a.txt";
    item->attachments.emplace_back().data = ByteList({4, 0, 0, 0});
    // Taken after the last attachment is added, so that growth of the container cannot invalidate
    // the pointer.
    item->pAttachmentCursor = &item->attachments.front();
    item->recipients.push_back({std::u16string(u"SMTP"), std::u16string(u"Ann"), 1, std::u16string(u"ann@example.com"),
                                std::nullopt, std::nullopt});
    return item;
}

TEST(FoundItemTest, FreeReleasesAndNullsAndToleratesNullAndRepeat)
{
    PstReadHelper helper;

    FoundItem* item = PopulatedItem();
    helper.FreeFoundItem(item);
    EXPECT_EQ(item, nullptr);
    helper.FreeFoundItem(item); // the pointer was nulled, so a second free does nothing
    EXPECT_EQ(item, nullptr);

    // A new item is needed because the first is gone; the second free function must keep the same
    // rules.
    FoundItem* advanceItem = PopulatedItem();
    helper.AdvanceFreeFoundItem(advanceItem);
    EXPECT_EQ(advanceItem, nullptr);
    helper.AdvanceFreeFoundItem(advanceItem);
    EXPECT_EQ(advanceItem, nullptr);
}

TEST(FoundItemTest, MovingAnItemKeepsTheAttachmentCursorValid)
{
    auto item = FoundItem::Create();
    for (int i = 0; i < 100; ++i)
        item->attachments.emplace_back().subnodeNid = static_cast<uint32_t>(i);
    // Set once all 100 are in place. An element from the middle is used so that a cursor reset to
    // the first or last one would fail.
    item->pAttachmentCursor = &item->attachments[37];

    FoundItem moved = std::move(*item);
    ASSERT_EQ(moved.attachments.size(), 100u);
    // Compared with the address inside the new item, so the cursor must follow the attachments.
    // The number 37 below shows that the element came along intact.
    EXPECT_EQ(moved.pAttachmentCursor, &moved.attachments[37]);
    EXPECT_EQ(moved.pAttachmentCursor->subnodeNid, 37u);
}

TEST(FoundItemTest, FolderKindForItemKind)
{
    // Five kinds have a folder kind of their own, 9 to 13. Every other row, including negative and
    // very large values, falls back to 6.
    const struct {
        int32_t itemKind;
        int32_t folderKind;
    } cases[] = {
        {0, 6},   {ITEM_KIND_MAIL, 6},     {7, 6},
        {ITEM_KIND_APPOINTMENT, 9},        {ITEM_KIND_CONTACT, 10},
        {ITEM_KIND_JOURNAL, 11},           {ITEM_KIND_NOTE, 12},
        {ITEM_KIND_TASK, 13},              {ITEM_KIND_OTHER, 6},
        {ITEM_KIND_DISTLIST, 6},           {-1, 6},
        {INT32_MAX, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderKindForItemKind(c.itemKind), c.folderKind) << "item kind " << c.itemKind;
}

TEST(FoundItemTest, SplitMultiValue)
{
    // A slice runs from its offset to the next one, the last to the end: 16, 19, 19 over 21 bytes
    // give "abc", "" and "de". A slice that starts inside the table, ends before it starts or
    // leaves the value is dropped, and the others are kept. Too large a count is cut to the
    // offsets that fit: count 1000 in 16 bytes leaves three, the table then ends at 16, and
    // offsets 12 and 14 fall inside it.
    const struct {
        const char* name;
        std::vector<uint8_t> value;
        std::vector<std::string> expected;
    } cases[] = {
        {"three values", MultiValue(3, {16, 19, 19}, "abcde"), {"abc", "", "de"}},
        {"one value to the end", MultiValue(1, {8}, "xy"), {"xy"}},
        {"count 0", MultiValue(0, {}, "junk"), {}},
        {"empty value", {}, {}},
        {"shorter than the count", ByteList({1, 0, 0}), {}},
        {"count beyond the offsets that fit", MultiValue(5, {12, 14}, "ab"), {"ab", ""}},
        {"count far beyond the value", MultiValue(1000, {12, 14}, "abcd"), {}},
        {"count 0xFFFFFFFF", MultiValue(0xFFFFFFFFu, {8}, "ab"), {"ab"}},
        {"middle offset past the end", MultiValue(3, {16, 99, 17}, "abcd"), {"bcd"}},
        {"offset inside the table", MultiValue(2, {4, 12}, "ab"), {"ab"}},
        {"decreasing offsets", MultiValue(3, {18, 16, 17}, "abcd"), {"a", "bcd"}},
        {"last offset past the end", MultiValue(2, {12, 50}, "ab"), {}},
        {"utf-16 bytes kept raw", MultiValue(1, {8}, std::string("a\0b\0", 4)), {std::string("a\0b\0", 4)}},
    };
    for (const auto& c : cases) {
        const auto views = SplitMultiValue(c.value);
        // Copied into strings so that contents are compared, embedded zeros included.
        std::vector<std::string> got(views.begin(), views.end());
        EXPECT_EQ(got, c.expected) << c.name;
        // Each view must lie within the input bytes. An empty last slice may start exactly at the
        // end, hence the comparison that allows equality.
        for (std::string_view v : views) {
            const auto* begin = reinterpret_cast<const uint8_t*>(v.data());
            EXPECT_GE(begin, c.value.data()) << c.name;
            EXPECT_LE(begin + v.size(), c.value.data() + c.value.size()) << c.name;
        }
    }
}

TEST(FoundItemTest, HtmlBodyValues)
{
    const auto html = MakeHtmlBody(ByteList({'x', 0, 'y'}));
    // The length is given because the literal holds a zero byte that would otherwise end it: 12
    // for the opening tags, 3 for the body and 14 for the closing tags make 29.
    EXPECT_EQ(std::string(html.begin(), html.end()), std::string("<HTML><BODY>x\0y</BODY></HTML>", 29));
    const auto empty = MakeHtmlBody({});
    EXPECT_EQ(std::string(empty.begin(), empty.end()), "<HTML><BODY></BODY></HTML>");
}

} // namespace
