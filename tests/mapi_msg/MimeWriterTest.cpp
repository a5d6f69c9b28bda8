// The direct MIME writer against GMime's objects: for every message it takes, the same bytes (the
// multiparts' boundaries drawn alike); the plain messages most mail is made of are taken, and what it
// leaves to GMime still comes out whole.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ItemBuilder.h"
#include "MimeWriters.h"

namespace {

using namespace pstwriter;
using msgfile::MimeCharset;

std::vector<uint8_t> DataOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Where two texts first differ, with some of each around it.
std::string FirstDifference(const std::string& a, const std::string& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const size_t from = at > 120 ? at - 120 : 0;
    return "at byte " + std::to_string(at) + "\n--- direct:\n" + a.substr(from, 240) + "\n--- GMime:\n" + b.substr(from, 240);
}

// Both writers on one message; the direct text when the direct writer took it.
std::optional<std::string> CompareWriters(const Message& message, MimeCharset charset, uint64_t seed)
{
    msgfile::mime::SeedBoundaries(seed);
    const std::string gmime = msgfile::mime::GMimeText(message, charset);
    msgfile::mime::SeedBoundaries(seed);
    const std::optional<std::string> direct = msgfile::mime::DirectText(message, charset);
    if (direct) {
        EXPECT_EQ(*direct, gmime) << FirstDifference(*direct, gmime);
    }
    return direct;
}

Message WithMessageId(Message m, const std::u16string& id)
{
    if (!id.empty())
        m.props.push_back(Property::Unicode(0x1035, id));
    return m;
}

// Messages of plain headers, as most mail is: the direct writer takes each, byte for byte as GMime.
TEST(MimeWriterTest, PlainMessagesAreWrittenDirectlyAsGMimeWritesThem)
{
    const std::string longLine(1500, 'x');
    std::vector<std::pair<const char*, ItemDescription>> cases;
    ItemDescription plain;
    plain.subject = u"Generated mail 75863: invoice";
    plain.sender = {u"Bruno Okafor", u"bruno.okafor@example.org"};
    plain.recipients = {{{u"Ada Lindqvist", u"ada.lindqvist@example.org"}, ItemRecipient::To}};
    plain.deliveryTime = FileTimeFromUnix(1709285400);
    plain.body = u"Hello,\r\n\r\nThis is mail 75863 about the invoice.\r\n\r\nRegards,\r\nBruno Okafor";
    plain.attachments.push_back({u"attachment-75863-1.txt", u"", DataOf(std::string(1000, 'q')), nullptr});
    cases.emplace_back("one attachment", plain);

    ItemDescription many = plain;
    many.subject = u"A subject long enough to be folded at least once by the header writer, and then once more";
    for (int i = 0; i < 12; ++i)
        many.recipients.push_back({{u"Recipient Number " + std::u16string(1, char16_t(u'A' + i)), u"r" + std::u16string(1, char16_t(u'a' + i)) + u"@example.org"},
                                   i % 3 == 0 ? ItemRecipient::To : i % 3 == 1 ? ItemRecipient::Cc : ItemRecipient::Bcc});
    many.recipients.push_back({{u"Smith, John", u"john.smith@example.org"}, ItemRecipient::Cc});
    many.recipients.push_back({{u"J. R. Tolkien", u"jrr@example.org"}, ItemRecipient::Cc});
    many.recipients.push_back({{u"", u"bare@example.org"}, ItemRecipient::To});
    many.importance = 2;
    cases.emplace_back("many recipients, folded subject", many);

    ItemDescription alternative = plain;
    alternative.html = "<p>Hello <b>there</b></p>\n";
    alternative.attachments.push_back({u"image one.png", u"image/png", DataOf("\x89PNG"), nullptr, u"<img1@example.org>"});
    cases.emplace_back("alternative and inline image", alternative);

    ItemDescription qp = plain;
    qp.body = std::u16string(longLine.begin(), longLine.end()) + u"\r\nend";
    qp.attachments.clear();
    cases.emplace_back("quoted-printable body, single part", qp);

    ItemDescription nested = plain;
    auto inner = std::make_shared<ItemDescription>(plain);
    inner->subject = u"Earlier mail";
    nested.attachments.push_back({u"", u"", {}, inner});
    cases.emplace_back("attached message", nested);

    ItemDescription international = plain;
    international.codePage = 65001;
    international.subject = u"Grüße aus Köln — Привет, мир: a subject of 8-bit words between plain ones, folded";
    international.recipients = {{{u"Emil Sørensen", u"emil.sorensen@example.org"}, ItemRecipient::To},
                                {{u"Zoë (Team) Müller-Lüdenscheidt", u"zoe@example.org"}, ItemRecipient::Cc}};
    cases.emplace_back("8-bit names and subject", international);

    // Items of legacy code pages: their 8-bit headers in the charsets GMime takes for each word
    // (ISO-8859-1 for Latin-1 text, the item's own, or the one GMime finds best).
    const std::pair<uint32_t, std::u16string> legacy[] = {
        {1252, u"Grüße aus Köln, Søren"}, {1252, u"Rechnung über 20 €uro"}, {1252, u"Привет из Москвы"},
        {1251, u"Привет, мир"},           {1250, u"Žluťoučký kůň"},        {1257, u"Ąžuolas ir Ė"},
        {1253, u"Καλημέρα κόσμε"},        {20866, u"Привет"},              {866, u"Привет Grüße"},
        {932, u"日本語のメール"},          {936, u"中文邮件"},               {949, u"한국어 메일"},
        {950, u"中文郵件"},               {51932, u"日本語"},              {28605, u"Œuvre à 5 €"},
        {50220, u"日本語のメール"}};
    for (const auto& [codePage, text] : legacy) {
        ItemDescription d = plain;
        d.codePage = codePage;
        d.subject = text + u" — mail 75863";
        d.sender = {text, u"bruno.okafor@example.org"};
        d.recipients = {{{u"Ada " + text, u"ada@example.org"}, ItemRecipient::To}};
        cases.emplace_back("legacy code page", d);
    }

    ItemDescription empty;
    cases.emplace_back("empty item", empty);

    uint64_t seed = 1;
    for (const auto& [name, item] : cases) {
        SCOPED_TRACE(name);
        for (const MimeCharset charset : {MimeCharset::Utf8, MimeCharset::ItemCodePage}) {
            const Message message = WithMessageId(BuildMessage(item), u"<id-" + std::u16string(1, u'0' + char16_t(seed % 10)) + u"@example.org>");
            EXPECT_TRUE(CompareWriters(message, charset, ++seed).has_value()) << "left to GMime";
        }
    }
}

// Random messages from pieces at the edges of what the direct writer takes (specials, quotes, long
// words and names, empty and all-space texts, 8-bit text in many scripts, items of legacy code pages
// whose headers GMime encodes in other charsets, odd addresses and types), with now and then a piece
// it leaves to GMime (encoded words, words too long for a line, 8-bit or control characters in
// headers, addresses GMime rewrites): every message it takes comes out as GMime writes it.
TEST(MimeWriterTest, RandomMessagesComeOutAsGMimeWritesThem)
{
    // Each pool: pieces the direct writer takes, then (after the empty marker) pieces it leaves.
    struct Pool {
        std::vector<std::u16string> taken, left;
    };
    const Pool words{{u"Re:", u"invoice", u"a", u"(draft)", u"a,b", u"J.", u"\"quoted\"", u"back\\slash", u"semi;colon",
                      u"50%", u"x=y", u"", u"<angle>", u"[box]", u"dot.ted", u"at@sign", std::u16string(60, u'w'),
                      std::u16string(77, u'v'), u"Grüße", u"Søren", u"Привет", u"日本語", u"naïve", u"€uro", u"ü",
                      u"a_b?c=d", std::u16string(38, u'ж'), u"Grüße, Köln", u"Ελληνικά", u"Žluťoučký", u"kůň",
                      u"ŒŸ", u"€", u"Łódź", u"ø", u"Ærø", u"Ąę", u"ﬁ", u"Šárka", u"Ğüşİ", u"ñ", std::u16string(30, u'é')},
                     {u"=?utf-8?q?x?=", u"tab\there", std::u16string(78, u'u'), std::u16string(90, u't'),
                      std::u16string(39, u'ж')}};
    const Pool emails{{u"a@example.org", u"First.Last@example.org", u"o'brien+tag@mail.example.co.uk",
                       u"very.long.local.part.with.many.atoms.and.more.and.more.atoms@some.very.long.domain.example.org"},
                      {u"upper@Example.ORG", u"x@xn--bcher-kva.example", u"a..b@example.org", u"@example.org", u"noat",
                       u"a@b@c", u"a@example.org.", u""}};
    const Pool fileNames{{u"a.txt", u"my file.txt", u"weird\"name.txt", u"semi;colon.txt", u"x=y.txt", u"",
                          std::u16string(70, u'f') + u".txt", u"star*name.txt", u"back\\slash.txt"},
                         {u"Grüße.txt", std::u16string(74, u'g') + u".txt"}};
    const Pool mimeTags{{u"", u"image/png", u"text/plain", u"bad", u"Application/PDF", u"/x", u"message/rfc822"},
                        {u"a/b/c", u"x y/z"}};
    const Pool ids{{u"", u"<abc@x>", u"abc@x", u"with space@x", u"<a>b>"}, {u"ü@x"}};
    const Pool bodies{{u"", u"Hello\r\nworld", u"no newline at the end", u"ends with one\r\n", u"From the start\r\nFrom here",
                       u"Grüße aus Köln\r\n", u"Привет", std::u16string(1200, u'l') + u"\r\nshort", u"\r\n\r\n",
                       std::u16string(5000, u'm') + u" " + std::u16string(3000, u'n'), u"trailing space \r\nand tab\t\r\n",
                       u"bare\rreturns\r"},
                      {}};

    std::mt19937 random(20261217);
    const auto pick = [&random](const Pool& pool) {
        if (!pool.left.empty() && random() % 100 < 2)
            return pool.left[random() % pool.left.size()];
        return pool.taken[random() % pool.taken.size()];
    };
    const auto phrase = [&] {
        std::u16string text;
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                text += random() % 5 == 0 ? u"  " : u" ";
            text += pick(words);
        }
        return text;
    };
    const auto address = [&] { return ItemAddress{random() % 4 == 0 ? std::u16string() : phrase(), pick(emails)}; };
    const auto item = [&](auto& self, int depth) -> ItemDescription {
        ItemDescription d;
        d.subject = phrase();
        if (random() % 10 == 0)
            d.subject = u" " + d.subject + u"  ";
        if (random() % 50 == 0)
            d.subject = u"   ";
        d.sender = address();
        const int recipients = static_cast<int>(random() % 16);
        for (int i = 0; i < recipients; ++i)
            d.recipients.push_back({address(), static_cast<ItemRecipient::Type>(1 + random() % 3)});
        if (random() % 3)
            d.deliveryTime = FileTimeFromUnix(946684800 + static_cast<int64_t>(random() % 900000000));
        d.importance = static_cast<int32_t>(random() % 3);
        static constexpr uint32_t kCodePages[] = {1252, 1251, 1250, 1253, 1254, 1257, 28591, 28592, 28605,
                                                  20866, 866, 850, 874, 932, 936, 949, 950, 51932, 50220, 65001};
        d.codePage = kCodePages[random() % std::size(kCodePages)];
        d.body = pick(bodies);
        if (random() % 3 == 0)
            d.html = random() % 2 ? "<p>hello</p>" : std::string(1100, 'h');
        const int attachments = static_cast<int>(random() % 4);
        for (int i = 0; i < attachments; ++i) {
            if (depth < 2 && random() % 5 == 0) {
                d.attachments.push_back({u"", u"", {}, std::make_shared<ItemDescription>(self(self, depth + 1))});
                continue;
            }
            std::string data(random() % 300, '\0');
            for (char& c : data)
                c = static_cast<char>(random());
            d.attachments.push_back({pick(fileNames), pick(mimeTags), DataOf(data), nullptr, pick(ids)});
        }
        return d;
    };

    int taken = 0, left = 0;
    for (uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
        const ItemDescription d = item(item, 0);
        const Message message = WithMessageId(BuildMessage(d), pick(ids));
        SCOPED_TRACE("message " + std::to_string(seed) + ", code page " + std::to_string(d.codePage));
        ++(CompareWriters(message, seed % 2 ? MimeCharset::Utf8 : MimeCharset::ItemCodePage, seed) ? taken : left);
    }
    // Both ways are reached (not a quota: a sign the pools still reach both).
    EXPECT_GT(taken, 0);
    EXPECT_GT(left, 0);
}

} // namespace
