// mkpst without the store: its command line, the JSON description, the generated mailbox and the
// refusal to overwrite.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>

#include "ItemFiles.h"
#include "MailboxPlan.h"
#include "MailboxWriter.h"
#include "TestTemp.h"

namespace mkpsttest {

using namespace mkpst;

namespace {

// Cuts a line at blanks so that the cases can be written as one would type them. Runs of blanks
// give no empty words, and there is no quoting: a value with a blank in it can't be expressed.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        // Without a further blank, find returns npos, the largest size_t, and min turns it into
        // the end of the line. For "--out a.pst" the first word ends at 5, the next search starts
        // at 6, and the second word ends at 11.
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            out.push_back(line.substr(at, end - at));
        // After the last word this is one past the length, which the loop condition handles
        // because it compares with less-than.
        at = end + 1;
    }
    return out;
}

// Works in two parts: a table that checks acceptance and the wording of refusals, then separate
// parses that check which values end up in the options.
TEST(MkpstTest, CommandLine)
{
    struct Case {
        const char* line;
        const char* error; // a part of the message, or null when the line is good
    };
    // Some lines pin down finer rules. In "--messages -1" the second word is taken as the value
    // and refused as a number, not as an unknown option. A repeated --format is still checked the
    // second time. A trailing comma in --file-types counts as one more type, with an empty name,
    // and is refused.
    for (const Case& c : {
             Case{"--out a.pst", nullptr},
             Case{"--out a.pst --format ansi --crypt none --spec d.json --manifest m.json", nullptr},
             Case{"--out a.pst --format unicode4k --crypt cyclic --messages 10 --attachments 2 --seed 7 --delete 3",
                  nullptr},
             Case{"--format ansi", "missing --out"},
             Case{"--out a.pst --verbose", "unknown option \"--verbose\""},
             Case{"--out a.pst extra", "unknown option \"extra\""},
             Case{"--out a.pst -v", "unknown option \"-v\""},
             Case{"--out a.pst --verbose=1", "unknown option \"--verbose=1\""},
             Case{"--out=a.pst --format=ansi", nullptr},
             Case{"--out a.pst --format ansi --format unicode2", "unknown format"},
             Case{"--out", "needs a value"},
             Case{"--out a.pst --format unicode2", "unknown format"},
             Case{"--out a.pst --crypt rot13", "unknown encoding"},
             Case{"--out a.pst --messages ten", "whole number"},
             Case{"--out a.pst --messages -1", "whole number"},
             Case{"--out a.pst --messages 5 --seed 0x10", "--seed needs a whole number"},
             Case{"--out a.pst --spec d.json --messages 5", "do not go together"},
             Case{"--out a.pst --spec d.json --delete 1", "go with --messages"},
             Case{"--out a.pst --attachments 1", "go with --messages"},
             Case{"--msg-dir d --spec d.json", nullptr},
             Case{"--msg-dir d --spec d.json --format ansi --code-page 1251 --file-types msg,eml,eml-cp,rtf,html",
                  nullptr},
             Case{"--out a.pst --msg-dir d --messages 3 --manifest m.json", nullptr},
             Case{"--msg-dir d --spec d.json --file-types msg,pdf", "unknown item file type \"pdf\""},
             Case{"--msg-dir d --spec d.json --file-types msg,", "unknown item file type \"\""},
             Case{"--out a.pst --file-types eml", "--file-types goes with --msg-dir"},
             Case{"--msg-dir d --spec d.json --manifest m.json", "--manifest goes with --out"},
         }) {
        SCOPED_TRACE(c.line);
        // New options for each line, so that nothing set by an earlier case can influence the
        // next.
        Options o;
        std::string error;
        const bool ok = ParseCommandLine(Split(c.line), o, error);
        EXPECT_EQ(ok, c.error == nullptr) << error;
        if (c.error) {
            // Looks for a part of the message only, so the rest of its wording can change without
            // touching the table.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }

    Options o;
    std::string error;
    // The four numbers 10, 2, 7 and 3 all differ, so a value stored in the wrong field shows up
    // below.
    ASSERT_TRUE(ParseCommandLine(Split("--out a.pst --format ansi --crypt cyclic --messages 10 --attachments 2 "
                                       "--seed 7 --delete 3"),
                                 o, error));
    EXPECT_EQ(o.store.format, pstwriter::Format::Ansi);
    EXPECT_EQ(o.store.crypt, pstwriter::Crypt::Cyclic);
    // An ASSERT because generate is dereferenced in the lines that follow.
    ASSERT_TRUE(o.generate);
    EXPECT_EQ(o.generate->messages, 10);
    EXPECT_EQ(o.generate->attachments, 2);
    EXPECT_EQ(o.generate->seed, 7u);
    EXPECT_EQ(o.generate->deleteCount, 3);
    // The defaults: without --messages there is no request to generate a mailbox, the encoding is
    // Permute and no folder for item files is set.
    Options empty;
    ASSERT_TRUE(ParseCommandLine(Split("--out a.pst"), empty, error));
    EXPECT_FALSE(empty.generate);
    EXPECT_EQ(empty.store.crypt, pstwriter::Crypt::Permute);
    EXPECT_TRUE(empty.msgDir.empty());
    Options files;
    // The types are kept in the order given; they are not sorted.
    ASSERT_TRUE(ParseCommandLine(Split("--msg-dir d --spec d.json --file-types eml-cp,rtf"), files, error));
    EXPECT_EQ(files.msgDir, "d");
    EXPECT_EQ(files.fileTypes, (std::vector<std::string>{"eml-cp", "rtf"}));
    Options msgOnly;
    // Without --file-types the list is not empty but holds msg alone.
    ASSERT_TRUE(ParseCommandLine(Split("--msg-dir d --spec d.json"), msgOnly, error));
    EXPECT_EQ(msgOnly.fileTypes, std::vector<std::string>{"msg"});
}

// Item files get numbered names made safe from their subjects, and stay inside the folder given.
TEST(MkpstTest, ItemFilesStayInTheirFolder)
{
    struct Case {
        size_t index;
        std::u16string subject;
        const char* stem;
    };
    // The stem starts with the index plus one, padded to three digits: index 11 gives "012". An
    // empty subject becomes "item". In the path-like subject the slashes turn into underscores and
    // the leading dots go, so it names one file and no folder. Tabs and line breaks shrink to
    // single blanks, the ends are trimmed, and letters outside ASCII stay.
    for (const Case& c : {
             Case{0, u"Lunch on Friday?", "001 Lunch on Friday_"},
             Case{11, u"", "012 item"},
             Case{2, u"../../etc/passwd", "003 _.._etc_passwd"},
             Case{3, u"  Tabs\tand\r\nlines  ", "004 Tabs and lines"},
             Case{4, u"Grüße", "005 Grüße"},
         }) {
        EXPECT_EQ(ItemFileStem(c.index, c.subject), c.stem);
    }

    testsupport::ScratchDir dir;
    MailboxPlan plan;
    PlannedFolder up;
    // Two folder names that would change the location if used as they are. The first must become
    // "_", and the slash in the second must not open another level, which gives out/_/a_b.
    up.path = {u"..", u"a/b"};
    up.items.resize(1);
    up.items[0].item.subject = u"Escape";
    plan.folders.push_back(up);
    std::vector<std::string> written;
    std::string error;
    // Asks for two types, so the single item has to produce two files that share a stem and differ
    // in their extension.
    ASSERT_TRUE(WriteItemFiles(plan, (dir / "out").string(), {"msg", "eml"}, {}, written, error)) << error;
    // The list of written files follows the order of the requested types, msg before eml.
    EXPECT_EQ(written, (std::vector<std::string>{(dir / "out/_/a_b/001 Escape.msg").string(),
                                                 (dir / "out/_/a_b/001 Escape.eml").string()}));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/_/a_b/001 Escape.msg"));
    // A second run refuses the files it finds and changes nothing.
    const auto before = std::filesystem::file_size(dir / "out/_/a_b/001 Escape.msg");
    written.clear();
    // The refusal concerns the folder as a whole: the message says it is not empty. The size taken
    // before this call shows afterwards that the existing file was left as it was.
    EXPECT_FALSE(WriteItemFiles(plan, (dir / "out").string(), {"msg"}, {}, written, error));
    EXPECT_NE(error.find("not empty"), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(dir / "out/_/a_b/001 Escape.msg"), before);
}

// The example of the README reads into the plan it describes.
TEST(MkpstTest, ExampleDescription)
{
    // The macro is a string literal supplied by the build and is joined with the file name at
    // compile time.
    QFile file(QUORVAN_MKPST_DIR "/example.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    MailboxPlan plan;
    std::string error;
    ASSERT_TRUE(ReadDescription(file.readAll(), plan, error)) << error;
    EXPECT_EQ(plan.displayName, u"Example mailbox");
    // The counts are asserted before folders and items are indexed; with an EXPECT, a shorter list
    // would lead to access past its end.
    ASSERT_EQ(plan.folders.size(), 6u);
    const PlannedFolder& inbox = plan.folders[0];
    EXPECT_EQ(inbox.path, std::vector<std::u16string>{u"Inbox"});
    EXPECT_EQ(inbox.containerClass, u"IPF.Note");
    ASSERT_EQ(inbox.items.size(), 3u);
    const pstwriter::ItemDescription& mail = inbox.items[0].item;
    EXPECT_EQ(mail.subject, u"Quarterly figures");
    EXPECT_EQ(mail.sender.email, u"ada@example.org");
    ASSERT_EQ(mail.recipients.size(), 2u);
    EXPECT_EQ(mail.recipients[1].type, pstwriter::ItemRecipient::Cc);
    EXPECT_EQ(mail.deliveryTime, pstwriter::FileTimeFromUnix(1709285400)); // 2024-03-01T09:30:00Z
    EXPECT_FALSE(mail.read);
    EXPECT_EQ(mail.importance, 2);
    ASSERT_EQ(mail.attachments.size(), 3u);
    // The bytes are turned into a string so that the content is compared as text, line breaks
    // included.
    EXPECT_EQ(std::string(mail.attachments[0].data.begin(), mail.attachments[0].data.end()), "quarter,total\nQ1,1234\n");
    EXPECT_EQ(mail.attachments[1].data.size(), 5000u);
    // Must be present before it is followed. The embedded message carries an attachment of its
    // own, so the description is read recursively.
    ASSERT_TRUE(mail.attachments[2].embedded);
    EXPECT_EQ(mail.attachments[2].embedded->attachments.size(), 1u);
    // The first and third items of the inbox cover both states of the flag: one stays, the other
    // is deleted after writing.
    EXPECT_FALSE(inbox.items[0].deleteAfter);
    EXPECT_TRUE(inbox.items[2].deleteAfter);
    EXPECT_EQ(plan.folders[1].containerClass, u"IPF.Appointment");
    EXPECT_TRUE(plan.folders[1].items[1].item.appointment.allDay);
    EXPECT_EQ(plan.folders[2].items[1].item.members.size(), 2u);
    EXPECT_DOUBLE_EQ(plan.folders[3].items[0].item.task.percentComplete, 0.5);
    // File times count steps of 100 nanoseconds, so a minute has 600,000,000 of them and the entry
    // lasts 20 minutes. The ULL suffix keeps the product, 12,000,000,000, in 64 bits.
    EXPECT_EQ(plan.folders[4].items[0].item.journal.end - plan.folders[4].items[0].item.journal.start,
              20 * 600000000ULL);
    EXPECT_EQ(plan.folders[5].containerClass, u"IPF.StickyNote");
}

TEST(MkpstTest, DescriptionErrorsNameTheirPlace)
{
    struct Case {
        const char* json;
        const char* error;
    };
    // The expected parts include the path to the faulty spot, with indexes from zero, as in
    // items[0].to[0]. Unknown fields are refused and not skipped, which catches misspelt names. A
    // percent_complete of 2 is a number and still refused, while the example's 0.5 is accepted.
    // The path "/" consists of a separator only and so names no folder.
    for (const Case& c : {
             Case{"{\"folders\": [", "bad JSON"},
             Case{"[]", "must be a JSON object"},
             Case{"{}", "description: missing field \"folders\""},
             Case{"{\"folders\": {}}", "\"folders\" must be a list"},
             Case{"{\"folders\": [{}]}", "folders[0]: missing field \"path\""},
             Case{"{\"folders\": [{\"path\": \"/\"}]}", "names no folder"},
             Case{"{\"folders\": [{\"path\": \"A\", \"colour\": 1}]}", "unknown field \"colour\""},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"subject\": \"x\"}]}]}",
                  "folders[0].items[0]: missing field \"kind\""},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"email\"}]}]}", "unknown kind \"email\""},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"mail\", \"subject\": 5}]}]}",
                  "\"subject\" must be a string"},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"mail\", \"delivery_time\": \"yesterday\"}]}]}",
                  "\"delivery_time\" must be a date"},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"task\", \"percent_complete\": 2}]}]}",
                  "\"percent_complete\" must be a number"},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"mail\", \"to\": [{\"mail\": \"a@b\"}]}]}]}",
                  "items[0].to[0]: unknown field \"mail\""},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"mail\", \"attachments\": [{\"name\": "
                  "\"a\"}]}]}]}",
                  "attachments[0]: needs exactly one of"},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"mail\", \"attachments\": [{\"name\": "
                  "\"a\", \"base64\": \"@@@\"}]}]}]}",
                  "not valid base64"},
             Case{"{\"folders\": [{\"path\": \"A\", \"items\": [{\"kind\": \"mail\", \"attachments\": [{\"embedded\": "
                  "{\"kind\": \"mail\", \"delete\": true}}]}]}]}",
                  "attachments[0].embedded: an embedded message cannot be deleted"},
         }) {
        SCOPED_TRACE(c.json);
        // A new plan for each case, since a refused description may leave its plan partly filled.
        MailboxPlan plan;
        std::string error;
        EXPECT_FALSE(ReadDescription(c.json, plan, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(MkpstTest, EmbeddedMessagesNestOnlyToTheLimit)
{
    // The text is built from the inside out: each round wraps what exists so far as the embedded
    // attachment of a new mail.
    std::string json = "{\"kind\": \"mail\", \"subject\": \"innermost\"}";
    // One round more than the limit puts the innermost message exactly one level too deep. With a
    // limit of 3, four rounds would give four levels of embedding.
    for (int i = 0; i < pstwriter::kMaxEmbeddingDepth + 1; ++i)
        json = "{\"kind\": \"mail\", \"attachments\": [{\"embedded\": " + json + "}]}";
    MailboxPlan plan;
    std::string error;
    // The outermost mail becomes an ordinary item of folder A, so it does not count as embedded
    // itself.
    EXPECT_FALSE(ReadDescription(QByteArray::fromStdString("{\"folders\": [{\"path\": \"A\", \"items\": [" + json + "]}]}"),
                                 plan, error));
    EXPECT_NE(error.find("nest too deep"), std::string::npos) << error;
}

TEST(MkpstTest, GeneratedMailboxIsDeterministic)
{
    // Reduces a plan to one string per item, subject and body joined by a bar, in writing order.
    // Comparing two such lists therefore compares order as well as text. With deletedOnly set,
    // only the items marked for deletion are listed.
    auto subjects = [](const MailboxPlan& plan, bool deletedOnly) {
        std::vector<std::u16string> out;
        for (const PlannedFolder& f : plan.folders)
            for (const PlannedItem& i : f.items)
                if (!deletedOnly || i.deleteAfter)
                    out.push_back(i.item.subject + u"|" + i.item.body);
        return out;
    };
    std::string error;
    MailboxPlan a, b, c, d;
    // The numbers are messages, attachments for each, seed and deletions. a and b are the same
    // request, c differs from a only in the seed, and d only in the number of deletions.
    ASSERT_TRUE(GenerateMailbox({40, 2, 7, 10}, a, error));
    ASSERT_TRUE(GenerateMailbox({40, 2, 7, 10}, b, error));
    ASSERT_TRUE(GenerateMailbox({40, 2, 8, 10}, c, error));
    ASSERT_TRUE(GenerateMailbox({40, 2, 7, 0}, d, error));
    EXPECT_EQ(subjects(a, false).size(), 40u);
    EXPECT_EQ(subjects(a, true).size(), 10u);
    EXPECT_EQ(subjects(a, false), subjects(b, false));
    EXPECT_EQ(subjects(a, true), subjects(b, true));
    // Another seed must change the result; without this check, a generator that ignored the seed
    // would pass the equality checks above.
    EXPECT_NE(subjects(a, true), subjects(c, true));
    EXPECT_EQ(subjects(a, false), subjects(d, false)); // the deletions change nothing else
    ASSERT_EQ(a.folders.size(), 2u);
    // A path lists folder names from the outside in, so Projects lies below Inbox.
    EXPECT_EQ(a.folders[1].path, (std::vector<std::u16string>{u"Inbox", u"Projects"}));
    for (const PlannedFolder& f : a.folders)
        for (const PlannedItem& i : f.items) {
            // Asserted first because the next line reads the first attachment.
            ASSERT_EQ(i.item.attachments.size(), 2u);
            EXPECT_GE(i.item.attachments[0].data.size(), 64u);
        }
    // The subjects helper leaves attachments out, so their bytes need a comparison of their own.
    EXPECT_EQ(a.folders[0].items[0].item.attachments[0].data, b.folders[0].items[0].item.attachments[0].data);

    MailboxPlan all;
    // The limit itself is allowed: 5 deletions out of 5 messages mark every item. One more, in the
    // next call, must be refused with a message that names the 5.
    ASSERT_TRUE(GenerateMailbox({5, 0, 1, 5}, all, error));
    EXPECT_EQ(subjects(all, true).size(), 5u);
    MailboxPlan tooMany;
    EXPECT_FALSE(GenerateMailbox({5, 0, 1, 6}, tooMany, error));
    EXPECT_NE(error.find("more than the 5"), std::string::npos);
}

// Covers both writers, the one for the mailbox and the one for JSON files, with the same occupied
// path.
TEST(MkpstTest, NeverOverwritesAFile)
{
    const testsupport::ScratchDir scratch("mkpst_overwrite");
    const auto& dir = scratch.Path();
    const auto out = dir / "taken.pst";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the writers meet the file.
    std::ofstream(out) << "keep me";
    MailboxPlan plan;
    Manifest manifest;
    std::string error;
    // The plan is empty, yet the error must be about the existing file.
    EXPECT_FALSE(WriteMailbox(plan, out.string(), {}, manifest, error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_FALSE(WriteJsonFile(QJsonObject{}, out.string(), error));
    std::ifstream in(out);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
    // The taken file must be the only entry in the folder, which shows that neither refused call
    // left a partial or temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

} // namespace

} // namespace mkpsttest
